// File transfers against devices that do not behave like devsim's plain
// store: blocks whose heads lie about their place, multi-file reads that
// leave files out, upload starts answered at once, late, after the last block
// or with a refusal, a requester slow to open its local file, and a device
// that grants a download and goes silent.  "Finished" must mean every file
// arrived whole; anything else ends as failed, never as a hang.
#include <future>

#include "file_transfer_fixture.h"

namespace {

using namespace ftest;
using devlink::FtKind;
using namespace std::chrono_literals;

constexpr size_t kBlock = 65536;

bool is_prefix(const std::vector<uint8_t> &part, const std::vector<uint8_t> &whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// One exchange with the device: its answer comes after every block the
// device sent before it.
void settle(int handle) {
    FILE_INFO_REQ_ST req{};
    std::snprintf(req.path, sizeof req.path, "/none");
    FILE_INFO_ST info;
    EXPECT_EQ(client_get_file_info_req(handle, req, &info), 0);
}

// A requester that takes 300 to 600 ms to install its local file, as
// measured on a loaded machine; 3 s lets a fast device fill the keep.
void slow_install(int, int) { std::this_thread::sleep_for(450ms); }
void very_slow_install(int, int) { std::this_thread::sleep_for(3000ms); }

TEST_F(Transfer, DownloadBlocksOutOfTheirPlaceFailTheTransfer) {
    // Four blocks: out of order sends 0, 2, 1, 3; repeated sends 0, 0, 1, 2, 3.
    const auto src = pattern(3 * kBlock + 500, 21);
    put("/data/lie.bin", src);
    struct Case {
        const char *what;
        devsim::BlockLie lie;
        size_t kept;  // bytes in the local file: the blocks before the first that lied
    };
    for (const Case &c :
         {Case{"out of order", devsim::BlockLie::out_of_order, kBlock},
          Case{"repeated", devsim::BlockLie::repeated, kBlock}, Case{"count 0", devsim::BlockLie::zero_count, 0},
          Case{"numbered from 1", devsim::BlockLie::first_not_zero, 0},
          Case{"longer than a block", devsim::BlockLie::oversize, 0}}) {
        SCOPED_TRACE(c.what);
        devsim::FileFaults f;
        f.block_lie = c.lie;
        devsim::set_file_faults(*dev, f);
        const fs::path out = local / "lie.bin";
        const int fh = client_start_file_read_req(handle, transfer(out, "/data/lie.bin", 0));
        ASSERT_EQ(fh, 0);
        int percent = 0;
        EXPECT_EQ(wait_download(fh, &percent), FILE_TRANSFER_FAILED);
        EXPECT_LT(percent, 100);
        settle(handle);
        const auto got = read_file(out);
        EXPECT_EQ(got.size(), c.kept);
        EXPECT_TRUE(is_prefix(got, src));
        EXPECT_EQ(view(FtKind::download, fh).status, FILE_TRANSFER_FAILED);
        EXPECT_EQ(client_stop_file_read_req(handle, fh), 0);
        EXPECT_EQ(dis.count.load(), 0);  // the transfer failed, the session stays
    }
}

TEST_F(Transfer, BlockHeadsAreCheckedAgainstTheFirstOne) {
    // Heads scripted one by one; each block carries the source bytes of its place.
    const auto src = pattern(3 * kBlock, 22);
    struct Head {
        int32_t count, no, len, last;
    };
    struct Case {
        const char *what;
        std::vector<Head> heads;
        int status;
        size_t kept;
    };
    const std::vector<Case> cases = {
        {"count changes", {{3, 0, 65536, 0}, {2, 1, 100, 1}}, FILE_TRANSFER_FAILED, kBlock},
        {"last before the count", {{3, 0, 65536, 1}}, FILE_TRANSFER_FAILED, 0},
        {"count reached without last", {{2, 0, 65536, 0}, {2, 1, 100, 0}}, FILE_TRANSFER_FAILED, kBlock},
        {"a block after the last",
         {{2, 0, 65536, 0}, {2, 1, 100, 1}, {2, 2, 500, 1}},
         FILE_TRANSFER_FINISHED,
         kBlock + 100},
        {"numbers past the count", {{1, 0, 65536, 0}, {1, 1, 100, 1}}, FILE_TRANSFER_FAILED, 0},
    };
    const Case *now = nullptr;
    dev->on_command(21, [&](devsim::Session &s, const devsim::Request &r) {
        const auto a = devsim::answer_words({0, 0});
        s.send_packet(PACKET_TYPE_COMMAND, r.command + 1, a.data(), a.size());
        for (const Head &h : now->heads) {
            const int32_t head[5] = {0, h.count, h.no, h.len, h.last};
            s.send_packet(PACKET_TYPE_FILE, 2, head, sizeof head, src.data() + size_t(h.no) * kBlock, size_t(h.len));
        }
        return devsim::Answer();
    });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        now = &c;
        const fs::path out = local / "scripted.bin";
        ASSERT_EQ(client_start_file_read_req(handle, transfer(out, "/any", 0)), 0);
        EXPECT_EQ(wait_download(0), c.status);
        settle(handle);
        EXPECT_EQ(view(FtKind::download, 0).status, c.status);
        const auto got = read_file(out);
        EXPECT_EQ(got.size(), c.kept);
        EXPECT_TRUE(is_prefix(got, src));
        ASSERT_EQ(client_stop_file_read_req(handle, 0), 0);
    }
}

TEST_F(Transfer, SlowLocalOpenKeepsTheEarlyBlocks) {
    // One block (its only block comes before the file is there) and several.
    devlink::ft_set_install_hook(slow_install);
    for (size_t size : {size_t(1000), 3 * kBlock + 7}) {
        SCOPED_TRACE(size);
        const auto src = pattern(size, uint32_t(size));
        put("/data/slow-open.bin", src);
        const fs::path out = local / "slow-open.bin";
        const int fh = client_start_file_read_req(handle, transfer(out, "/data/slow-open.bin", 0));
        ASSERT_EQ(fh, 0);
        EXPECT_EQ(wait_download(fh), FILE_TRANSFER_FINISHED);
        ASSERT_EQ(client_stop_file_read_req(handle, fh), 0);
        EXPECT_EQ(read_file(out), src);
    }
}

TEST_F(Transfer, EarlyBlocksBeyondWhatCanBeKeptFailTheDownload) {
    const auto src = pattern(17 << 20, 23);
    put("/data/huge.bin", src);
    devlink::ft_set_install_hook(very_slow_install);
    const int fh = client_start_file_read_req(handle, transfer(local / "huge.bin", "/data/huge.bin", 0));
    ASSERT_EQ(fh, 0);
    int percent = 0;
    EXPECT_EQ(wait_download(fh, &percent), FILE_TRANSFER_FAILED);
    EXPECT_LT(percent, 100);
    EXPECT_EQ(client_stop_file_read_req(handle, fh), 0);
    EXPECT_TRUE(is_prefix(read_file(local / "huge.bin"), src));
}

TEST_F(Transfer, SilentDeviceLeavesTheDownloadRunningUntilItsStop) {
    // Grant and silence, and silence at half the file: the session stays up on
    // heartbeats, the download shows where it stopped, the stop ends it.
    const auto src = pattern(4 * kBlock, 24);
    put("/data/silent.bin", src);
    for (int64_t after : {int64_t(0), int64_t(2 * kBlock)}) {
        SCOPED_TRACE(after);
        devsim::FileFaults f;
        f.stall_after_bytes = after;
        devsim::set_file_faults(*dev, f);
        const fs::path out = local / "silent.bin";
        const int fh = client_start_file_read_req(handle, transfer(out, "/data/silent.bin", 0));
        ASSERT_EQ(fh, 0);
        ASSERT_TRUE(eventually([&] { return read_file(out).size() == size_t(after); }));
        std::this_thread::sleep_for(300ms);
        int s = 0, p = 0;
        ASSERT_EQ(client_get_file_read_status(handle, fh, &s, &p), 0);
        EXPECT_EQ(s, FILE_TRANSFER_RUNNING);
        EXPECT_LT(p, 100);
        EXPECT_EQ(client_stop_file_read_req(handle, fh), 0);
        EXPECT_EQ(dis.count.load(), 0);
    }
}

// ---------------------------------------------------------------------------

class MultLies : public MultList {
protected:
    int read_all(int *percent) {
        const int fh = client_start_mult_files_read_req(handle, int32_t(entries.size()), 0, entries.data());
        if (fh != 0) return -100 + fh;
        int status = 0;
        eventually(
            [&] {
                if (client_get_mult_files_read_status(handle, fh, &status, percent) != 0) return true;
                return status == FILE_TRANSFER_FINISHED || status == FILE_TRANSFER_FAILED;
            },
            30000ms);
        return status;
    }
};

TEST_F(MultLies, EveryFileOfTheListMustArriveWholeAndInTurn) {
    struct Case {
        const char *what;
        uint32_t skip;
        devsim::BlockLie lie;
        int status;
        std::vector<bool> whole;  // files that arrive complete
    };
    using L = devsim::BlockLie;
    const std::vector<Case> cases = {
        {"all three", 0, L::none, FILE_TRANSFER_FINISHED, {true, true, true}},
        {"middle file skipped", 0b010, L::none, FILE_TRANSFER_FAILED, {true, false, false}},
        {"only the last sent", 0b011, L::none, FILE_TRANSFER_FAILED, {false, false, false}},
        {"out of order", 0, L::out_of_order, FILE_TRANSFER_FAILED, {false, false, false}},
        {"repeated", 0, L::repeated, FILE_TRANSFER_FAILED, {false, false, false}},
        {"numbered from 1", 0, L::first_not_zero, FILE_TRANSFER_FAILED, {false, false, false}},
        {"longer than a block", 0, L::oversize, FILE_TRANSFER_FAILED, {false, false, false}},
        // The block count of this mode is the device's own: nothing reads it.
        {"count 0", 0, L::zero_count, FILE_TRANSFER_FINISHED, {true, true, true}},
    };
    files(3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i) fs::remove(out(i));
        devsim::FileFaults f;
        f.mult_skip_mask = c.skip;
        f.block_lie = c.lie;
        devsim::set_file_faults(*dev, f);
        int percent = 0;
        EXPECT_EQ(read_all(&percent), c.status);
        EXPECT_EQ(percent == 100, c.status == FILE_TRANSFER_FINISHED);
        settle(handle);
        for (int i = 0; i < 3; ++i) {
            const auto got = read_file(out(i));
            EXPECT_EQ(got == sources[size_t(i)], bool(c.whole[size_t(i)])) << i;
            EXPECT_TRUE(is_prefix(got, sources[size_t(i)])) << i;
        }
        EXPECT_EQ(client_stop_mult_files_read_req(handle, 0), 0);
        EXPECT_EQ(dis.count.load(), 0);
    }
}

TEST_F(MultLies, FileThatCannotBeCreatedFailsTheRead) {
    files(3);
    std::snprintf(entries[1].local_path, sizeof entries[1].local_path, "%s", (local / "no-dir" / "m1.jpg").c_str());
    int percent = 0;
    EXPECT_EQ(read_all(&percent), FILE_TRANSFER_FAILED);
    EXPECT_LT(percent, 100);
    settle(handle);
    EXPECT_EQ(read_file(out(0)), sources[0]);
    EXPECT_FALSE(fs::exists(out(2)));  // nothing after the file that had nowhere to go
    EXPECT_EQ(client_stop_mult_files_read_req(handle, 0), 0);
}

TEST_F(MultLies, SlowMarkKeepsTheEarlyBlocks) {
    files(2);
    devlink::ft_set_install_hook(slow_install);
    int percent = 0;
    EXPECT_EQ(read_all(&percent), FILE_TRANSFER_FINISHED);
    EXPECT_EQ(client_stop_mult_files_read_req(handle, 0), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(read_file(out(i)), sources[size_t(i)]) << i;
}

// ---------------------------------------------------------------------------

// Index of the first received packet that matches, or the list's size.
size_t first_index(const std::vector<devsim::Request> &rx, uint16_t type, uint32_t command) {
    for (size_t i = 0; i < rx.size(); ++i)
        if (rx[i].type == type && rx[i].command == command) return i;
    return rx.size();
}

TEST_F(Transfer, UploadBlocksFollowTheStartHoweverTheDeviceAnswersIt) {
    const auto src = pattern(3 * kBlock + 300, 25);
    const fs::path in = local / "up.bin";
    write_file(in, src);
    struct Case {
        const char *what;
        devsim::UploadAnswer answer;
        int32_t ret;
        int status;
    };
    using A = devsim::UploadAnswer;
    for (const Case &c : {Case{"at once", A::at_once, DEVLINK_OK, FILE_TRANSFER_FINISHED},
                          Case{"late", A::late, DEVLINK_OK, FILE_TRANSFER_FINISHED},
                          Case{"refused", A::refuse, DEVLINK_ERR_FILE_OPEN, FILE_TRANSFER_FAILED},
                          Case{"after the last block", A::after_last_block, DEVLINK_OK, FILE_TRANSFER_FINISHED}}) {
        SCOPED_TRACE(c.what);
        dev->clear_received();
        devsim::FileFaults f;
        f.upload_answer = c.answer;
        f.upload_answer_delay_ms = 1500;
        devsim::set_file_faults(*dev, f);
        const std::string dev_path = std::string("/upload/") + (c.answer == A::refuse ? "no" : "yes");
        auto started = std::async(std::launch::async,
                                  [&] { return client_start_file_write_req(handle, transfer(in, dev_path, 0)); });
        if (c.answer == A::late) {
            // The blocks go out while the device still owes its answer.
            int s = 0, p = 0;
            EXPECT_TRUE(eventually([&] { return client_get_file_write_status(handle, &s, &p) == 0 && p > 0; }, 1000ms));
            EXPECT_EQ(started.wait_for(0ms), std::future_status::timeout);
        }
        if (started.wait_for(20s) != std::future_status::ready) {
            ADD_FAILURE() << "the upload start never returned";
            dev->drop_connections();  // ends the wait so the test can go on
            return;
        }
        EXPECT_EQ(started.get(), c.ret);
        int percent = 0;
        EXPECT_EQ(wait_upload(&percent), c.status);
        const bool whole = c.status == FILE_TRANSFER_FINISHED;
        if (whole) { EXPECT_EQ(percent, 100); }
        EXPECT_EQ(client_stop_file_write_req(handle, 0), 0);  // every upload needs its stop
        EXPECT_EQ(read_file(device_file(dev_path)), whole ? src : std::vector<uint8_t>{});
        const auto rx = dev->received();
        EXPECT_LT(first_index(rx, PACKET_TYPE_COMMAND, 25), first_index(rx, PACKET_TYPE_FILE, 2));
    }
}

}  // namespace

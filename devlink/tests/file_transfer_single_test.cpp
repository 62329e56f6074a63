// Single-file downloads and uploads against devsim's file store over
// loopback: resuming, block layout, the refused second upload, the early
// first block, faults of the device and of the link.  Every transferred file
// is compared byte for byte with its source.
#include "file_transfer_fixture.h"

namespace {

using namespace ftest;
using devlink::FtKind;

// Reads the resume offset straight from the raw request, at the place the field has in
// FILE_TRANSFER_REQ_ST. It serves download (21) and upload (25) requests alike; the payload must
// hold at least the struct up to the end of that field.
int32_t offset_sent(const devsim::Request &r) {
    return devlink::wire::get_i32(r.payload.data() + offsetof(FILE_TRANSFER_REQ_ST, offset));
}

TEST_F(Transfer, DownloadsWholeFilesOfEverySize) {
    // The sizes sit around the 65536-byte block: 65536 fills one block exactly, 65537 needs a
    // second block of one byte, and 300000 takes four full blocks and one of 37856 bytes.
    for (size_t size : {size_t(1), size_t(1000), size_t(65536), size_t(65537), size_t(300000)}) {
        SCOPED_TRACE(size);
        const auto src = pattern(size, uint32_t(size));
        const std::string dev_path = "/record/sd01/dl_" + std::to_string(size) + ".bin";
        put(dev_path, src);
        const fs::path out = local / ("dl_" + std::to_string(size));
        write_file(out, pattern(size + 5000, 9));  // an older, longer file is replaced
        const int fh = client_start_file_read_req(handle, transfer(out, dev_path, 0));
        ASSERT_GE(fh, 0);
        ASSERT_LE(fh, 9);
        int percent = 0;
        EXPECT_EQ(wait_download(fh, &percent), FILE_TRANSFER_FINISHED);
        EXPECT_EQ(percent, 100);
        EXPECT_EQ(client_stop_file_read_req(handle, fh), 0);
        EXPECT_FALSE(view(FtKind::download, fh).file_open);
        // The comparison includes the length, so it would also fail if the 5000 extra bytes of the
        // older file were left at the end.
        EXPECT_EQ(read_file(out), src);
    }
}

TEST_F(Transfer, ResumeMovesBackOneBlockAndKeepsTheLocalHead) {
    const auto src = pattern(200000, 1);
    put("/data/resume.bin", src);
    struct Case {
        int32_t offset, sent;
    };
    // The offset sent is the requested one less 65536, but not below 0: 70000 gives 4464, 131072
    // gives 65536, and both 65536 and 65535 give 0.
    for (Case c : {Case{70000, 4464}, Case{65536, 0}, Case{65535, 0}, Case{131072, 65536}}) {
        SCOPED_TRACE(c.offset);
        dev->clear_received();
        // The local file holds the good head and garbage behind it.
        const fs::path out = local / "resume.bin";
        // Only the bytes before the adjusted offset are good. For 70000 that is 4464 bytes,
        // followed by 145536 bytes of junk, so a client that began writing at 70000 would leave
        // junk in the file.
        std::vector<uint8_t> partial(src.begin(), src.begin() + c.sent);
        const auto junk = pattern(size_t(150000 - c.sent), 77);
        partial.insert(partial.end(), junk.begin(), junk.end());
        write_file(out, partial);

        const int fh = client_start_file_read_req(handle, transfer(out, "/data/resume.bin", c.offset));
        ASSERT_GE(fh, 0);
        EXPECT_EQ(wait_download(fh), FILE_TRANSFER_FINISHED);
        ASSERT_EQ(client_stop_file_read_req(handle, fh), 0);
        const auto starts = requests(*dev, 21);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(offset_sent(starts[0]), c.sent);
        // The source is 50000 bytes longer than the prepared local file, so the resume has to
        // overwrite the junk and also extend the file.
        EXPECT_EQ(read_file(out), src);
    }
}

TEST_F(Transfer, FileInfoGivesTheDeviceFileLength) {
    put("/record/sd01/kelvane/data/a.jpg", pattern(12345, 1));
    struct Case {
        const char *path;
        int32_t ret, len;
    };
    for (Case c : {Case{"/record/sd01/kelvane/data/a.jpg", DEVLINK_OK, 12345},
                   Case{"/record/none.jpg", DEVLINK_ERR_NO_FILE, 0}, Case{"/record/../../x", DEVLINK_ERR_FAILED, 0}}) {
        SCOPED_TRACE(c.path);
        FILE_INFO_REQ_ST req{};
        std::snprintf(req.path, sizeof req.path, "%s", c.path);
        req.mode = 1;
        FILE_INFO_ST info;
        // Filled with a non-zero pattern so that the expected length 0 of the failing cases must
        // really be written by the call.
        std::memset(&info, 0x55, sizeof info);
        // The call itself succeeds even for a missing file; what the device found is reported in
        // ret_code.
        ASSERT_EQ(client_get_file_info_req(handle, req, &info), 0);
        EXPECT_EQ(info.ret_code, c.ret);
        EXPECT_EQ(info.file_len, c.len);
    }
    dev->clear_received();
    // A null result pointer is refused before sending, which the empty request list below
    // confirms.
    EXPECT_EQ(client_get_file_info_req(handle, FILE_INFO_REQ_ST{}, nullptr), DEVLINK_ERR_FAILED);
    EXPECT_TRUE(requests(*dev, 19).empty());
}

TEST_F(Transfer, DownloadFailuresReturnTheirCodes) {
    put("/data/there.bin", pattern(10, 2));
    EXPECT_EQ(client_start_file_read_req(handle, transfer(local / "x", "/data/missing.bin", 0)), DEVLINK_ERR_NO_FILE);
    EXPECT_EQ(client_start_file_read_req(handle, transfer(local / "x", "/data/../../etc/passwd", 0)),
              DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_start_file_read_req(handle, transfer(local / "no-dir" / "x", "/data/there.bin", 0)),
              DEVLINK_ERR_FILE_OPEN);
    EXPECT_EQ(requests(*dev, 21).size(), 2u);  // the unopenable local file sent nothing
    // A resume needs the local file to exist.
    EXPECT_EQ(client_start_file_read_req(handle, transfer(local / "absent", "/data/there.bin", 70000)),
              DEVLINK_ERR_FILE_OPEN);
    // The first word is the return code, 0 for success, and the second is the file handle. The
    // start must therefore check the handle even when the device reports success.
    dev->script_answer(21, devsim::answer_words({0, 10}));  // a handle outside 0..9
    EXPECT_EQ(client_start_file_read_req(handle, transfer(local / "x", "/data/there.bin", 0)), DEVLINK_ERR_FAILED);
    int s = 0, p = 0;
    // These three calls each break one argument: a file handle past 9, a null status pointer, and
    // a session handle other than the fixture's.
    EXPECT_EQ(client_get_file_read_status(handle, 10, &s, &p), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_get_file_read_status(handle, 0, nullptr, &p), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_get_file_read_status(handle + 1, 0, &s, &p), DEVLINK_ERR_FAILED);
}

TEST_F(Transfer, FirstBlockWaitsForTheRequesterToInstallTheFile) {
    LogCapture log;
    const auto src = pattern(150000, 3);
    put("/data/early.bin", src);
    // Blocks are on the wire before the requester has installed the file.
    devlink::ft_set_install_hook([](int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    const fs::path out = local / "early.bin";
    const int fh = client_start_file_read_req(handle, transfer(out, "/data/early.bin", 0));
    ASSERT_GE(fh, 0);
    EXPECT_EQ(wait_download(fh), FILE_TRANSFER_FINISHED);
    ASSERT_EQ(client_stop_file_read_req(handle, fh), 0);
    // Proves that the block really had to wait. Without this check the test could pass on a run
    // where the file was installed in time.
    EXPECT_TRUE(log.contains("wait file open ok!"));
    EXPECT_EQ(read_file(out), src);
}

TEST_F(Transfer, StartOnAHandleStillOpenWritesOnlyTheNewFile) {
    // A device that hands out handle 0 again although the client never
    // stopped the first download: every byte of the second goes to its file.
    const auto first = pattern(1000, 11), second = pattern(3 * 65536 + 5, 12);
    // The handler sends the answer itself, as command + 1 with code 0 and handle 0, so that the
    // blocks can follow at once. It then returns an empty Answer, since the reply is already out.
    dev->on_command(21, [&](devsim::Session &s, const devsim::Request &r) {
        const auto a = devsim::answer_words({0, 0});
        s.send_packet(PACKET_TYPE_COMMAND, r.command + 1, a.data(), a.size());
        // The current request is already in the list when the handler runs, so a size of 1 means
        // the first download and anything larger the second.
        const auto &src = requests(*dev, 21).size() == 1 ? first : second;
        // Rounds up to whole blocks: 1000 bytes give 1, and 3 * 65536 + 5 bytes give 4, of which
        // the last one carries 5 bytes.
        const int32_t count = int32_t((src.size() + 65535) / 65536);
        for (int32_t no = 0; no < count; ++no) {
            const size_t off = size_t(no) * 65536, n = std::min<size_t>(65536, src.size() - off);
            // The head is handle, block count, block number, length and last flag; the flag is 1
            // only on the final block.
            const int32_t head[5] = {0, count, no, int32_t(n), no + 1 == count ? 1 : 0};
            s.send_packet(PACKET_TYPE_FILE, 2, head, sizeof head, src.data() + off, n);
        }
        return devsim::Answer();
    });
    const fs::path a = local / "a.bin", b = local / "b.bin";
    ASSERT_EQ(client_start_file_read_req(handle, transfer(a, "/any", 0)), 0);
    ASSERT_EQ(wait_download(0), FILE_TRANSFER_FINISHED);
    // The second file is installed well after its first block is in.
    devlink::ft_set_install_hook([](int, int) { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    ASSERT_EQ(client_start_file_read_req(handle, transfer(b, "/any", 0)), 0);
    // Handle 0 was already finished from the first download, so the new start must reset the
    // status, or this wait could end on the old result.
    ASSERT_EQ(wait_download(0), FILE_TRANSFER_FINISHED);
    ASSERT_EQ(client_stop_file_read_req(handle, 0), 0);
    // The first file must be unchanged: a block of the second download written before its file was
    // installed would show up here.
    EXPECT_EQ(read_file(a), first);
    EXPECT_EQ(read_file(b), second);
}

// Uses no fixture, because each case destroys its session. Library, device and connection are
// built anew in the loop, so one case cannot influence the next.
TEST(TransferFraming, MalformedBlocksEndTheSession) {
    // A block head that does not match what the packet carries is a protocol
    // error: the session ends rather than a byte being written from nowhere.
    struct Case {
        const char *what;
        uint32_t kind;
        std::vector<int32_t> head;
        size_t data;
    };
    // A kind 2 head has five words: handle, block count, block number, length and last flag. {0,
    // 1, 0, 100, 1} thus promises 100 bytes while only 50 follow. A kind 3 head needs seven words,
    // so the five that are complete for kind 2 are too short there.
    const std::vector<Case> cases = {
        {"empty single block", 2, {0, 1, 0, 0, 1}, 0},
        {"longer than carried", 2, {0, 1, 0, 100, 1}, 50},
        {"handle 10", 2, {10, 1, 0, 10, 1}, 10},
        {"negative handle", 2, {-1, 1, 0, 10, 1}, 10},
        {"truncated head", 2, {0, 1, 0}, 0},
        {"multi block of no request", 3, {0, 1, 0, 10, 1, 0, 12345}, 10},
        {"truncated multi head", 3, {0, 1, 0, 10, 1}, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Library lib;
        auto cfg = device_config();
        auto dev = start_device(cfg);
        Disconnects dis;
        const int h = connect(*dev, &dis);
        ASSERT_GE(h, 0);
        ASSERT_EQ(client_auth_login_req(h, login_record(cfg.user, cfg.password)), 0);
        // The command only serves to make the device send the bad block at a known moment, ahead
        // of its own answer.
        dev->on_command(83, [&](devsim::Session &s, const devsim::Request &) {
            std::vector<uint8_t> data(c.data, 0xAB);
            s.send_packet(PACKET_TYPE_FILE, c.kind, c.head.data(), c.head.size() * 4, data.data(), data.size());
            return devsim::Answer(devsim::answer_code(0));
        });
        // The block ends the session first.
        EXPECT_EQ(devlink::CommandScope(h).send(83, nullptr, 0), DEVLINK_ERR_FAILED);
        EXPECT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    }
}

TEST_F(Transfer, BlockForAFileNobodyOpenedFailsTheSlot) {
    put("/data/foreign.bin", pattern(140000, 4));
    devsim::FileFaults f;
    f.foreign_handle = true;  // blocks name handle 9, the device answered 0
    devsim::set_file_faults(*dev, f);
    const int fh = client_start_file_read_req(handle, transfer(local / "foreign.bin", "/data/foreign.bin", 0));
    ASSERT_EQ(fh, 0);
    // Handle 9 is within the valid range, so its block is well formed and only slot 9 fails. A
    // handle of 10 would end the session instead.
    ASSERT_TRUE(eventually([&] { return view(FtKind::download, 9).status == FILE_TRANSFER_FAILED; }));
    // Not reported as finished, and the session stays.
    EXPECT_TRUE(eventually([&] { return requests(*dev, 21).size() == 1; }));
    int s = 0, p = 0;
    ASSERT_EQ(client_get_file_read_status(handle, 9, &s, &p), 0);
    EXPECT_EQ(s, FILE_TRANSFER_FAILED);
    EXPECT_NE(p, 100);
    ASSERT_EQ(client_get_file_read_status(handle, fh, &s, &p), 0);
    // No block named the handle the device had answered, so that download is still waiting and has
    // to be stopped as usual.
    EXPECT_EQ(s, FILE_TRANSFER_RUNNING);
    EXPECT_EQ(client_stop_file_read_req(handle, fh), 0);
    EXPECT_EQ(dis.count.load(), 0);
}

TEST_F(Transfer, SessionLostInTheMiddleOfADownloadFailsIt) {
    put("/data/cut.bin", pattern(1 << 20, 5));
    devsim::FileFaults f;
    f.close_after_bytes = 300000;
    devsim::set_file_faults(*dev, f);
    const int fh = client_start_file_read_req(handle, transfer(local / "cut.bin", "/data/cut.bin", 0));
    ASSERT_GE(fh, 0);
    ASSERT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    // The session is gone, so the slot is inspected directly; the public status and stop calls
    // both fail, as checked below.
    const auto v = view(FtKind::download, fh);
    EXPECT_EQ(v.status, FILE_TRANSFER_FAILED);
    // About 300000 of 1048576 bytes were sent, so the percent must not have reached the end.
    EXPECT_LT(v.percent, 100);
    EXPECT_FALSE(v.file_open);
    int s = 0, p = 0;
    EXPECT_EQ(client_get_file_read_status(handle, fh, &s, &p), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_stop_file_read_req(handle, fh), DEVLINK_ERR_FAILED);
}

TEST_F(Transfer, SlowDeviceStillDeliversEveryByte) {
    const auto src = pattern(4 * 65536 + 17, 6);
    put("/data/slow.bin", src);
    devsim::FileFaults f;
    f.block_delay_ms = 150;
    devsim::set_file_faults(*dev, f);
    const fs::path out = local / "slow.bin";
    const int fh = client_start_file_read_req(handle, transfer(out, "/data/slow.bin", 0));
    ASSERT_GE(fh, 0);
    // A set, because many polls fall within one 150 ms block delay and would repeat the same
    // percent. The file has five blocks, the last with 17 bytes.
    std::set<int> seen;
    int s = 0, p = 0;
    ASSERT_TRUE(eventually(
        [&] {
            if (client_get_file_read_status(handle, fh, &s, &p) != 0) return true;
            seen.insert(p);
            return p == 100;
        },
        std::chrono::milliseconds(30000)));
    // Status and percent come from the same call, so a percent of 100 must not be visible before
    // the status is finished.
    EXPECT_EQ(s, FILE_TRANSFER_FINISHED);
    EXPECT_GE(seen.size(), 3u);  // progress moved in steps
    ASSERT_EQ(client_stop_file_read_req(handle, fh), 0);
    EXPECT_EQ(read_file(out), src);
}

// ---------------------------------------------------------------------------

TEST_F(Transfer, UploadsSendTheBlocksTheirSizeNeeds) {
    struct Case {
        size_t size;
        std::vector<int32_t> lens;
    };
    // An exact multiple of the block size gets no empty block behind it. 200000 bytes give three
    // full blocks, 196608 bytes, and a rest of 3392.
    for (const Case &c : {Case{1000, {1000}}, Case{65536, {65536}}, Case{65537, {65536, 1}},
                          Case{200000, {65536, 65536, 65536, 3392}}}) {
        SCOPED_TRACE(c.size);
        dev->clear_received();
        const auto src = pattern(c.size, uint32_t(c.size) + 1);
        const fs::path in = local / "up.bin";
        write_file(in, src);
        const std::string dev_path = "/upload/up_" + std::to_string(c.size);
        ASSERT_EQ(client_start_file_write_req(handle, transfer(in, dev_path, 0)), 0);
        int percent = 0;
        EXPECT_EQ(wait_upload(&percent), FILE_TRANSFER_FINISHED);
        EXPECT_EQ(percent, 100);
        // The stop comes before the blocks are looked at, because its answer arrives only after
        // the device has taken them in.
        ASSERT_EQ(client_stop_file_write_req(handle, 0), 0);
        const auto blocks = received_blocks(*dev);
        ASSERT_EQ(blocks.size(), c.lens.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].no, int32_t(i));
            EXPECT_EQ(blocks[i].count, int32_t(c.lens.size()));
            EXPECT_EQ(blocks[i].len, c.lens[i]);
            EXPECT_EQ(blocks[i].last, i + 1 == blocks.size() ? 1 : 0);
        }
        EXPECT_EQ(read_file(device_file(dev_path)), src);
    }
}

TEST_F(Transfer, EmptyOrMissingUploadSourceIsRefused) {
    write_file(local / "empty.bin", {});
    EXPECT_EQ(client_start_file_write_req(handle, transfer(local / "empty.bin", "/upload/e", 0)), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_start_file_write_req(handle, transfer(local / "none.bin", "/upload/e", 0)), DEVLINK_ERR_FAILED);
    write_file(local / "short.bin", pattern(1000, 1));
    // Offset 70000 is moved back to 4464, which is still past the end of the 1000-byte source, so
    // there is nothing valid to resume.
    EXPECT_EQ(client_start_file_write_req(handle, transfer(local / "short.bin", "/upload/e", 70000)),
              DEVLINK_ERR_FAILED);
    // All three refusals happen before a request goes out, so the device never learns of them.
    EXPECT_TRUE(requests(*dev, 25).empty());
    EXPECT_FALSE(view(FtKind::upload, 0).file_open);  // nothing left running: a good start works
    write_file(local / "ok.bin", pattern(10, 1));
    EXPECT_EQ(client_start_file_write_req(handle, transfer(local / "ok.bin", "/upload/e", 0)), 0);
    EXPECT_EQ(wait_upload(), FILE_TRANSFER_FINISHED);
    EXPECT_EQ(client_stop_file_write_req(handle, 0), 0);
}

TEST_F(Transfer, UploadResumesAtTheAdjustedOffset) {
    const auto src = pattern(70000, 8);
    const fs::path in = local / "res.bin";
    write_file(in, src);
    // A first, full upload leaves the head on the device.
    ASSERT_EQ(client_start_file_write_req(handle, transfer(in, "/upload/res", 0)), 0);
    ASSERT_EQ(wait_upload(), FILE_TRANSFER_FINISHED);
    ASSERT_EQ(client_stop_file_write_req(handle, 0), 0);
    struct Case {
        int32_t offset;
        std::vector<int32_t> lens;
    };
    // 70000 sends from 4464; 135536 is moved back to the size: one empty last block.
    for (const Case &c : {Case{70000, {65536}}, Case{135536, {0}}}) {
        SCOPED_TRACE(c.offset);
        dev->clear_received();
        ASSERT_EQ(client_start_file_write_req(handle, transfer(in, "/upload/res", c.offset)), 0);
        int percent = 0;
        EXPECT_EQ(wait_upload(&percent), FILE_TRANSFER_FINISHED);
        EXPECT_EQ(percent, 100);
        ASSERT_EQ(client_stop_file_write_req(handle, 0), 0);
        const auto blocks = received_blocks(*dev);
        ASSERT_EQ(blocks.size(), c.lens.size());
        EXPECT_EQ(blocks[0].len, c.lens[0]);
        EXPECT_EQ(blocks.back().last, 1);
        EXPECT_EQ(offset_sent(requests(*dev, 25).at(0)), devlink::ft_adjust_offset(c.offset));
        // The whole file is compared, so the device must keep the head in front of the resumed
        // offset and not start the file again.
        EXPECT_EQ(read_file(device_file("/upload/res")), src);
    }
}

TEST_F(Transfer, SecondUploadWithoutStopIsRefused) {
    write_file(local / "a.bin", pattern(5000, 1));
    ASSERT_EQ(client_start_file_write_req(handle, transfer(local / "a.bin", "/upload/a", 0)), 0);
    ASSERT_EQ(wait_upload(), FILE_TRANSFER_FINISHED);
    // Finishing does not free the upload slot; only the stop does. The refusal is local, as the
    // single request 25 counted below shows.
    EXPECT_EQ(client_start_file_write_req(handle, transfer(local / "a.bin", "/upload/b", 0)), DEVLINK_ERR_FAILED);
    ASSERT_EQ(client_stop_file_write_req(handle, 0), 0);  // answered after the upload's block is in
    EXPECT_EQ(requests(*dev, 25).size(), 1u);
    EXPECT_EQ(received_blocks(*dev).size(), 1u);
    EXPECT_EQ(client_start_file_write_req(handle, transfer(local / "a.bin", "/upload/b", 0)), 0);
    EXPECT_EQ(wait_upload(), FILE_TRANSFER_FINISHED);
    EXPECT_EQ(client_stop_file_write_req(handle, 0), 0);
    EXPECT_EQ(read_file(device_file("/upload/b")), pattern(5000, 1));
}

TEST_F(Transfer, SessionLostInTheMiddleOfAnUploadFailsIt) {
    // A device that reads slowly: the link goes while blocks are still queued.
    std::atomic<int> seen{0};
    // The connection is dropped at the second block. With 20 ms for each block the device lags
    // behind, so most of the 40 blocks are still to come when the link goes.
    dev->on_packet(PACKET_TYPE_FILE, [&](devsim::Session &, const devsim::Request &) {
        if (++seen == 2) dev->drop_connections();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const auto src = pattern(40 * 65536, 9);
    write_file(local / "big.bin", src);
    ASSERT_EQ(client_start_file_write_req(handle, transfer(local / "big.bin", "/upload/big", 0)), 0);
    ASSERT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    // The failed status is waited for separately, because the disconnect may be counted before the
    // upload has noticed the loss.
    ASSERT_TRUE(eventually([&] { return view(FtKind::upload, 0).status == FILE_TRANSFER_FAILED; }));
    EXPECT_FALSE(view(FtKind::upload, 0).file_open);  // the close stopped the thread
    int s = 0, p = 0;
    EXPECT_EQ(client_get_file_write_status(handle, &s, &p), DEVLINK_ERR_FAILED);
    // The slot serves a new session.
    const int h2 = connect(*dev);
    ASSERT_GE(h2, 0);
    ASSERT_EQ(client_auth_login_req(h2, login_record(cfg_.user, cfg_.password)), 0);
    dev->on_packet(PACKET_TYPE_FILE, [](devsim::Session &, const devsim::Request &) {});
    // No stop was possible on the lost session, so a successful start shows that its end released
    // the upload slot.
    EXPECT_EQ(client_start_file_write_req(h2, transfer(local / "big.bin", "/upload/big2", 0)), 0);
    // Called without waiting for the end, so the stop may meet an upload that is still running and
    // must return 0 all the same.
    EXPECT_EQ(client_stop_file_write_req(h2, 0), 0);
}

// ---------------------------------------------------------------------------
// The upgrade and configuration exchanges as the device answers them.

struct Exchange {
    // Starts as a failure, so an exchange that could not be sent is never taken for a device
    // answer of 0.
    int32_t ret = DEVLINK_ERR_FAILED;
    std::vector<uint8_t> answer;
};
// Sends one command and copies the return code and the whole answer before the CommandScope ends,
// so the result does not depend on the scope's buffer. If the scope is not ok or the send fails,
// the answer stays empty.
Exchange exchange(int handle, uint32_t command, const void *req, size_t len) {
    devlink::CommandScope cs(handle);
    Exchange e;
    if (!cs.ok() || cs.send(command, req, len) != 0) return e;
    e.ret = cs.ret_code();
    e.answer.assign(cs.answer(), cs.answer() + cs.answer_len());
    return e;
}

TEST_F(Transfer, UpgradeAcceptsOnlyAWholeUpgradeFile) {
    const auto image = pattern(150000, 10);
    write_file(local / "fw.bin", image);
    UPGRADE_PREPARE_REQ_ST prep{};
    // The prepare request announces the full size and the first bytes of the image; the later
    // upgrade request names only the path.
    prep.file_size = int32_t(image.size());
    std::memcpy(prep.head, image.data(), sizeof prep.head);
    const Exchange e = exchange(handle, 700, &prep, sizeof prep);
    ASSERT_EQ(e.ret, 0);
    ASSERT_EQ(e.answer.size(), sizeof(UPGRADE_PREPARE_ST));
    // The directory is a zero-terminated string behind the four-byte return code. The size is
    // asserted first, so the read starts inside the answer.
    const std::string dir(reinterpret_cast<const char *>(e.answer.data() + 4));
    EXPECT_EQ(dir, devsim::kUpgradeDir);
    UPGRADE_REQ_ST up{};
    std::snprintf(up.path, sizeof up.path, "%s/upgrade.bin", dir.c_str());

    // Nothing uploaded yet, then half the file (a stop in the middle): refused.
    EXPECT_EQ(exchange(handle, 59, &up, sizeof up).ret, DEVLINK_ERR_UPGRADE_FILE);
    // The upload of these 70000 bytes finishes normally, so the refusal must come from comparing
    // the file with the announced upgrade of 150000 bytes.
    write_file(local / "half.bin", std::vector<uint8_t>(image.begin(), image.begin() + 70000));
    ASSERT_EQ(client_start_file_write_req(handle, transfer(local / "half.bin", up.path, 0)), 0);
    ASSERT_EQ(wait_upload(), FILE_TRANSFER_FINISHED);
    ASSERT_EQ(client_stop_file_write_req(handle, 0), 0);
    EXPECT_EQ(exchange(handle, 59, &up, sizeof up).ret, DEVLINK_ERR_UPGRADE_FILE);

    ASSERT_EQ(client_start_file_write_req(handle, transfer(local / "fw.bin", up.path, 0)), 0);
    ASSERT_EQ(wait_upload(), FILE_TRANSFER_FINISHED);
    ASSERT_EQ(client_stop_file_write_req(handle, 0), 0);
    EXPECT_EQ(read_file(device_file(up.path)), image);
    EXPECT_EQ(exchange(handle, 59, &up, sizeof up).ret, 0);
    // The two refused attempts must not be counted, so exactly one installation remains.
    EXPECT_EQ(devsim::upgrades_installed(*dev), 1);
}

TEST_F(Transfer, ConfigurationExportLeavesAFileToDownload) {
    const int32_t sel = 0;
    const Exchange ex = exchange(handle, 45, &sel, sizeof sel);
    ASSERT_EQ(ex.ret, 0);
    ASSERT_EQ(ex.answer.size(), sizeof(CONFIG_EXPORT_ST));
    // The device chooses the path and returns it behind the return code, so the test downloads
    // whatever name it is given.
    const std::string path(reinterpret_cast<const char *>(ex.answer.data() + 4));
    const fs::path out = local / "export.cfg";
    const int fh = client_start_file_read_req(handle, transfer(out, path, 0));
    ASSERT_GE(fh, 0);
    EXPECT_EQ(wait_download(fh), FILE_TRANSFER_FINISHED);
    ASSERT_EQ(client_stop_file_read_req(handle, fh), 0);
    // The test has no source of its own here, so the device's stored file is the reference. It is
    // read before command 47 is sent, while the export is known to be there.
    EXPECT_EQ(read_file(out), read_file(device_file(path)));
    EXPECT_EQ(exchange(handle, 47, &sel, sizeof sel).ret, 0);

    const Exchange im = exchange(handle, 41, &sel, sizeof sel);
    ASSERT_EQ(im.ret, 0);
    EXPECT_EQ(im.answer.size(), sizeof(CONFIG_IMPORT_ST));
    EXPECT_EQ(exchange(handle, 43, &sel, sizeof sel).ret, 0);
}

}  // namespace

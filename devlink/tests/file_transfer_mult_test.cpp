// Multi-file downloads against devsim: per-file progress, the device's own
// file handle, request ids, the -9 rule and the session ending in the middle.
#include "file_transfer_fixture.h"

namespace {

using namespace ftest;
using devlink::FtKind;

// Drives multi-file reads through the public start, status and stop calls and then compares the
// local files with their sources. A test calls files(n) first, because start() hands over the
// entries as they stand. The slot stays taken until the stop or the end of the session, even after
// the status says finished.
class Mult : public MultList {
protected:
    int start() { return client_start_mult_files_read_req(handle, int32_t(entries.size()), 0, entries.data()); }
    // Polls until the read ends; every percent seen on the way.
    std::vector<int> follow(int fh, int *status) {
        // Holds a value only when it differs from the one before, so repeated polls of the same
        // percent leave one entry. A failed status call or the 30 s limit also ends the wait, so a
        // return alone does not mean success; the status tells.
        std::vector<int> seen;
        int p = 0;
        eventually(
            [&] {
                if (client_get_mult_files_read_status(handle, fh, status, &p) != 0) return true;
                if (seen.empty() || seen.back() != p) seen.push_back(p);
                return *status == FILE_TRANSFER_FINISHED || *status == FILE_TRANSFER_FAILED;
            },
            std::chrono::milliseconds(30000));
        return seen;
    }
    void expect_all_files() {
        for (size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(read_file(out(int(i))), sources[i]) << i;
    }
};

TEST_F(Mult, ThreeFilesReportZeroThirtyThreeSixtySixHundred) {
    files(3);
    devsim::FileFaults f;
    // The delay must stay well above the 10 ms poll interval, or follow() could miss a step and
    // the exact list below would not match.
    f.block_delay_ms = 120;  // three blocks a file: each percent is visible for a while
    devsim::set_file_faults(*dev, f);
    const int fh = start();
    ASSERT_EQ(fh, 0);
    int status = 0;
    const auto seen = follow(fh, &status);
    EXPECT_EQ(status, FILE_TRANSFER_FINISHED);
    // Percent counts whole files with integer division: 1 * 100 / 3 is 33 and 2 * 100 / 3 is 66.
    // The last poll reads status and percent together, so 100 must be there when the status turns
    // to finished.
    EXPECT_EQ(seen, (std::vector<int>{0, 33, 66, 100}));
    EXPECT_EQ(client_stop_mult_files_read_req(handle, fh), 0);
    expect_all_files();
}

TEST_F(Mult, RequestIdsCountUpAndTheListTravelsWithTheRequest) {
    files(2);
    // Kept across both rounds and starting at 0, so the first id must be positive and the second
    // larger than the first.
    int32_t last_id = 0;
    for (int round = 0; round < 2; ++round) {
        dev->clear_received();
        const int fh = start();
        ASSERT_EQ(fh, 0);
        int status = 0;
        follow(fh, &status);
        EXPECT_EQ(status, FILE_TRANSFER_FINISHED);
        ASSERT_EQ(client_stop_mult_files_read_req(handle, fh), 0);
        const auto reqs = requests(*dev, 300);
        ASSERT_EQ(reqs.size(), 1u);
        // The file count is the first word, the request id the one at byte 4, and the two entries
        // follow the fixed part directly.
        ASSERT_EQ(reqs[0].payload.size(), sizeof(MULT_FILES_REQ_ST) + 2 * sizeof(MULT_FILE_ENTRY_ST));
        EXPECT_EQ(devlink::wire::get_i32(reqs[0].payload.data()), 2);
        const int32_t id = devlink::wire::get_i32(reqs[0].payload.data() + 4);
        EXPECT_GT(id, last_id);
        last_id = id;
        expect_all_files();
    }
}

TEST_F(Mult, SecondStartIsRefusedUntilTheStop) {
    files(1);
    const int fh = start();
    ASSERT_EQ(fh, 0);
    int status = 0;
    follow(fh, &status);
    ASSERT_EQ(status, FILE_TRANSFER_FINISHED);
    EXPECT_EQ(start(), DEVLINK_ERR_TRANSFER_LIMIT);  // also after the first has finished
    // One request on the device shows that the second start was refused locally, before anything
    // was sent.
    EXPECT_EQ(requests(*dev, 300).size(), 1u);
    ASSERT_EQ(client_stop_mult_files_read_req(handle, fh), 0);
    EXPECT_EQ(start(), 0);
    follow(0, &status);
    EXPECT_EQ(client_stop_mult_files_read_req(handle, 0), 0);
    // The slot is free again here, so these refusals come from the arguments: a count of 0, then a
    // null list.
    EXPECT_EQ(client_start_mult_files_read_req(handle, 0, 0, entries.data()), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_start_mult_files_read_req(handle, 1, 0, nullptr), DEVLINK_ERR_FAILED);
}

TEST_F(Mult, BlocksOfTheHandleTheDeviceAnsweredAreWritten) {
    // An unstopped single download holds handle 0 on the device, so the
    // multi-file read is answered with handle 1.
    put("/data/one.bin", pattern(1000, 1));
    const int single = client_start_file_read_req(handle, transfer(local / "one.bin", "/data/one.bin", 0));
    ASSERT_EQ(single, 0);
    ASSERT_EQ(wait_download(single), FILE_TRANSFER_FINISHED);
    files(3);
    const int fh = start();
    ASSERT_EQ(fh, 1);
    int status = 0;
    follow(fh, &status);
    EXPECT_EQ(status, FILE_TRANSFER_FINISHED);
    // The limit holds for handle 1 too: it follows the running multi-file read, not a particular
    // handle number.
    EXPECT_EQ(start(), DEVLINK_ERR_TRANSFER_LIMIT);
    EXPECT_EQ(client_stop_mult_files_read_req(handle, fh), 0);
    EXPECT_EQ(client_stop_file_read_req(handle, single), 0);
    expect_all_files();
}

TEST_F(Mult, BlockWithAnOldRequestIdEndsTheSession) {
    files(2);
    devsim::FileFaults f;
    f.stale_request_id = true;
    devsim::set_file_faults(*dev, f);
    const int fh = start();
    ASSERT_EQ(fh, 0);
    ASSERT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    EXPECT_FALSE(fs::exists(out(0)));  // not one byte was written
    EXPECT_EQ(view(FtKind::mult, fh).status, FILE_TRANSFER_FAILED);
}

TEST_F(Mult, SessionLostInTheMiddleFailsTheRead) {
    files(3);
    devsim::FileFaults f;
    f.close_after_bytes = 4 * 65536;  // in the middle of the second file
    devsim::set_file_faults(*dev, f);
    const int fh = start();
    ASSERT_EQ(fh, 0);
    ASSERT_TRUE(eventually([&] { return dis.count.load() == 1; }));
    // Read without a further wait, so the slot must already be failed and its file closed once the
    // disconnect is counted.
    const auto v = view(FtKind::mult, fh);
    EXPECT_EQ(v.status, FILE_TRANSFER_FAILED);
    EXPECT_FALSE(v.file_open);
    EXPECT_EQ(read_file(out(0)), sources[0]);  // the first file was whole
    int s = 0, p = 0;
    EXPECT_EQ(client_get_mult_files_read_status(handle, fh, &s, &p), DEVLINK_ERR_FAILED);
    // A new session on the device starts afresh.
    handle = connect(*dev);
    // The inherited handle is replaced because start() and follow() work on it.
    ASSERT_GE(handle, 0);
    ASSERT_EQ(client_auth_login_req(handle, login_record(cfg_.user, cfg_.password)), 0);
    // Default faults lift the byte limit, so the second read can run to its end.
    devsim::set_file_faults(*dev, {});
    const int fh2 = start();
    ASSERT_GE(fh2, 0);
    follow(fh2, &s);
    EXPECT_EQ(s, FILE_TRANSFER_FINISHED);
    EXPECT_EQ(client_stop_mult_files_read_req(handle, fh2), 0);
    expect_all_files();
}

}  // namespace

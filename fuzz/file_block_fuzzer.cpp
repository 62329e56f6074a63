// File-data blocks as the receive thread hands them on, for a live session
// whose fake device grants every transfer with file handle 0: single-file
// blocks (sub-kind 2) into a download opened afresh for each input, and
// multi-file blocks (sub-kind 3) into a running three-file read.  The process
// works in a scratch directory, so every file written stays there.
//
// Input: byte 0 -- bit 0 picks the receiver (0 single file, 1 multi-file);
// bit 1 stamps the running multi-file read's request id into the block (so
// that blocks get past the id check); bit 2 leaves the download unopened.
// The rest is the block payload (block head and data).
#include <filesystem>
#include <vector>

#include "fake_device.h"
#include "file_transfer.h"
#include "session.h"

using namespace devlink;

namespace {

constexpr uint32_t kStartMultRequest = 300;
constexpr int kMultRestartEvery = 256;  // bounds the multi-file outputs' growth

void enter_scratch_dir() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-file-block-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::filesystem::current_path(tmpl);
}

// Starts (or restarts) the multi-file read; returns its request id, or 0.
int32_t restart_mult(int h) {
    static bool running = false;
    if (running) client_stop_mult_files_read_req(h, 0);
    MULT_FILE_ENTRY_ST e[3] = {};
    for (int i = 0; i < 3; ++i) std::snprintf(e[i].local_path, sizeof e[i].local_path, "mult-%d.bin", i);
    running = client_start_mult_files_read_req(h, 3, 0, e) == 0;
    const std::string req = fuzzdev::live_session().last_request(kStartMultRequest);
    return running && req.size() >= 8 ? wire::get_i32(reinterpret_cast<const uint8_t *>(req.data()) + 4) : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    enter_scratch_dir();
    const int h = fuzzdev::live_session().handle();
    ds_session d;
    if (client_ds_get_client_info_by_handle(h, &d, nullptr) != 0) std::abort();
    std::vector<uint8_t> block(data + 1, data + size);

    if (data[0] & 1) {
        static int runs = 0;
        static int32_t id = 0;
        if (runs++ % kMultRestartEvery == 0) id = restart_mult(h);
        if ((data[0] & 2) && block.size() >= 28) wire::put_u32(block.data() + 24, uint32_t(id));
        (void)ft_recv_mult_file_block(&d, block.data(), block.size());
        return 0;
    }
    const bool open = !(data[0] & 4);
    int fh = -1;
    if (open) {
        FILE_TRANSFER_REQ_ST req{};
        std::strcpy(req.local_path, "download.bin");
        std::strcpy(req.dev_path, "/d/file");
        fh = client_start_file_read_req(h, req);
    }
    (void)ft_recv_file_block(&d, block.data(), block.size());
    if (fh >= 0) client_stop_file_read_req(h, fh);
    return 0;
}

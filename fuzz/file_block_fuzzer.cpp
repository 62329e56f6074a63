// File-data blocks as the receive thread hands them on: single-file blocks
// (sub-kind 2) and multi-file blocks (sub-kind 3) for a live session, with the
// process working in a scratch directory so that any file written stays there.
//
// Input: byte 0 picks the receiver (even: single file, odd: multi-file); the
// rest is the block payload (block head and data).
#include <filesystem>

#include "fake_device.h"
#include "file_transfer.h"
#include "session.h"

using namespace devlink;

namespace {

void enter_scratch_dir() {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-file-block-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::filesystem::current_path(tmpl);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    enter_scratch_dir();
    ds_session d;
    if (client_ds_get_client_info_by_handle(fuzzdev::live_session().handle(), &d, nullptr) != 0) std::abort();
    if (data[0] & 1)
        (void)ft_recv_mult_file_block(&d, data + 1, size - 1);
    else
        (void)ft_recv_file_block(&d, data + 1, size - 1);
    return 0;
}

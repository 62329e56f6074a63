// Hooks of the file-transfer machinery into the session core.  Internal.
//
// Per-session transfer state lives here, beside the session slots: ten
// download slots, ten upload slots (uploads always use slot 0) and the
// multi-file read of the session.
//
// Locks (the tail of the session core's order: command lock, file lock,
// file-table lock)
//   file lock        (session.h file_lock()) serialises the starts and stops
//                    of every transfer (multi-file reads included) and the
//                    session close, so a close never falls between a start's
//                    answer and the slot it installs
//   file-table lock  guards every open local file of the download and
//                    multi-file slots, where each transfer stands in its
//                    blocks, the stored multi-file list and the blocks kept
//                    during a start; it is the only lock the receive thread
//                    takes here, so writing a block and closing that slot's
//                    file never overlap
//   upload start     (UploadStart::m, one per upload) a leaf: the starter,
//                    its upload thread and the session core's sent notice
//                    (which runs under the command and answer locks) hand
//                    over "request written", the device's answer and the
//                    thread's end through it
// Status and percent words are atomics written by one thread and polled
// without a lock.
//
// Threads: the receive thread runs the block receivers and writes each block
// into the local file at once, except while a start of the same kind waits
// for its answer or installs its slot: then a block that needs what the start
// installs (and every one after it) is kept, and the starter hands the kept
// blocks on, in order, under the file-table lock as its start ends.  An
// upload thread ("devlink-upN", one per running upload) reads the local file
// and sends its blocks back to back from the moment the start request is
// written, taking only the channel's write lock per block; it stops early
// when the device refuses the start.  A stop or the session close clears its
// run flag and joins it under the file lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session.h"

namespace devlink {

// Receive thread: a type 3 packet with command 2 (single file) or 3 (multi-file).
// 0 when handled or ignored; a negative result ends the session.
int ft_recv_file_block(const ds_session *d, const uint8_t *data, size_t len);
int ft_recv_mult_file_block(const ds_session *d, const uint8_t *data, size_t len);

// Session close, with the file lock held: stop the slot's uploads, close its
// download files and end its multi-file read.
void ft_session_closed(int parent_id);

// Library start and stop.
void ft_init();
void ft_deinit();

// Moves a download start offset back by one block, as every start sends it.
constexpr int32_t ft_adjust_offset(int32_t offset) { return offset < 65536 ? 0 : offset - 65536; }

// What a slot shows, for tests and diagnostics; the session need not be open.
struct FtSlotView {
    int status = 0;
    int percent = 0;
    bool file_open = false;
};
enum class FtKind { download, upload, mult };
FtSlotView ft_view(int parent_id, FtKind kind, int index);

// Test seam: runs on the requesting thread after a download start has been
// answered and before its local file is installed in the slot (or a
// multi-file start's handle is marked running), with no lock of this module
// held: a requester that is slow to open its file.
using FtInstallHook = void (*)(int parent_id, int file_handle);
void ft_set_install_hook(FtInstallHook hook);

}  // namespace devlink

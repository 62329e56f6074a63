// File transfer: single-file downloads and uploads, multi-file downloads.
// The threads, the per-session state and the lock order are described in
// file_transfer.h.  Blocks are written into the local file on the receive
// thread as they arrive (or kept while their start is not yet done), after a
// check against the transfer's own head; uploads are sent back to back by
// one thread each.
#include "file_transfer.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "wire.h"

#define DL_MODULE "client_test\\src\\ai_p2p_client"

namespace devlink {
namespace {

constexpr int kSlots = MAX_CLIENT_SESSION_NUM;
constexpr int32_t kBlock = FILE_BLOCK_SIZE;
constexpr uint32_t kFileChannel = 2;
constexpr uint32_t kSingleBlock = 2, kMultBlock = 3;   // file packet commands of the two block kinds
constexpr size_t kEarlyLimitBytes = size_t(16) << 20;  // blocks kept while a start waits
constexpr int kOpenWaitTries = 20;
constexpr auto kOpenWaitStep = std::chrono::milliseconds(10);
constexpr auto kMultStopPause = std::chrono::milliseconds(100);
constexpr int32_t kMaxRequestId = 999999;

// Command numbers of the transfer exchanges.
constexpr uint32_t kStartRead = 21, kStopRead = 23, kStartWrite = 25, kStopWrite = 27;
constexpr uint32_t kStartMult = 300, kStopMult = 302;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct DownloadSlot {
    char path[256] = {};       // guarded by the file-table lock
    int32_t start_offset = 0;  // guarded by the file-table lock
    FilePtr fp;                // guarded by the file-table lock
    // Where the device is in the transfer, from the head of its first block
    // (guarded by the file-table lock).
    int32_t block_count = 0;
    int32_t next_block = 0;
    bool ended = false;  // finished or failed: later blocks are not written
    std::atomic<int> status{0};
    std::atomic<int> percent{0};
};

// What the starter and its upload thread share.  Guarded by m.
struct UploadStart {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;     // the thread has checked its file
    int result = 0;        // its verdict on the file: 0 or -7
    bool written = false;  // the start request has gone out (or its write failed)
    bool write_ok = false;
    bool decided = false;              // the starter has the device's answer
    int verdict = -1;                  // that answer's ret_code, or -1 for a failed exchange
    bool ended = false;                // the thread has sent its last block or given up
    std::atomic<bool> refused{false};  // a negative answer came: no further block goes out
};

struct UploadSlot {
    std::atomic<int> run{0};  // iFileReadThFlag: set by the start, cleared only by a stop
    std::thread thread;       // touched only under the file lock
    std::atomic<int> status{0};
    std::atomic<int> percent{0};
};

struct MultSlot {
    char path[256] = {};  // guarded by the file-table lock
    FilePtr fp;           // guarded by the file-table lock
    std::atomic<int> status{0};
    std::atomic<int> percent{0};
};

// A block that came while its start was still waiting for the device's
// answer or installing its file: kept whole until the start has ended.
struct EarlyBlock {
    uint32_t kind = 0;  // kSingleBlock or kMultBlock
    std::vector<uint8_t> bytes;
};

struct FtSession {
    DownloadSlot dl[kSlots];
    // A download start is between its request and the slot it installs
    // (set and cleared under the file-table lock): a first block now belongs
    // to the file it is about to install, not to what its slot still holds.
    std::atomic<int> dl_starting{0};
    UploadSlot up[kSlots];
    // The running upload's source, written under the file lock before its thread starts.
    std::string up_path;
    int32_t up_offset = 0;
    ds_session up_desc{};

    std::atomic<int> mult_flag[kSlots] = {};  // iMultFilesReadStart: 1 running, 2 being stopped
    std::atomic<int> mult_pending{0};         // a start waits for its answer (set and cleared as dl_starting)
    std::atomic<int32_t> mult_request_id{0};
    // Guarded by the file-table lock: the list, and where the device is in it.
    int32_t mult_count = 0;
    int32_t mult_next_file = 0;
    int32_t mult_next_block = 0;
    bool mult_ended = false;  // finished or failed: later blocks are not written
    std::vector<MULT_FILE_ENTRY_ST> mult_list;
    MultSlot ms[kSlots];

    // Blocks kept during a start (guarded by the file-table lock; only one
    // start runs at a time on a session, so they all belong to its kind).
    std::vector<EarlyBlock> early;
    size_t early_bytes = 0;
    uint32_t early_lost_single = 0;  // bit n: a block of download slot n did not fit
    bool early_lost_mult = false;
};

struct FtState {
    FtSession sessions[kMaxSlots];
    std::mutex table_lock;  // the file-table lock
    std::mutex id_lock;     // the request id counter
    int32_t id_counter = 0;
    std::atomic<FtInstallHook> install_hook{nullptr};
};

FtState &ft() {
    static FtState s;
    return s;
}

FtSession *ft_session(int parent_id) {
    if (parent_id < 0 || parent_id >= kMaxSlots) return nullptr;
    return &ft().sessions[parent_id];
}

void copy_text(char *dst, size_t n, const char *src, size_t src_n) {
    const size_t len = strnlen(src, std::min(n - 1, src_n));
    std::memcpy(dst, src, len);
    std::memset(dst + len, 0, n - len);
}

int32_t next_request_id() {
    FtState &s = ft();
    std::lock_guard<std::mutex> g(s.id_lock);
    int32_t id = s.id_counter + 1;
    if (id > kMaxRequestId) id = 1;
    s.id_counter = id;
    return id;
}

// The stored answer of an exchange, for the codec's decoders.
wire::Bytes answer_of(const CommandScope &cs) { return {cs.answer(), cs.answer_len()}; }

// Every transfer exchange travels on the file channel.
int send_on_file_channel(CommandScope &cs, uint32_t command, const void *req, size_t req_len,
                         const void *extra = nullptr, size_t extra_len = 0, SentNotice sent = {}) {
    ds_session d = cs.session();
    d.session_ch = kFileChannel;
    return client_send_command(cs.info(), &d, command, req, int(req_len), extra, int(extra_len), sent);
}

// A stop exchange: the request is the transfer's handle word; the device's ret_code.
int send_stop(CommandScope &cs, uint32_t command, int32_t file_handle) {
    if (send_on_file_channel(cs, command, &file_handle, sizeof file_handle) != 0) return DEVLINK_ERR_FAILED;
    return cs.ret_code();
}

// A status read of one transfer kind: the checks every read makes, then the
// status and percent of slot file_handle of the session's slots (an upload
// is always slot 0).
template <class Slot>
int read_status(int handle, int file_handle, int *status, int *percent, Slot (FtSession::*slots)[kSlots]) {
    if (!status || !percent) {
        DL_LOG("status == NULL  or  precent == NULL error!\n");
        return DEVLINK_ERR_FAILED;
    }
    if (file_handle < 0 || file_handle >= kSlots) {
        DL_LOG("file_handle = %d  is error! MAX_CLIENT_SESSION_NUM=%d\n", file_handle, kSlots);
        return DEVLINK_ERR_FAILED;
    }
    ds_session d;
    client_info *info = nullptr;
    if (client_ds_get_client_info_by_handle(handle, &d, &info) != 0) return DEVLINK_ERR_FAILED;
    if (!info->accept.load()) {
        DL_LOG("Already disconnect err!\n");
        return DEVLINK_ERR_FAILED;
    }
    const Slot &slot = (ft_session(d.parent_id)->*slots)[file_handle];
    *status = slot.status.load();
    *percent = slot.percent.load();
    return 0;
}

int32_t download_percent(int64_t start, int64_t block_no, int64_t block_count) {
    const int64_t divisor = (start + block_count * kBlock) / 1024;
    if (divisor == 0) return 100;
    return int32_t(std::clamp<int64_t>((start + (block_no + 1) * kBlock) / 1024 * 100 / divisor, 0, 100));
}

int32_t upload_percent(int64_t done, int64_t size) {
    if (size <= 0) return 100;
    const int64_t p = size >= 1024 ? done / 1024 * 100 / (size / 1024) : done * 100 / size;
    return int32_t(std::clamp<int64_t>(p, 0, 100));
}

// ---------------------------------------------------------------------------
// Single-file downloads

// Closes download slot n's local file and sets it idle.  Takes the file-table lock.
int close_file_write_file(FtSession &s, int n) {
    if (n < 0 || n >= kSlots) return -1;
    DownloadSlot &slot = s.dl[n];
    std::lock_guard<std::mutex> g(ft().table_lock);
    if (slot.fp) {
        DL_LOG("[%d] close %s.\n", n, slot.path);
        slot.fp.reset();
    }
    slot.status.store(FILE_TRANSFER_IDLE);
    slot.percent.store(0);
    slot.block_count = 0;
    slot.next_block = 0;
    slot.ended = false;
    return 0;
}

// Caller holds the file-table lock.  Ends a download for good: a poller sees
// status 5, and no later block of it is written.
void fail_download(DownloadSlot &slot) {
    slot.status.store(FILE_TRANSFER_FAILED);
    slot.ended = true;
}

// Whether a single-file block is the one the transfer's own head says comes
// next: numbered on from 0, the count of the first block throughout and not
// 0, no longer than a block, flagged last exactly at the count.  A block that
// is not cannot be placed in the file, so none of its bytes may be written.
bool block_follows(const DownloadSlot &slot, const FILE_BLOCK_HEAD_ST &h) {
    const int32_t count = slot.next_block == 0 ? h.block_count : slot.block_count;
    return count > 0 && h.block_count == count && h.block_no == slot.next_block && h.block_no < count &&
           h.data_len <= wire::kMaxBlockData && (h.last == 1) == (h.block_no == count - 1);
}

// Caller holds the file-table lock.  Writes one framed block (handle checked)
// into its slot's local file, or ends the transfer as failed.
void write_download_block(FtSession &s, const wire::FileBlock &b) {
    const FILE_BLOCK_HEAD_ST &h = b.head;
    DownloadSlot &slot = s.dl[h.file_handle];
    if (!slot.fp) {
        // Nobody receives this file: the transfer has failed, not finished.
        DL_LOG("file_fp = NULL file_handle = %d cur_packet_no=%d error!\n", h.file_handle, h.block_no);
        fail_download(slot);
        return;
    }
    if (slot.ended) return;  // the transfer is over; its file takes no more bytes
    if (!block_follows(slot, h)) {
        DL_LOG("file_handle = %d block %d of %d (%d bytes, last %d) where block %d was due, transfer failed\n",
               h.file_handle, h.block_no, h.block_count, h.data_len, h.last, slot.next_block);
        fail_download(slot);
        return;
    }
    const size_t written = std::fwrite(b.data.data(), 1, b.data.size(), slot.fp.get());
    if (written != b.data.size()) {
        DL_LOG("write %s %d-%d error!\n", slot.path, int(written), h.data_len);
        fail_download(slot);
        return;
    }
    slot.block_count = h.block_count;
    ++slot.next_block;
    if (h.last == 1) {
        std::fflush(slot.fp.get());
        // Status before percent: a poller that stops at 100 reads the outcome.
        slot.status.store(FILE_TRANSFER_FINISHED);
        slot.percent.store(100);
        slot.ended = true;
        return;
    }
    slot.status.store(FILE_TRANSFER_RUNNING);
    slot.percent.store(download_percent(slot.start_offset, h.block_no, h.block_count));
}

int write_mult_block(FtSession &s, const wire::MultFileBlock &b);

// Caller holds the file-table lock.  Keeps a framed block (head and data) for
// the start that is running; one that no longer fits fails its transfer once
// the start ends.
void keep_early(FtSession &s, uint32_t kind, int32_t file_handle, wire::Bytes framed) {
    if (s.early_bytes + framed.size() > kEarlyLimitBytes) {
        if (kind == kSingleBlock)
            s.early_lost_single |= 1u << file_handle;
        else
            s.early_lost_mult = true;
        return;
    }
    s.early.push_back({kind, std::vector<uint8_t>(framed.begin(), framed.end())});
    s.early_bytes += framed.size();
}

// Caller holds the file-table lock, the start's mark is cleared.  Hands the
// kept blocks on in their order of arrival, now that the start has installed
// what they belong to (or has failed).
void settle_early(FtSession &s) {
    std::vector<EarlyBlock> kept;
    kept.swap(s.early);
    s.early_bytes = 0;
    // Each was framed on arrival, so it decodes again as it did then.
    for (const EarlyBlock &e : kept) {
        if (e.kind == kSingleBlock) {
            wire::FileBlock b;
            if (wire::decode_file_block(e.bytes, b) != wire::BlockCheck::truncated) write_download_block(s, b);
        } else {
            wire::MultFileBlock b;
            if (wire::decode_mult_file_block(e.bytes, b) != wire::BlockCheck::truncated)
                (void)write_mult_block(s, b);  // its file number was checked on arrival
        }
    }
    for (int n = 0; n < kSlots; ++n)
        if (s.early_lost_single & (1u << n)) {
            DL_LOG("file_handle = %d blocks lost before its file was open, transfer failed\n", n);
            fail_download(s.dl[n]);
        }
    s.early_lost_single = 0;
    if (s.early_lost_mult) {
        DL_LOG("multi-file blocks lost before the read was marked, read failed\n");
        s.mult_ended = true;
        for (int n = 0; n < kSlots; ++n)
            if (s.mult_flag[n].load() == 1) {
                s.ms[n].fp.reset();
                s.ms[n].status.store(FILE_TRANSFER_FAILED);
            }
    }
    s.early_lost_mult = false;
}

// The window of a start, from before its request to after it installed its
// slot: blocks that need what it installs are kept meanwhile, and handed on
// when it ends, whichever way it ends.
class StartWindow {
public:
    StartWindow(FtSession &s, std::atomic<int> &mark) : s_(s), mark_(mark) {
        std::lock_guard<std::mutex> g(ft().table_lock);
        mark_.store(1);
    }
    ~StartWindow() {
        std::lock_guard<std::mutex> g(ft().table_lock);
        mark_.store(0);
        settle_early(s_);
    }
    StartWindow(const StartWindow &) = delete;
    StartWindow &operator=(const StartWindow &) = delete;

private:
    FtSession &s_;
    std::atomic<int> &mark_;
};

int file_write_data_recv(const ds_session *d, const uint8_t *data, size_t len) {
    FtSession *s = ft_session(d ? d->parent_id : -1);
    // A block must carry the bytes its head announces; one too long for a
    // block is placed nowhere, and fails its transfer below.
    wire::FileBlock b;
    if (!s || wire::decode_file_block({data, len}, b) == wire::BlockCheck::truncated) return -1;
    const FILE_BLOCK_HEAD_ST &h = b.head;
    if (h.file_handle < 0 || h.file_handle >= kSlots) {
        DL_LOG("file_handle = %d is error! \n", h.file_handle);
        return -1;
    }
    DownloadSlot &slot = s->dl[h.file_handle];
    std::mutex &table = ft().table_lock;

    if (h.block_no == 0) {
        // The device may be faster than the requester, which installs the
        // local file only after it has read the start's answer.
        int tries = 0;
        bool open = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> g(table);
                open = slot.fp && !s->dl_starting.load();
            }
            if (open || tries == kOpenWaitTries) break;
            std::this_thread::sleep_for(kOpenWaitStep);
            ++tries;
        }
        if (open)
            DL_LOG("wait_count=%d wait file open ok!\n", tries);
        else
            DL_LOG("wait_count=%d wait file open timeout!\n", kOpenWaitTries + 1);
    }

    std::lock_guard<std::mutex> g(table);
    // Still starting: this block (and every one after it, to keep their
    // order) waits for the file the start installs rather than being lost.
    if (s->dl_starting.load() && (h.block_no == 0 || !slot.fp || !s->early.empty())) {
        keep_early(*s, kSingleBlock, h.file_handle, {data, wire::kFileBlockHeadSize + b.data.size()});
        return 0;
    }
    write_download_block(*s, b);
    return 0;
}

// ---------------------------------------------------------------------------
// Uploads

void DC_FileReadSendThread(FtSession *s, int n, std::shared_ptr<UploadStart> start) {
    char name[16];
    std::snprintf(name, sizeof name, "devlink-up%d", int(s - ft().sessions));
    pthread_setname_np(pthread_self(), name);
    UploadSlot &slot = s->up[n];
    const std::string path = s->up_path;
    const int64_t offset = s->up_offset > 0 ? s->up_offset : 0;
    const ds_session desc = s->up_desc;

    auto report = [&](int result) {
        std::lock_guard<std::mutex> g(start->m);
        start->done = true;
        start->result = result;
        start->cv.notify_all();
    };
    auto fail_start = [&] {
        slot.status.store(FILE_TRANSFER_FAILED);
        report(DEVLINK_ERR_FILE_OPEN);
    };

    int64_t size = -1;
    {
        FilePtr probe(std::fopen(path.c_str(), "rb"));
        if (probe && std::fseek(probe.get(), 0, SEEK_END) == 0) size = std::ftell(probe.get());
    }
    if (size <= 0) {
        DL_LOG("file_size %ld error \n", long(size));
        return fail_start();
    }
    if (offset > size) {
        DL_LOG("read_offset %d error \n", int(offset));
        return fail_start();
    }
    FilePtr fp(std::fopen(path.c_str(), "rb"));
    if (!fp) {
        DL_LOG("fopen %s error \n", path.c_str());
        return fail_start();
    }
    std::vector<uint8_t> buf;
    try {
        buf.resize(kBlock);
    } catch (const std::bad_alloc &) {
        DL_LOG("malloc error!");
        return fail_start();
    }
    if (std::fseek(fp.get(), long(offset), SEEK_SET) != 0) {
        DL_LOG("read_offset %d error \n", int(offset));
        return fail_start();
    }
    const int64_t remaining = size - offset;
    const int32_t block_count = int32_t((remaining + kBlock - 1) / kBlock);
    report(0);

    // The blocks follow the start request as soon as it is written: a device
    // may answer it at once, late, or only once the whole file is in.
    bool write_ok;
    {
        std::unique_lock<std::mutex> lk(start->m);
        start->cv.wait(lk, [&] { return start->written || start->decided; });
        write_ok = start->written && start->write_ok;
    }
    DL_LOG("(session %d,%d) %s thread_id=%d\n", desc.session_id, desc.session_ch, path.c_str(), n);

    int64_t sent = 0;
    int32_t block_no = 0;
    bool finished = false;
    while (write_ok && slot.run.load() && !start->refused.load()) {
        const int64_t left = remaining - sent;
        const bool last = left <= kBlock;
        const int32_t chunk = int32_t(last ? left : kBlock);
        const size_t got = chunk > 0 ? std::fread(buf.data(), 1, size_t(chunk), fp.get()) : 0;
        if (got != size_t(chunk)) {
            DL_LOG("fread %d-%d error\n", int(got), chunk);
            break;
        }
        uint8_t head[wire::kFileBlockHeadSize];
        wire::encode_file_block_head({n, block_count, block_no, chunk, last ? 1 : 0}, head);
        const int r =
            ds_client_send_packet(&desc, PACKET_TYPE_FILE, kSingleBlock, head, int(sizeof head), buf.data(), chunk);
        if (r != 0) {
            DL_LOG("ds_client_send_packet ret = %d error (%d,%d)\n", r, block_no, block_count);
            break;
        }
        sent += chunk;
        ++block_no;
        if (last) {
            DL_LOG("already_read_size = %d\n", int(sent));
            finished = true;
            break;
        }
        slot.percent.store(upload_percent(offset + sent, size));
        slot.status.store(FILE_TRANSFER_RUNNING);
    }
    {
        // Decided together with the starter: an answer that refuses the
        // upload after its last block still fails it.
        std::lock_guard<std::mutex> g(start->m);
        start->ended = true;
        if (finished && !(start->decided && start->verdict < 0)) {
            slot.status.store(FILE_TRANSFER_FINISHED);
            slot.percent.store(100);
        } else {
            slot.status.store(FILE_TRANSFER_FAILED);
        }
    }
    DL_LOG("(session %d,%d) %s thread_id=%d end\n", desc.session_id, desc.session_ch, path.c_str(), n);
}

// Caller holds the file lock.
void DC_StopFileReadSendThread(FtSession &s, int n) {
    UploadSlot &slot = s.up[n];
    if (slot.run.load() != 1) return;
    slot.run.store(0);
    DL_LOG("wait iFileReadThFlag thread_id=%d start\n", n);
    if (slot.thread.joinable()) slot.thread.join();
    DL_LOG("wait iFileReadThFlag end\n");
}

// Caller holds the file lock.  Starts the upload thread in a free slot and
// waits for its verdict on the local file.  The slot number, or -1.
int DC_StartFileReadSendThread(FtSession &s, const std::shared_ptr<UploadStart> &start) {
    int n = 0;
    while (n < kSlots && s.up[n].run.load()) ++n;
    if (n == kSlots) return -1;
    UploadSlot &slot = s.up[n];
    slot.run.store(1);
    slot.percent.store(0);
    slot.status.store(FILE_TRANSFER_IDLE);
    try {
        slot.thread = std::thread(DC_FileReadSendThread, &s, n, start);
    } catch (const std::system_error &) {
        slot.run.store(0);
        return -1;
    }
    int result;
    {
        std::unique_lock<std::mutex> lk(start->m);
        start->cv.wait(lk, [&] { return start->done; });
        result = start->result;
    }
    if (result < 0) {
        DC_StopFileReadSendThread(s, n);
        return result;
    }
    return n;
}

// ---------------------------------------------------------------------------
// Multi-file downloads

// Caller holds the file-table lock.
void release_mult_list(FtSession &s) {
    std::vector<MULT_FILE_ENTRY_ST>().swap(s.mult_list);
    s.mult_count = 0;
}

int close_mult_files_write_file(FtSession &s, int n) {
    if (n < 0 || n >= kSlots) return -1;
    s.mult_flag[n].store(2);  // blocks now arriving are dropped
    std::this_thread::sleep_for(kMultStopPause);
    MultSlot &slot = s.ms[n];
    {
        std::lock_guard<std::mutex> g(ft().table_lock);
        if (slot.fp) {
            DL_LOG("[%d] close %s.\n", n, slot.path);
            slot.fp.reset();
        }
        slot.status.store(FILE_TRANSFER_IDLE);
        slot.percent.store(0);
    }
    s.mult_flag[n].store(0);
    return 0;
}

// Caller holds the file-table lock.  Ends a multi-file read for good.
void fail_mult(FtSession &s, MultSlot &slot) {
    slot.fp.reset();
    slot.status.store(FILE_TRANSFER_FAILED);
    s.mult_ended = true;
}

// Caller holds the file-table lock.  Writes one framed multi-file block of
// the current request.  The files must come whole and in the order of the
// list, each numbered on from block 0: a skipped file, a file sent alone out
// of its turn or a block out of its place fails the read, so that "finished"
// always means every file of the list arrived.  (The block count of this mode
// is the device's own; nothing is read from it.)  0, or -1 for a file number
// outside the list.
int write_mult_block(FtSession &s, const wire::MultFileBlock &b) {
    const MULT_FILE_BLOCK_HEAD_ST &h = b.head;
    const int32_t file_no = h.file_no;
    MultSlot &slot = s.ms[h.file_handle];
    const int flag = s.mult_flag[h.file_handle].load();
    if (flag != 1) {
        DL_LOG("iMultFilesReadStart = %d error!\n", flag);
        return 0;
    }
    if (file_no < 0 || file_no >= s.mult_count) return -1;
    if (s.mult_ended) return 0;  // the read is over; its files take no more bytes
    if (file_no != s.mult_next_file || h.block_no != s.mult_next_block || h.data_len > wire::kMaxBlockData) {
        DL_LOG("file_handle = %d file %d block %d (%d bytes) where file %d block %d was due, read failed\n",
               h.file_handle, file_no, h.block_no, h.data_len, s.mult_next_file, s.mult_next_block);
        fail_mult(s, slot);
        return 0;
    }
    if (h.block_no == 0) {
        slot.fp.reset();
        const MULT_FILE_ENTRY_ST &e = s.mult_list[size_t(file_no)];
        copy_text(slot.path, sizeof slot.path, e.local_path, sizeof e.local_path);
        slot.fp.reset(std::fopen(slot.path, "wb"));
        if (slot.fp)
            DL_LOG("open [%d] %s \n", file_no, slot.path);
        else
            DL_LOG("open [%d] %s failed!\n", file_no, slot.path);
    }
    if (!slot.fp) {
        DL_LOG("file_fp = NULL file_handle = %d cur_packet_no=%d  file_no=%d error!\n", h.file_handle, h.block_no,
               file_no);
        fail_mult(s, slot);
        return 0;
    }
    const size_t written = std::fwrite(b.data.data(), 1, b.data.size(), slot.fp.get());
    if (written != b.data.size()) {
        DL_LOG("write %s %d-%d error!\n", slot.path, int(written), h.data_len);
        fail_mult(s, slot);
        return 0;
    }
    ++s.mult_next_block;
    if (h.last == 1) {
        slot.fp.reset();
        ++s.mult_next_file;
        s.mult_next_block = 0;
        if (s.mult_next_file == s.mult_count) {
            slot.status.store(FILE_TRANSFER_FINISHED);
            slot.percent.store(100);
            s.mult_ended = true;
            return 0;
        }
    }
    slot.status.store(FILE_TRANSFER_RUNNING);
    slot.percent.store(std::min(file_no * 100 / s.mult_count, 99));
    return 0;
}

int mult_files_write_data_recv(const ds_session *d, const uint8_t *data, size_t len) {
    FtSession *s = ft_session(d ? d->parent_id : -1);
    wire::MultFileBlock b;
    if (!s || wire::decode_mult_file_block({data, len}, b) == wire::BlockCheck::truncated) return -1;
    const MULT_FILE_BLOCK_HEAD_ST &h = b.head;
    if (h.request_id != s->mult_request_id.load()) return -1;
    if (h.file_handle < 0 || h.file_handle >= kSlots) {
        DL_LOG("file_handle = %d is error! \n", h.file_handle);
        return -1;
    }
    // The first blocks can overtake the requester, which marks the handle the
    // device answered only after reading the answer.
    for (int tries = 0; tries < kOpenWaitTries && s->mult_flag[h.file_handle].load() != 1 && s->mult_pending.load();
         ++tries)
        std::this_thread::sleep_for(kOpenWaitStep);

    std::lock_guard<std::mutex> g(ft().table_lock);
    // Still starting: kept (with every block after it) until the read is marked.
    if (s->mult_pending.load() && (s->mult_flag[h.file_handle].load() != 1 || !s->early.empty())) {
        if (h.file_no < 0 || h.file_no >= s->mult_count) return -1;
        keep_early(*s, kMultBlock, h.file_handle, {data, wire::kMultFileBlockHeadSize + b.data.size()});
        return 0;
    }
    return write_mult_block(*s, b);
}

}  // namespace

// ---------------------------------------------------------------------------
// Hooks of the session core

int ft_recv_file_block(const ds_session *d, const uint8_t *data, size_t len) {
    return file_write_data_recv(d, data, len);
}

int ft_recv_mult_file_block(const ds_session *d, const uint8_t *data, size_t len) {
    return mult_files_write_data_recv(d, data, len);
}

void ft_session_closed(int parent_id) {
    FtSession *s = ft_session(parent_id);
    if (!s) return;
    for (int n = 0; n < kSlots; ++n) {
        DC_StopFileReadSendThread(*s, n);  // an unfinished upload ends failed
        if (s->up[n].thread.joinable()) s->up[n].thread.join();
    }
    std::lock_guard<std::mutex> g(ft().table_lock);
    for (int n = 0; n < kSlots; ++n) {
        DownloadSlot &dl = s->dl[n];
        if (dl.fp) {
            DL_LOG("[%d] close %s.\n", n, dl.path);
            dl.fp.reset();
            if (dl.status.load() != FILE_TRANSFER_FINISHED) dl.status.store(FILE_TRANSFER_FAILED);
        }
        MultSlot &ms = s->ms[n];
        const bool running = s->mult_flag[n].load() != 0;
        ms.fp.reset();
        if (running && ms.status.load() != FILE_TRANSFER_FINISHED) ms.status.store(FILE_TRANSFER_FAILED);
        s->mult_flag[n].store(0);
    }
    s->mult_pending.store(0);
    s->mult_ended = true;
    release_mult_list(*s);
}

void ft_init() {
    FtState &st = ft();
    std::lock_guard<std::mutex> g(st.table_lock);
    for (FtSession &s : st.sessions) {
        for (int n = 0; n < kSlots; ++n) {
            DownloadSlot &dl = s.dl[n];
            dl.fp.reset();
            std::memset(dl.path, 0, sizeof dl.path);
            dl.start_offset = 0;
            dl.block_count = 0;
            dl.next_block = 0;
            dl.ended = false;
            dl.status.store(0);
            dl.percent.store(0);
            s.up[n].run.store(0);
            s.up[n].status.store(0);
            s.up[n].percent.store(0);
            s.ms[n].fp.reset();
            std::memset(s.ms[n].path, 0, sizeof s.ms[n].path);
            s.ms[n].status.store(0);
            s.ms[n].percent.store(0);
            s.mult_flag[n].store(0);
        }
        s.mult_pending.store(0);
        s.mult_request_id.store(0);
        s.mult_ended = false;
        release_mult_list(s);
        s.early.clear();
        s.early_bytes = 0;
        s.early_lost_single = 0;
        s.early_lost_mult = false;
    }
}

void ft_deinit() {
    // The transports have closed every session by now; this only catches a
    // thread of a slot whose close never came.
    std::lock_guard<std::mutex> fl(file_lock());
    for (FtSession &s : ft().sessions)
        for (int n = 0; n < kSlots; ++n) {
            DC_StopFileReadSendThread(s, n);
            if (s.up[n].thread.joinable()) s.up[n].thread.join();
        }
}

FtSlotView ft_view(int parent_id, FtKind kind, int index) {
    FtSlotView v;
    FtSession *s = ft_session(parent_id);
    if (!s || index < 0 || index >= kSlots) return v;
    std::lock_guard<std::mutex> g(ft().table_lock);
    switch (kind) {
        case FtKind::download:
            v.status = s->dl[index].status.load();
            v.percent = s->dl[index].percent.load();
            v.file_open = bool(s->dl[index].fp);
            break;
        case FtKind::upload:
            v.status = s->up[index].status.load();
            v.percent = s->up[index].percent.load();
            v.file_open = s->up[index].run.load() != 0;
            break;
        case FtKind::mult:
            v.status = s->ms[index].status.load();
            v.percent = s->ms[index].percent.load();
            v.file_open = bool(s->ms[index].fp);
            break;
    }
    return v;
}

void ft_set_install_hook(FtInstallHook hook) { ft().install_hook.store(hook); }

}  // namespace devlink

using namespace devlink;

extern "C" {

DEVLINK_API int client_start_file_read_req(int handle, FILE_TRANSFER_REQ_ST req) {
    CommandScope cs(handle);
    if (!cs.ok()) return DEVLINK_ERR_FAILED;
    FtSession &s = *ft_session(cs.session().parent_id);
    std::lock_guard<std::mutex> fl(file_lock());

    req.offset = ft_adjust_offset(req.offset);
    char path[256];
    copy_text(path, sizeof path, req.local_path, sizeof req.local_path);
    // Resuming keeps the bytes already there; a start from 0 replaces the file.
    FilePtr fp(std::fopen(path, req.offset == 0 ? "wb" : "r+b"));
    if (!fp) return DEVLINK_ERR_FILE_OPEN;
    // Unbuffered: each block reaches the file in one write, not through stdio's buffer.
    std::setvbuf(fp.get(), nullptr, _IONBF, 0);
    DL_LOG("open write file %s \n", path);
    if (std::fseek(fp.get(), long(req.offset), SEEK_SET) != 0) return DEVLINK_ERR_FILE_OPEN;

    StartWindow window(s, s.dl_starting);
    if (send_on_file_channel(cs, kStartRead, &req, sizeof req) != 0) return DEVLINK_ERR_FAILED;
    const wire::StartAnswer answer = wire::decode_start_answer(answer_of(cs));
    if (answer.ret_code < 0) return answer.ret_code;
    const int32_t file_handle = answer.handle;
    if (file_handle < 0 || file_handle >= kSlots) return DEVLINK_ERR_FAILED;
    {
        std::lock_guard<std::mutex> g(ft().table_lock);
        if (s.dl[file_handle].fp) {
            DL_LOG("file_handle [%d] file is already open! error\n", file_handle);
            DL_LOG("force close file_handle [%d] \n", file_handle);
        }
    }
    close_file_write_file(s, file_handle);
    if (FtInstallHook hook = ft().install_hook.load()) hook(cs.session().parent_id, file_handle);

    std::lock_guard<std::mutex> g(ft().table_lock);
    DownloadSlot &slot = s.dl[file_handle];
    std::memcpy(slot.path, path, sizeof slot.path);
    slot.start_offset = req.offset;
    slot.block_count = 0;
    slot.next_block = 0;
    slot.ended = false;
    slot.percent.store(0);
    slot.status.store(FILE_TRANSFER_RUNNING);
    slot.fp = std::move(fp);
    return file_handle;  // the window hands on the blocks kept meanwhile
}

DEVLINK_API int client_get_file_read_status(int handle, int file_handle, int *status, int *percent) {
    return read_status(handle, file_handle, status, percent, &FtSession::dl);
}

DEVLINK_API int client_stop_file_read_req(int handle, int file_handle) {
    CommandScope cs(handle);
    if (!cs.ok()) return DEVLINK_ERR_FAILED;
    if (file_handle < 0 || file_handle >= kSlots) return DEVLINK_ERR_FAILED;
    std::lock_guard<std::mutex> fl(file_lock());
    close_file_write_file(*ft_session(cs.session().parent_id), file_handle);
    return send_stop(cs, kStopRead, file_handle);
}

DEVLINK_API int client_start_file_write_req(int handle, FILE_TRANSFER_REQ_ST req) {
    CommandScope cs(handle);
    if (!cs.ok()) return DEVLINK_ERR_FAILED;
    FtSession &s = *ft_session(cs.session().parent_id);
    std::lock_guard<std::mutex> fl(file_lock());
    if (s.up[0].run.load()) return DEVLINK_ERR_FAILED;  // the previous upload has not been stopped

    req.offset = ft_adjust_offset(req.offset);
    char path[256];
    copy_text(path, sizeof path, req.local_path, sizeof req.local_path);
    s.up_path = path;
    s.up_offset = req.offset;
    DL_LOG("write_offset = %d\n", req.offset);
    s.up_desc = cs.session();
    s.up_desc.session_ch = kFileChannel;

    auto start = std::make_shared<UploadStart>();
    const int n = DC_StartFileReadSendThread(s, start);
    if (n < 0) {
        DL_LOG("DC_StartFileReadSendThread error!\n");
        return DEVLINK_ERR_FAILED;
    }
    const SentNotice sent{[](void *ctx, int result) {
                              auto *st = static_cast<UploadStart *>(ctx);
                              {
                                  std::lock_guard<std::mutex> g(st->m);
                                  st->written = true;
                                  st->write_ok = result == 0;
                              }
                              st->cv.notify_all();
                          },
                          start.get()};
    const int r = send_on_file_channel(cs, kStartWrite, &req, sizeof req, nullptr, 0, sent);
    const int verdict = r != 0 ? -1 : cs.ret_code();
    {
        std::lock_guard<std::mutex> g(start->m);
        start->decided = true;
        start->verdict = verdict;
        if (verdict < 0) {
            // The device will not take the file: the thread stops sending,
            // and an upload that is already out is failed all the same.
            start->refused.store(true);
            if (start->ended) s.up[n].status.store(FILE_TRANSFER_FAILED);
        }
    }
    start->cv.notify_all();
    return verdict;
}

DEVLINK_API int client_get_file_write_status(int handle, int *status, int *percent) {
    return read_status(handle, 0, status, percent, &FtSession::up);
}

DEVLINK_API int client_stop_file_write_req(int handle, int /*unused*/) {
    CommandScope cs(handle);
    if (!cs.ok()) return DEVLINK_ERR_FAILED;
    std::lock_guard<std::mutex> fl(file_lock());
    DC_StopFileReadSendThread(*ft_session(cs.session().parent_id), 0);
    return send_stop(cs, kStopWrite, 0);
}

DEVLINK_API int client_start_mult_files_read_req(int handle, int32_t file_count, int32_t /*request_id*/,
                                                 const MULT_FILE_ENTRY_ST *entries) {
    CommandScope cs(handle);
    if (!cs.ok()) return DEVLINK_ERR_FAILED;
    FtSession &s = *ft_session(cs.session().parent_id);
    // The file lock keeps the session close from running between the answer
    // and the mark, which would leave a dead session's read marked running.
    std::lock_guard<std::mutex> fl(file_lock());
    if (s.mult_pending.load()) return DEVLINK_ERR_TRANSFER_LIMIT;
    for (int n = 0; n < kSlots; ++n)
        if (s.mult_flag[n].load()) return DEVLINK_ERR_TRANSFER_LIMIT;
    // The list must fit one packet.
    constexpr int32_t kMaxFiles = int32_t((PACKET_MAX_SIZE - sizeof(MULT_FILES_REQ_ST)) / sizeof(MULT_FILE_ENTRY_ST));
    if (file_count < 1 || file_count > kMaxFiles || !entries) return DEVLINK_ERR_FAILED;

    const int32_t id = next_request_id();
    {
        std::lock_guard<std::mutex> g(ft().table_lock);
        try {
            s.mult_list.assign(entries, entries + file_count);
        } catch (const std::bad_alloc &) {
            DL_LOG("malloc error!\n");
            return DEVLINK_ERR_FAILED;
        }
        s.mult_count = file_count;
        s.mult_next_file = 0;
        s.mult_next_block = 0;
        s.mult_ended = false;
        s.mult_request_id.store(id);
    }
    StartWindow window(s, s.mult_pending);
    const MULT_FILES_REQ_ST req{file_count, id, 0};
    const int r = send_on_file_channel(cs, kStartMult, &req, sizeof req, s.mult_list.data(),
                                       size_t(file_count) * sizeof(MULT_FILE_ENTRY_ST));
    const wire::StartAnswer answer = wire::decode_start_answer(answer_of(cs));
    const int32_t ret = r != 0 ? -1 : answer.ret_code;
    const int32_t file_handle = ret < 0 ? -1 : answer.handle;
    const bool good = ret >= 0 && file_handle >= 0 && file_handle < kSlots;
    if (FtInstallHook hook = ft().install_hook.load(); hook && good) hook(cs.session().parent_id, file_handle);
    std::lock_guard<std::mutex> g(ft().table_lock);
    if (!good) {
        release_mult_list(s);
        return ret < 0 ? ret : -1;
    }
    DL_LOG("file_handle = %d\n", file_handle);
    // The handle the device answered is the one its blocks carry.
    s.ms[file_handle].status.store(FILE_TRANSFER_RUNNING);
    s.ms[file_handle].percent.store(0);
    s.mult_flag[file_handle].store(1);
    return file_handle;  // the window hands on the blocks kept meanwhile
}

DEVLINK_API int client_get_mult_files_read_status(int handle, int file_handle, int *status, int *percent) {
    return read_status(handle, file_handle, status, percent, &FtSession::ms);
}

DEVLINK_API int client_stop_mult_files_read_req(int handle, int file_handle) {
    CommandScope cs(handle);
    if (!cs.ok()) return DEVLINK_ERR_FAILED;
    FtSession &s = *ft_session(cs.session().parent_id);
    std::lock_guard<std::mutex> fl(file_lock());
    if (close_mult_files_write_file(s, file_handle) != 0) return DEVLINK_ERR_FAILED;
    {
        std::lock_guard<std::mutex> g(ft().table_lock);
        release_mult_list(s);
    }
    return send_stop(cs, kStopMult, file_handle);
}

}  // extern "C"

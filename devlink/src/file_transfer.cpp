// File transfer: single-file downloads and uploads, multi-file downloads.
// The threads, the per-session state and the lock order are described in
// file_transfer.h.  Blocks are written into the local file on the receive
// thread as they arrive; uploads are sent back to back by one thread each.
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
constexpr uint32_t kSingleBlock = 2;  // file packet command of a single-file block
constexpr int kOpenWaitTries = 20;
constexpr auto kOpenWaitStep = std::chrono::milliseconds(10);
constexpr auto kMultStopPause = std::chrono::milliseconds(100);
constexpr int32_t kMaxRequestId = 999999;
constexpr size_t kSingleHead = sizeof(FILE_BLOCK_HEAD_ST);
constexpr size_t kMultHead = sizeof(MULT_FILE_BLOCK_HEAD_ST);

// Command numbers of the transfer exchanges.
constexpr uint32_t kStartRead = 21, kStopRead = 23, kStartWrite = 25, kStopWrite = 27;
constexpr uint32_t kStartMult = 300, kStopMult = 302;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct DownloadSlot {
    char path[256] = {};        // guarded by the file-table lock
    int32_t start_offset = 0;   // guarded by the file-table lock
    FilePtr fp;                 // guarded by the file-table lock
    bool failed = false;        // a local write failed: the transfer cannot end well
    std::atomic<int> status{0};
    std::atomic<int> percent{0};
};

// What the starter and its upload thread share until the first block goes out.
struct UploadStart {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;     // the thread has checked its file
    int result = 0;        // its verdict on the file: 0 or -7
    bool decided = false;  // the starter has the device's answer
    int verdict = -1;      // that answer's ret_code, or -1 for a failed exchange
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

struct FtSession {
    DownloadSlot dl[kSlots];
    // A download start waits for its answer: a first block now may belong to
    // the file it is about to install, not to what its slot still holds.
    std::atomic<int> dl_starting{0};
    UploadSlot up[kSlots];
    // The running upload's source, written under the file lock before its thread starts.
    std::string up_path;
    int32_t up_offset = 0;
    ds_session up_desc{};

    std::atomic<int> mult_flag[kSlots] = {};  // iMultFilesReadStart: 1 running, 2 being stopped
    std::atomic<int> mult_pending{0};         // a start waits for its answer
    std::atomic<int32_t> mult_request_id{0};
    int32_t mult_count = 0;                   // guarded by the file-table lock
    bool mult_failed = false;                 // guarded by the file-table lock
    std::vector<MULT_FILE_ENTRY_ST> mult_list;  // guarded by the file-table lock
    MultSlot ms[kSlots];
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

// Every transfer exchange travels on the file channel.
int send_on_file_channel(CommandScope &cs, uint32_t command, const void *req, size_t req_len,
                         const void *extra = nullptr, size_t extra_len = 0) {
    ds_session d = cs.session();
    d.session_ch = kFileChannel;
    return client_send_command(cs.info(), &d, command, req, int(req_len), extra, int(extra_len));
}

// The checks every status read makes; the session's slot index, or -1.
int status_session(int handle, int file_handle, const int *status, const int *percent, bool check_handle) {
    if (!status || !percent) {
        DL_LOG("status == NULL  or  precent == NULL error!\n");
        return -1;
    }
    if (check_handle && (file_handle < 0 || file_handle >= kSlots)) {
        DL_LOG("file_handle = %d  is error! MAX_CLIENT_SESSION_NUM=%d\n", file_handle, kSlots);
        return -1;
    }
    ds_session d;
    client_info *info = nullptr;
    if (client_ds_get_client_info_by_handle(handle, &d, &info) != 0) return -1;
    if (!info->accept.load()) {
        DL_LOG("Already disconnect err!\n");
        return -1;
    }
    return d.parent_id;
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
    slot.failed = false;
    return 0;
}

int file_write_data_recv(const ds_session *d, const uint8_t *data, size_t len) {
    FtSession *s = ft_session(d ? d->parent_id : -1);
    if (!s || len < kSingleHead) return -1;
    const int32_t file_handle = wire::get_i32(data);
    const int32_t block_count = wire::get_i32(data + 4);
    const int32_t block_no = wire::get_i32(data + 8);
    const int32_t data_len = wire::get_i32(data + 12);
    const int32_t last = wire::get_i32(data + 16);
    // A block must carry the bytes its head announces.
    if (data_len <= 0 || size_t(data_len) > len - kSingleHead) return -1;
    if (file_handle < 0 || file_handle >= kSlots) {
        DL_LOG("file_handle = %d is error! \n", file_handle);
        return -1;
    }
    DownloadSlot &slot = s->dl[file_handle];
    std::mutex &table = ft().table_lock;

    if (block_no == 0) {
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
        if (!open) {
            std::lock_guard<std::mutex> g(table);
            open = bool(slot.fp);
        }
        if (open)
            DL_LOG("wait_count=%d wait file open ok!\n", tries);
        else
            DL_LOG("wait_count=%d wait file open timeout!\n", kOpenWaitTries + 1);
    }

    std::lock_guard<std::mutex> g(table);
    if (!slot.fp) {
        // Nobody receives this file: the transfer has failed, not finished.
        DL_LOG("file_fp = NULL file_handle = %d cur_packet_no=%d error!\n", file_handle, block_no);
        slot.status.store(FILE_TRANSFER_FAILED);
        return 0;
    }
    const size_t written = std::fwrite(data + kSingleHead, 1, size_t(data_len), slot.fp.get());
    if (written != size_t(data_len)) {
        DL_LOG("write %s %d-%d error!\n", slot.path, int(written), data_len);
        slot.failed = true;
    }
    if (last == 1) {
        std::fflush(slot.fp.get());
        // Status before percent: a poller that stops at 100 reads the outcome.
        if (slot.failed) {
            slot.status.store(FILE_TRANSFER_FAILED);
        } else {
            slot.status.store(FILE_TRANSFER_FINISHED);
            slot.percent.store(100);
        }
        return 0;
    }
    slot.status.store(slot.failed ? FILE_TRANSFER_FAILED : FILE_TRANSFER_RUNNING);
    slot.percent.store(download_percent(slot.start_offset, block_no, block_count));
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

    // The first block goes out once the device has accepted the request, so
    // it can never overtake the start command; a refused start sends nothing.
    int verdict;
    {
        std::unique_lock<std::mutex> lk(start->m);
        start->cv.wait(lk, [&] { return start->decided; });
        verdict = start->verdict;
    }
    DL_LOG("(session %d,%d) %s thread_id=%d\n", desc.session_id, desc.session_ch, path.c_str(), n);
    if (verdict != 0) {
        slot.status.store(FILE_TRANSFER_FAILED);
        DL_LOG("(session %d,%d) %s thread_id=%d end\n", desc.session_id, desc.session_ch, path.c_str(), n);
        return;
    }

    int64_t sent = 0;
    int32_t block_no = 0;
    bool finished = false;
    while (slot.run.load()) {
        const int64_t left = remaining - sent;
        const bool last = left <= kBlock;
        const int32_t chunk = int32_t(last ? left : kBlock);
        const size_t got = chunk > 0 ? std::fread(buf.data(), 1, size_t(chunk), fp.get()) : 0;
        if (got != size_t(chunk)) {
            DL_LOG("fread %d-%d error\n", int(got), chunk);
            break;
        }
        uint8_t head[kSingleHead];
        wire::put_u32(head, uint32_t(n));
        wire::put_u32(head + 4, uint32_t(block_count));
        wire::put_u32(head + 8, uint32_t(block_no));
        wire::put_u32(head + 12, uint32_t(chunk));
        wire::put_u32(head + 16, last ? 1u : 0u);
        const int r = ds_client_send_packet(&desc, PACKET_TYPE_FILE, kSingleBlock, head, int(kSingleHead),
                                            buf.data(), chunk);
        if (r != 0) {
            DL_LOG("ds_client_send_packet ret = %d error (%d,%d)\n", r, block_no, block_count);
            break;
        }
        sent += chunk;
        ++block_no;
        if (last) {
            DL_LOG("already_read_size = %d\n", int(sent));
            slot.status.store(FILE_TRANSFER_FINISHED);
            slot.percent.store(100);
            finished = true;
            break;
        }
        slot.percent.store(upload_percent(offset + sent, size));
        slot.status.store(FILE_TRANSFER_RUNNING);
    }
    if (!finished) slot.status.store(FILE_TRANSFER_FAILED);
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

int mult_files_write_data_recv(const ds_session *d, const uint8_t *data, size_t len) {
    FtSession *s = ft_session(d ? d->parent_id : -1);
    if (!s || len < kMultHead) return -1;
    const int32_t file_handle = wire::get_i32(data);
    const int32_t block_no = wire::get_i32(data + 8);
    const int32_t data_len = wire::get_i32(data + 12);
    const int32_t last = wire::get_i32(data + 16);
    const int32_t file_no = wire::get_i32(data + 20);
    const int32_t request_id = wire::get_i32(data + 24);
    if (data_len <= 0 || size_t(data_len) > len - kMultHead) return -1;
    if (request_id != s->mult_request_id.load()) return -1;
    if (file_handle < 0 || file_handle >= kSlots) {
        DL_LOG("file_handle = %d is error! \n", file_handle);
        return -1;
    }
    // The first blocks can overtake the requester, which marks the handle the
    // device answered only after reading the answer.
    for (int tries = 0; tries < kOpenWaitTries && s->mult_flag[file_handle].load() != 1 &&
                        s->mult_pending.load();
         ++tries)
        std::this_thread::sleep_for(kOpenWaitStep);

    MultSlot &slot = s->ms[file_handle];
    std::lock_guard<std::mutex> g(ft().table_lock);
    const int flag = s->mult_flag[file_handle].load();
    if (flag != 1) {
        DL_LOG("iMultFilesReadStart = %d error!\n", flag);
        return 0;
    }
    if (file_no < 0 || file_no >= s->mult_count) return -1;
    if (block_no == 0) {
        slot.fp.reset();
        const MULT_FILE_ENTRY_ST &e = s->mult_list[size_t(file_no)];
        copy_text(slot.path, sizeof slot.path, e.local_path, sizeof e.local_path);
        slot.fp.reset(std::fopen(slot.path, "wb"));
        if (slot.fp)
            DL_LOG("open [%d] %s \n", file_no, slot.path);
        else
            DL_LOG("open [%d] %s failed!\n", file_no, slot.path);
    }
    if (slot.fp) {
        const size_t written = std::fwrite(data + kMultHead, 1, size_t(data_len), slot.fp.get());
        if (written != size_t(data_len)) {
            DL_LOG("write %s %d-%d error!\n", slot.path, int(written), data_len);
            s->mult_failed = true;
        }
        if (last == 1) slot.fp.reset();
    } else {
        DL_LOG("file_fp = NULL file_handle = %d cur_packet_no=%d  file_no=%d error!\n", file_handle, block_no,
               file_no);
        s->mult_failed = true;
    }
    if (s->mult_failed) {
        slot.status.store(FILE_TRANSFER_FAILED);
        return 0;
    }
    if (file_no == s->mult_count - 1 && last == 1) {
        slot.status.store(FILE_TRANSFER_FINISHED);
        slot.percent.store(100);
        return 0;
    }
    slot.status.store(FILE_TRANSFER_RUNNING);
    slot.percent.store(std::min(file_no * 100 / s->mult_count, 99));
    return 0;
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
            dl.failed = false;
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
        s.mult_failed = false;
        release_mult_list(s);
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
    if (!cs.ok()) return -1;
    FtSession &s = *ft_session(cs.session().parent_id);
    std::lock_guard<std::mutex> fl(file_lock());

    req.offset = ft_adjust_offset(req.offset);
    char path[256];
    copy_text(path, sizeof path, req.local_path, sizeof req.local_path);
    // Resuming keeps the bytes already there; a start from 0 replaces the file.
    FilePtr fp(std::fopen(path, req.offset == 0 ? "wb" : "r+b"));
    if (!fp) return DEVLINK_ERR_FILE_OPEN;
    DL_LOG("open write file %s \n", path);
    if (std::fseek(fp.get(), long(req.offset), SEEK_SET) != 0) return DEVLINK_ERR_FILE_OPEN;

    struct Starting {
        std::atomic<int> &flag;
        explicit Starting(std::atomic<int> &f) : flag(f) { flag.store(1); }
        ~Starting() { flag.store(0); }
    } starting(s.dl_starting);
    if (send_on_file_channel(cs, kStartRead, &req, sizeof req) != 0) return -1;
    if (cs.ret_code() < 0) return cs.ret_code();
    const int32_t file_handle = cs.word(1);
    if (file_handle < 0 || file_handle >= kSlots) return -1;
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
    slot.failed = false;
    slot.percent.store(0);
    slot.status.store(FILE_TRANSFER_RUNNING);
    slot.fp = std::move(fp);
    return file_handle;
}

DEVLINK_API int client_get_file_read_status(int handle, int file_handle, int *status, int *percent) {
    const int pid = status_session(handle, file_handle, status, percent, true);
    if (pid < 0) return -1;
    const DownloadSlot &slot = ft_session(pid)->dl[file_handle];
    *status = slot.status.load();
    *percent = slot.percent.load();
    return 0;
}

DEVLINK_API int client_stop_file_read_req(int handle, int file_handle) {
    CommandScope cs(handle);
    if (!cs.ok()) return -1;
    if (file_handle < 0 || file_handle >= kSlots) return -1;
    std::lock_guard<std::mutex> fl(file_lock());
    close_file_write_file(*ft_session(cs.session().parent_id), file_handle);
    const int32_t word = file_handle;
    if (send_on_file_channel(cs, kStopRead, &word, sizeof word) != 0) return -1;
    return cs.ret_code();
}

DEVLINK_API int client_start_file_write_req(int handle, FILE_TRANSFER_REQ_ST req) {
    CommandScope cs(handle);
    if (!cs.ok()) return -1;
    FtSession &s = *ft_session(cs.session().parent_id);
    std::lock_guard<std::mutex> fl(file_lock());
    if (s.up[0].run.load()) return -1;  // the previous upload has not been stopped

    req.offset = ft_adjust_offset(req.offset);
    char path[256];
    copy_text(path, sizeof path, req.local_path, sizeof req.local_path);
    s.up_path = path;
    s.up_offset = req.offset;
    DL_LOG("write_offset = %d\n", req.offset);
    s.up_desc = cs.session();
    s.up_desc.session_ch = kFileChannel;

    auto start = std::make_shared<UploadStart>();
    if (DC_StartFileReadSendThread(s, start) < 0) {
        DL_LOG("DC_StartFileReadSendThread error!\n");
        return -1;
    }
    const int r = send_on_file_channel(cs, kStartWrite, &req, sizeof req);
    const int verdict = r != 0 ? -1 : cs.ret_code();
    {
        std::lock_guard<std::mutex> g(start->m);
        start->decided = true;
        start->verdict = verdict;
    }
    start->cv.notify_all();
    return verdict;
}

DEVLINK_API int client_get_file_write_status(int handle, int *status, int *percent) {
    const int pid = status_session(handle, 0, status, percent, false);
    if (pid < 0) return -1;
    const UploadSlot &slot = ft_session(pid)->up[0];
    *status = slot.status.load();
    *percent = slot.percent.load();
    return 0;
}

DEVLINK_API int client_stop_file_write_req(int handle, int /*unused*/) {
    CommandScope cs(handle);
    if (!cs.ok()) return -1;
    std::lock_guard<std::mutex> fl(file_lock());
    DC_StopFileReadSendThread(*ft_session(cs.session().parent_id), 0);
    const int32_t zero = 0;
    if (send_on_file_channel(cs, kStopWrite, &zero, sizeof zero) != 0) return -1;
    return cs.ret_code();
}

DEVLINK_API int client_start_mult_files_read_req(int handle, int32_t file_count, int32_t /*request_id*/,
                                                 const MULT_FILE_ENTRY_ST *entries) {
    CommandScope cs(handle);
    if (!cs.ok()) return -1;
    FtSession &s = *ft_session(cs.session().parent_id);
    // The file lock keeps the session close from running between the answer
    // and the mark, which would leave a dead session's read marked running.
    std::lock_guard<std::mutex> fl(file_lock());
    if (s.mult_pending.load()) return DEVLINK_ERR_TRANSFER_LIMIT;
    for (int n = 0; n < kSlots; ++n)
        if (s.mult_flag[n].load()) return DEVLINK_ERR_TRANSFER_LIMIT;
    // The list must fit one packet.
    constexpr int32_t kMaxFiles = int32_t((PACKET_MAX_SIZE - sizeof(MULT_FILES_REQ_ST)) / sizeof(MULT_FILE_ENTRY_ST));
    if (file_count < 1 || file_count > kMaxFiles || !entries) return -1;

    const int32_t id = next_request_id();
    {
        std::lock_guard<std::mutex> g(ft().table_lock);
        try {
            s.mult_list.assign(entries, entries + file_count);
        } catch (const std::bad_alloc &) {
            DL_LOG("malloc error!\n");
            return -1;
        }
        s.mult_count = file_count;
        s.mult_failed = false;
        s.mult_request_id.store(id);
        s.mult_pending.store(1);
    }
    const MULT_FILES_REQ_ST req{file_count, id, 0};
    const int r = send_on_file_channel(cs, kStartMult, &req, sizeof req, s.mult_list.data(),
                                       size_t(file_count) * sizeof(MULT_FILE_ENTRY_ST));
    const int32_t ret = r != 0 ? -1 : cs.ret_code();
    const int32_t file_handle = ret < 0 ? -1 : cs.word(1);
    std::lock_guard<std::mutex> g(ft().table_lock);
    if (ret < 0 || file_handle < 0 || file_handle >= kSlots) {
        release_mult_list(s);
        s.mult_pending.store(0);
        return ret < 0 ? ret : -1;
    }
    DL_LOG("file_handle = %d\n", file_handle);
    // The handle the device answered is the one its blocks carry.
    s.ms[file_handle].status.store(FILE_TRANSFER_RUNNING);
    s.ms[file_handle].percent.store(0);
    s.mult_flag[file_handle].store(1);
    s.mult_pending.store(0);
    return file_handle;
}

DEVLINK_API int client_get_mult_files_read_status(int handle, int file_handle, int *status, int *percent) {
    const int pid = status_session(handle, file_handle, status, percent, true);
    if (pid < 0) return -1;
    const MultSlot &slot = ft_session(pid)->ms[file_handle];
    *status = slot.status.load();
    *percent = slot.percent.load();
    return 0;
}

DEVLINK_API int client_stop_mult_files_read_req(int handle, int file_handle) {
    CommandScope cs(handle);
    if (!cs.ok()) return -1;
    FtSession &s = *ft_session(cs.session().parent_id);
    std::lock_guard<std::mutex> fl(file_lock());
    if (close_mult_files_write_file(s, file_handle) != 0) return -1;
    {
        std::lock_guard<std::mutex> g(ft().table_lock);
        release_mult_list(s);
    }
    const int32_t word = file_handle;
    if (send_on_file_channel(cs, kStopMult, &word, sizeof word) != 0) return -1;
    return cs.ret_code();
}

}  // extern "C"

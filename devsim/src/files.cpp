// devsim module: the file store.  File information, single-file downloads
// and uploads, multi-file downloads, the upgrade flow and the configuration
// import/export exchanges, all on the device tree under file_root().
//
// A download's answer is sent by its handler; then a thread of the download's
// own sends its blocks, so the blocks can never overtake the answer while the
// connection goes on reading requests.  A stop of the download is answered at
// once, as a camera does: it halts the sender and waits only for the block
// being written, so no block of that download follows the stop's answer.  The
// end of a session halts its downloads before the Session can be freed.
//
// Locks: FileStore::mtx guards the faults, the per-connection state and the
// upgrade record; it is never held while a packet is sent or a sender is
// joined.  A download's StopSignal is a leaf lock.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "devsim.h"
#include "devlink.h"
#include "modules.h"
#include "stop_signal.h"
#include "wire_device.h"

namespace devsim {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBlock = FILE_BLOCK_SIZE;
constexpr int kHandles = MAX_CLIENT_SESSION_NUM;
constexpr uint32_t kSingleBlock = 2, kMultBlock = 3;
constexpr size_t kSingleHead = sizeof(FILE_BLOCK_HEAD_ST);
constexpr size_t kMultHead = sizeof(MULT_FILE_BLOCK_HEAD_ST);
constexpr size_t kEntry = sizeof(MULT_FILE_ENTRY_ST);
constexpr size_t kEntryPathOff = offsetof(MULT_FILE_ENTRY_ST, dev_data);
constexpr size_t kUpgradeHead = 64;
constexpr const char *kUpgradeName = "upgrade.bin";
constexpr const char *kExportText = "devsim configuration export\n";

// Answer codes of the store.
constexpr int32_t kOk = 0, kFailed = -1, kOutOfRange = -5, kCannotWrite = -7, kNoFile = -8, kLimit = -9,
                  kUpgradeBad = -101;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// An upload being received on one connection.
struct Upload {
    FilePtr fp;
    fs::path path;
    int64_t offset = 0;
    int64_t received = 0;
    int32_t next_block = 0;
    std::optional<uint32_t> answer_due;  // UploadAnswer::after_last_block: the start's answer number
};

// The sender thread of one download.
struct Download {
    StopSignal stop;
    std::thread thread;

    // Stops the sender and waits for it.
    void halt() {
        stop.raise();
        if (thread.joinable()) thread.join();
    }
    ~Download() { halt(); }
};

struct ConnState {
    bool handle_used[kHandles] = {};
    std::unique_ptr<Upload> upload;
    std::map<int, std::unique_ptr<Download>> downloads;  // by file handle
};

}  // namespace

struct FileStore {
    fs::path root;
    std::mutex mtx;
    FileFaults faults;
    std::map<int, ConnState> conns;  // by connection number
    std::set<fs::path> complete;     // store files whose upload ended with its last block
    int64_t upgrade_size = -1;       // from the second prepare; -1 unknown
    std::vector<uint8_t> upgrade_head;
    int upgrades = 0;
    std::atomic<uint64_t> picture_reads{0};  // downloads started of files in the picture tree

    int take_handle(int conn) {
        std::lock_guard<std::mutex> g(mtx);
        ConnState &c = conns[conn];
        for (int h = 0; h < kHandles; ++h)
            if (!c.handle_used[h]) {
                c.handle_used[h] = true;
                return h;
            }
        return -1;
    }
    // Frees handle h; its download, if any, is handed to the caller to halt
    // without the lock.
    std::unique_ptr<Download> free_handle(int conn, int h) {
        if (h < 0 || h >= kHandles) return nullptr;
        std::lock_guard<std::mutex> g(mtx);
        ConnState &c = conns[conn];
        c.handle_used[h] = false;
        auto it = c.downloads.find(h);
        if (it == c.downloads.end()) return nullptr;
        std::unique_ptr<Download> d = std::move(it->second);
        c.downloads.erase(it);
        return d;
    }
    FileFaults current_faults() {
        std::lock_guard<std::mutex> g(mtx);
        return faults;
    }
};

namespace {

FileStore &store_of(const Device &d) { return *module_states(d).files; }

std::string text_field(const uint8_t *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

std::optional<fs::path> resolve(const fs::path &root, const std::string &device_path) {
    if (device_path.empty()) return std::nullopt;
    fs::path out = root;
    for (const fs::path &part : fs::path(device_path).relative_path()) {
        const std::string s = part.string();
        if (s == "..") return std::nullopt;
        if (s.empty() || s == ".") continue;
        out /= part;
    }
    if (out == root) return std::nullopt;
    return out;
}

int64_t regular_file_size(const fs::path &p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return -1;
    const auto n = fs::file_size(p, ec);
    return ec ? -1 : int64_t(n);
}

int32_t field_i32(const Request &r, size_t off) {
    return r.payload.size() >= off + 4 ? wire::get_i32(r.payload.data() + off) : 0;
}

void put_words(uint8_t *p, std::initializer_list<int32_t> words) {
    for (int32_t w : words) {
        wire::put_u32(p, uint32_t(w));
        p += 4;
    }
}

void answer_now(Session &s, const Request &r, const std::vector<uint8_t> &a) {
    s.send_packet(PACKET_TYPE_COMMAND, r.command + 1, a.data(), a.size());
}

// One block as the device sends it: where its bytes come from and what its head says.
struct BlockPlan {
    int64_t from = 0;  // byte position in the sent range
    size_t len = 0;
    int32_t no = 0;
    int32_t count = 0;
    bool last = false;
};

// The blocks of `bytes` bytes in sending order, with the lie the faults ask for.
std::vector<BlockPlan> plan_blocks(int64_t bytes, BlockLie lie) {
    std::vector<BlockPlan> plan;
    const int64_t first = lie == BlockLie::oversize ? int64_t(kBlock) + 1 : int64_t(kBlock);
    for (int64_t from = 0; from < bytes;) {
        const int64_t step = plan.empty() ? first : int64_t(kBlock);
        const size_t n = size_t(std::min(bytes - from, step));
        plan.push_back({from, n, int32_t(plan.size()), 0, false});
        from += int64_t(n);
    }
    if (plan.empty()) return plan;
    plan.back().last = true;
    const int32_t count = lie == BlockLie::zero_count ? 0 : int32_t(plan.size());
    for (BlockPlan &b : plan) {
        b.count = count;
        if (lie == BlockLie::first_not_zero) ++b.no;
    }
    if (lie == BlockLie::out_of_order && plan.size() >= 2) {
        const size_t i = plan.size() >= 3 ? 1 : 0;
        std::swap(plan[i], plan[i + 1]);
    }
    if (lie == BlockLie::repeated) plan.insert(plan.begin() + 1, plan.front());
    return plan;
}

// Sends one file's bytes from offset as blocks.  false when the connection
// went (or was made to go) away, the device fell silent or the download was stopped.
struct BlockSender {
    Session &s;
    FileFaults faults;
    StopSignal &stop;
    int64_t sent_total = 0;
    std::vector<uint8_t> buf{};  // the copying path's block, one for every file of the download

    // false when the download was stopped during the pause.
    bool pause_and_count(size_t n) {
        if (faults.block_delay_ms > 0 && stop.wait_for(std::chrono::milliseconds(faults.block_delay_ms))) return false;
        sent_total += int64_t(n);
        return true;
    }
    bool cut_now() {
        if (faults.close_after_bytes >= 0 && sent_total >= faults.close_after_bytes) {
            s.device().drop_connections();
            return true;
        }
        return false;
    }
    // A stalled device keeps its connection (and heartbeats) but sends no more blocks.
    bool stalled() const { return faults.stall_after_bytes >= 0 && sent_total >= faults.stall_after_bytes; }

    // head: the block head without data; the sender fills block count, block
    // number, data length and last (words 1 to 4).
    bool send_file(FILE *fp, int64_t bytes, uint32_t kind, std::vector<uint8_t> head) {
        const long base = std::ftell(fp);
        if (base < 0) return false;
        for (const BlockPlan &b : plan_blocks(bytes, faults.block_lie)) {
            if (stalled() || stop.raised()) return false;
            wire::put_u32(head.data() + 4, uint32_t(b.count));
            wire::put_u32(head.data() + 8, uint32_t(b.no));
            wire::put_u32(head.data() + 12, uint32_t(b.len));
            wire::put_u32(head.data() + 16, b.last ? 1u : 0u);
            if (!pause_and_count(b.len)) return false;
            if (!s.open() || !s.send_file_packet(PACKET_TYPE_FILE, kind, head.data(), head.size(), ::fileno(fp),
                                                 int64_t(base) + int64_t(b.from), b.len, buf))
                return false;
            if (cut_now()) return false;
        }
        return true;
    }
};

// Runs blocks (a download's sending, given its stop) on a thread of its own,
// kept under handle h of the session until the handle's stop or the session's
// end.  Without a thread to spare the blocks go out on the caller's thread.
template <class Blocks>
void run_download(FileStore &st, Session &s, int h, Blocks blocks) {
    auto d = std::make_unique<Download>();
    auto job = std::make_shared<Blocks>(std::move(blocks));
    StopSignal &stop = d->stop;
    try {
        d->thread = std::thread([job, &stop, h] {
            char name[16];
            std::snprintf(name, sizeof name, "devsim-dl%d", h);
            pthread_setname_np(pthread_self(), name);
            (*job)(stop);
        });
    } catch (const std::system_error &) {
        (*job)(stop);
        return;
    }
    std::lock_guard<std::mutex> g(st.mtx);
    st.conns[s.id()].downloads[h] = std::move(d);
}

// ---------------------------------------------------------------------------

Answer file_info(FileStore &st, const Request &r) {
    if (r.payload.size() < sizeof(FILE_INFO_REQ_ST)) return answer_code(kFailed);
    const auto p = resolve(st.root, text_field(r.payload.data(), sizeof(FILE_INFO_REQ_ST::path)));
    if (!p) return answer_code(kFailed);
    const int64_t size = regular_file_size(*p);
    if (size < 0) return answer_code(kNoFile);
    std::vector<uint8_t> a(sizeof(FILE_INFO_ST), 0);
    put_words(a.data(), {kOk, int32_t(size)});
    return a;
}

Answer start_read(FileStore &st, Session &s, const Request &r) {
    if (r.payload.size() < sizeof(FILE_TRANSFER_REQ_ST)) return answer_code(kFailed);
    const auto p = resolve(st.root, text_field(r.payload.data() + offsetof(FILE_TRANSFER_REQ_ST, dev_path), 256));
    if (!p) return answer_code(kFailed);
    const int64_t size = regular_file_size(*p);
    if (size < 0) return answer_code(kNoFile);
    const fs::path pictures = st.root / fs::path(kHttpPictureDevicePrefix).relative_path() / "data";
    if (p->lexically_relative(pictures).native().rfind("..", 0) != 0) ++st.picture_reads;
    const int64_t offset = field_i32(r, offsetof(FILE_TRANSFER_REQ_ST, offset));
    // Nothing to send would leave the client waiting for a last block forever.
    if (offset < 0 || offset >= size) return answer_code(kOutOfRange);
    FilePtr fp(std::fopen(p->c_str(), "rb"));
    if (!fp || std::fseek(fp.get(), long(offset), SEEK_SET) != 0) return answer_code(kNoFile);
    const int h = st.take_handle(s.id());
    if (h < 0) return answer_code(kLimit);

    answer_now(s, r, answer_words({kOk, h}));
    const FileFaults faults = st.current_faults();
    const int wire_handle = faults.foreign_handle ? (h == kHandles - 1 ? h - 1 : kHandles - 1) : h;
    run_download(st, s, h, [&s, faults, wire_handle, bytes = size - offset, fp = std::move(fp)](StopSignal &stop) {
        BlockSender sender{s, faults, stop};
        std::vector<uint8_t> head(kSingleHead, 0);
        wire::put_u32(head.data(), uint32_t(wire_handle));
        sender.send_file(fp.get(), bytes, kSingleBlock, std::move(head));
    });
    return std::nullopt;  // answered above
}

// Answered once the download's sender has stopped, after at most the block
// it was writing.
Answer stop_handle(FileStore &st, Session &s, const Request &r) {
    if (auto d = st.free_handle(s.id(), field_i32(r, 0))) d->halt();
    return answer_code(kOk);
}

// The session has gone: its downloads are halted, its upload file closed.
void session_ended(FileStore &st, Session &s) {
    ConnState gone;
    {
        std::lock_guard<std::mutex> g(st.mtx);
        auto it = st.conns.find(s.id());
        if (it == st.conns.end()) return;
        gone = std::move(it->second);
        st.conns.erase(it);
    }
    gone.downloads.clear();  // joins the senders, without the lock
}

Answer start_write(FileStore &st, Session &s, const Request &r) {
    if (r.payload.size() < sizeof(FILE_TRANSFER_REQ_ST)) return answer_code(kFailed);
    const FileFaults faults = st.current_faults();
    if (faults.upload_answer == UploadAnswer::refuse) return answer_code(kCannotWrite);
    const auto p = resolve(st.root, text_field(r.payload.data() + offsetof(FILE_TRANSFER_REQ_ST, dev_path), 256));
    if (!p) return answer_code(kFailed);
    const int64_t offset = field_i32(r, offsetof(FILE_TRANSFER_REQ_ST, offset));
    if (offset < 0) return answer_code(kOutOfRange);
    {
        std::lock_guard<std::mutex> g(st.mtx);
        if (st.conns[s.id()].upload) return answer_code(-10);  // a write file is already open
    }
    std::error_code ec;
    fs::create_directories(p->parent_path(), ec);
    // A resumed upload keeps the head already on the device.
    FilePtr fp(offset > 0 ? std::fopen(p->c_str(), "r+b") : nullptr);
    if (!fp) fp.reset(std::fopen(p->c_str(), "wb"));
    // Unbuffered: each block reaches the file in one write.
    if (fp) std::setvbuf(fp.get(), nullptr, _IONBF, 0);
    if (!fp || std::fseek(fp.get(), long(offset), SEEK_SET) != 0) return answer_code(kCannotWrite);
    auto up = std::make_unique<Upload>();
    up->fp = std::move(fp);
    up->path = *p;
    up->offset = offset;
    if (faults.upload_answer == UploadAnswer::after_last_block) up->answer_due = r.command + 1;
    {
        std::lock_guard<std::mutex> g(st.mtx);
        st.complete.erase(*p);
        st.conns[s.id()].upload = std::move(up);
    }
    if (faults.upload_answer == UploadAnswer::after_last_block) return std::nullopt;  // upload_block answers
    if (faults.upload_answer == UploadAnswer::late)
        std::this_thread::sleep_for(std::chrono::milliseconds(faults.upload_answer_delay_ms));
    return answer_code(kOk);
}

Answer stop_write(FileStore &st, Session &s, const Request &) {
    std::lock_guard<std::mutex> g(st.mtx);
    st.conns[s.id()].upload.reset();
    return answer_code(kOk);
}

// One upload block (file packet, command 2).
void upload_block(FileStore &st, Session &s, const Request &r) {
    if (r.command != kSingleBlock || r.payload.size() < kSingleHead) return;
    const uint8_t *p = r.payload.data();
    const int32_t block_no = wire::get_i32(p + 8);
    const int32_t len = wire::get_i32(p + 12);
    const int32_t last = wire::get_i32(p + 16);
    std::optional<uint32_t> answer;  // a held-back start answer, sent once the lock is released
    int32_t code = kOk;
    if (const int pause = st.current_faults().upload_block_delay_ms; pause > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    {
        std::lock_guard<std::mutex> g(st.mtx);
        ConnState &c = st.conns[s.id()];
        Upload *up = c.upload.get();
        if (!up || !up->fp) return;  // nobody asked for this upload
        const bool sane = len >= 0 && size_t(len) <= r.payload.size() - kSingleHead && block_no == up->next_block;
        if (!sane || std::fwrite(p + kSingleHead, 1, size_t(len), up->fp.get()) != size_t(len)) {
            up->fp.reset();  // the upload stays incomplete
            code = kCannotWrite;
            std::swap(answer, up->answer_due);
        } else {
            up->received += len;
            ++up->next_block;
            if (last == 1) {
                std::fflush(up->fp.get());
                std::error_code ec;
                up->fp.reset();
                fs::resize_file(up->path, uintmax_t(up->offset + up->received), ec);
                if (!ec) st.complete.insert(up->path);
                std::swap(answer, up->answer_due);
            }
        }
    }
    if (answer) {
        const auto a = answer_code(code);
        s.send_packet(PACKET_TYPE_COMMAND, *answer, a.data(), a.size());
    }
}

Answer start_mult(FileStore &st, Session &s, const Request &r) {
    const int32_t count = field_i32(r, 0);
    const int32_t request_id = field_i32(r, 4);
    if (count < 1 || r.payload.size() < sizeof(MULT_FILES_REQ_ST) + size_t(count) * kEntry) return answer_code(kFailed);
    std::vector<fs::path> paths;
    std::vector<int64_t> sizes;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t *e = r.payload.data() + sizeof(MULT_FILES_REQ_ST) + size_t(i) * kEntry;
        const auto p = resolve(st.root, text_field(e + kEntryPathOff, 256));
        if (!p) return answer_code(kFailed);
        const int64_t size = regular_file_size(*p);
        if (size < 0) return answer_code(kNoFile);
        if (size == 0) return answer_code(kOutOfRange);  // an empty block is not a block
        paths.push_back(*p);
        sizes.push_back(size);
    }
    const int h = st.take_handle(s.id());
    if (h < 0) return answer_code(kLimit);

    answer_now(s, r, answer_words({kOk, h}));
    const FileFaults faults = st.current_faults();
    const int32_t wire_id = faults.stale_request_id ? request_id - 1 : request_id;
    auto blocks = [&s, faults, h, wire_id, paths = std::move(paths), sizes = std::move(sizes)](StopSignal &stop) {
        BlockSender sender{s, faults, stop};
        for (size_t i = 0; i < paths.size(); ++i) {
            if (i < 32 && (faults.mult_skip_mask >> i & 1u)) continue;
            FilePtr fp(std::fopen(paths[i].c_str(), "rb"));
            if (!fp) break;
            std::vector<uint8_t> head(kMultHead, 0);
            put_words(head.data(), {h, 0, 0, 0, 0, int32_t(i), wire_id});
            if (!sender.send_file(fp.get(), sizes[i], kMultBlock, std::move(head))) break;
        }
    };
    run_download(st, s, h, std::move(blocks));
    return std::nullopt;  // answered above
}

// ---------------------------------------------------------------------------
// Upgrade and configuration

std::vector<uint8_t> upgrade_dir_answer() {
    UPGRADE_PREPARE_ST a{};
    std::snprintf(a.upload_dir, sizeof a.upload_dir, "%s", kUpgradeDir);
    return answer_record(kOk, a.upload_dir, sizeof a.upload_dir);
}

Answer prepare(FileStore &st, const Request &r, bool with_file) {
    std::lock_guard<std::mutex> g(st.mtx);
    st.upgrade_size = -1;
    st.upgrade_head.clear();
    if (with_file) {
        st.upgrade_size = field_i32(r, 0);
        if (st.upgrade_size <= 0) return answer_code(kUpgradeBad);
        const size_t have = r.payload.size() > 4 ? std::min(r.payload.size() - 4, kUpgradeHead) : 0;
        st.upgrade_head.assign(r.payload.begin() + 4, r.payload.begin() + 4 + long(have));
    }
    if (const auto dir = resolve(st.root, kUpgradeDir)) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        st.complete.erase(*dir / kUpgradeName);
    }
    return upgrade_dir_answer();
}

// The named file must be the upgrade file, uploaded to its end, of the size
// and head the prepare announced.
Answer update_soft(FileStore &st, const Request &r) {
    const auto p = resolve(st.root, text_field(r.payload.data(), std::min<size_t>(r.payload.size(), 256)));
    std::lock_guard<std::mutex> g(st.mtx);
    if (!p || p->filename() != kUpgradeName || !st.complete.count(*p)) return answer_code(kUpgradeBad);
    const int64_t size = regular_file_size(*p);
    if (size <= 0 || (st.upgrade_size >= 0 && size != st.upgrade_size)) return answer_code(kUpgradeBad);
    if (!st.upgrade_head.empty()) {
        std::vector<uint8_t> head(st.upgrade_head.size());
        FilePtr fp(std::fopen(p->c_str(), "rb"));
        const size_t want = std::min<size_t>(head.size(), size_t(size));
        if (!fp || std::fread(head.data(), 1, want, fp.get()) != want ||
            std::memcmp(head.data(), st.upgrade_head.data(), want) != 0)
            return answer_code(kUpgradeBad);
    }
    ++st.upgrades;
    st.complete.erase(*p);
    return answer_code(kOk);
}

Answer import_config(FileStore &st) {
    if (const auto dir = resolve(st.root, kConfigDir)) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
    }
    uint8_t rest[256] = {};
    std::snprintf(reinterpret_cast<char *>(rest), sizeof rest, "%s", kConfigDir);
    return answer_record(kOk, rest, sizeof rest);
}

Answer export_config(FileStore &st) {
    const auto p = resolve(st.root, kConfigExport);
    if (!p) return answer_code(kFailed);
    std::error_code ec;
    fs::create_directories(p->parent_path(), ec);
    FilePtr fp(std::fopen(p->c_str(), "wb"));
    if (!fp || std::fputs(kExportText, fp.get()) < 0) return answer_code(-7);
    uint8_t rest[768] = {};
    std::snprintf(reinterpret_cast<char *>(rest), sizeof rest, "%s", kConfigExport);
    return answer_record(kOk, rest, sizeof rest);
}

}  // namespace

std::shared_ptr<FileStore> install_files(Device &d) {
    auto st = std::make_shared<FileStore>();
    st->root = d.file_root();
    d.on_command(19, [st](Session &, const Request &r) { return file_info(*st, r); });
    d.on_command(21, [st](Session &s, const Request &r) { return start_read(*st, s, r); });
    d.on_command(23, [st](Session &s, const Request &r) { return stop_handle(*st, s, r); });
    d.on_command(25, [st](Session &s, const Request &r) { return start_write(*st, s, r); });
    d.on_command(27, [st](Session &s, const Request &r) { return stop_write(*st, s, r); });
    d.on_command(300, [st](Session &s, const Request &r) { return start_mult(*st, s, r); });
    d.on_command(302, [st](Session &s, const Request &r) { return stop_handle(*st, s, r); });
    d.on_command(57, [st](Session &, const Request &r) { return prepare(*st, r, false); });
    d.on_command(700, [st](Session &, const Request &r) { return prepare(*st, r, true); });
    d.on_command(59, [st](Session &, const Request &r) { return update_soft(*st, r); });
    d.on_command(41, [st](Session &, const Request &) { return import_config(*st); });
    d.on_command(43, [](Session &, const Request &) { return Answer(answer_code(kOk)); });
    d.on_command(45, [st](Session &, const Request &) { return export_config(*st); });
    d.on_command(47, [](Session &, const Request &) { return Answer(answer_code(kOk)); });
    d.on_packet(PACKET_TYPE_FILE, [st](Session &s, const Request &r) { upload_block(*st, s, r); });
    d.on_session_end([st](Session &s) { session_ended(*st, s); });
    return st;
}

void set_file_faults(Device &d, const FileFaults &f) {
    FileStore &st = store_of(d);
    std::lock_guard<std::mutex> g(st.mtx);
    st.faults = f;
}

bool apply_file_fault(FileFaults &f, const std::string &text) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    int64_t n = 0;
    if (eq != std::string::npos) {
        char *end = nullptr;
        const std::string v = text.substr(eq + 1);
        errno = 0;
        n = std::strtoll(v.c_str(), &end, 0);
        if (v.empty() || *end != '\0' || errno != 0 || n < 0 || n > INT32_MAX) return false;
    }
    const bool valued = eq != std::string::npos;
    struct Flag {
        const char *name;
        BlockLie lie;
    };
    static const Flag lies[] = {{"out-of-order", BlockLie::out_of_order},
                                {"repeated", BlockLie::repeated},
                                {"zero-count", BlockLie::zero_count},
                                {"first-not-zero", BlockLie::first_not_zero},
                                {"oversize-block", BlockLie::oversize}};
    for (const Flag &l : lies)
        if (name == l.name && !valued) {
            f.block_lie = l.lie;
            return true;
        }
    if (valued) {
        if (name == "stall-after")
            f.stall_after_bytes = n;
        else if (name == "close-after")
            f.close_after_bytes = n;
        else if (name == "block-delay")
            f.block_delay_ms = int(n);
        else if (name == "upload-block-delay")
            f.upload_block_delay_ms = int(n);
        else if (name == "skip-files")
            f.mult_skip_mask = uint32_t(n);
        else if (name == "upload-answer-late") {
            f.upload_answer = UploadAnswer::late;
            f.upload_answer_delay_ms = int(n);
        } else
            return false;
        return true;
    }
    if (name == "foreign-handle")
        f.foreign_handle = true;
    else if (name == "stale-request-id")
        f.stale_request_id = true;
    else if (name == "upload-answer-after-last")
        f.upload_answer = UploadAnswer::after_last_block;
    else if (name == "upload-refuse")
        f.upload_answer = UploadAnswer::refuse;
    else
        return false;
    return true;
}

std::optional<std::filesystem::path> store_path(const Device &d, const std::string &device_path) {
    return resolve(d.file_root(), device_path);
}

int upgrades_installed(const Device &d) {
    FileStore &st = store_of(d);
    std::lock_guard<std::mutex> g(st.mtx);
    return st.upgrades;
}

uint64_t picture_reads(const Device &d) { return store_of(d).picture_reads.load(); }

}  // namespace devsim

// One end of a session: the socket's reader (the reader thread, or a thread
// waiting in read(), see p2p_service.h) sorts incoming frames into the
// three channel buffers, and a writer thread for what the socket did not take
// at once, so that a write never waits for the network.
#include <pthread.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "p2p_io.h"
#include "p2p_service.h"
#include "ppcs_api.h"

namespace p2p_service {

namespace {
constexpr size_t kSpareBlocks = 32;   // received-data blocks kept for reuse
constexpr size_t kSmallFrame = 4096;  // frames up to this size are read with the bytes around them
constexpr size_t kLookAhead = 4096;   // extra bytes a recv asks for beyond what it needs
constexpr size_t kStage = kSmallFrame + kFrameHead + kLookAhead;
constexpr size_t kRoundFrames = 256;  // frames gathered in one sendmsg
}  // namespace

Link::Link(int fd) : fd_(fd) {}

Link::~Link() { close(); }

bool Link::start() {
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    dx_.stage.reset(new uint8_t[kStage]);
    try {
        if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category());
        reader_ = std::thread([this] { reader(); });
        writer_ = std::thread([this] { writer(); });
    } catch (const std::system_error &) {
        close();
        return false;
    }
    return true;
}

void Link::end(int why) {
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (state_ != 0) return;
        state_ = why;
    }
    for (auto &cv : readable_) cv.notify_all();
    any_readable_.notify_all();
    room_.notify_all();
    queued_.notify_all();
    sent_.notify_all();
    lead_free_.notify_all();
    reader_due_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);  // wakes the thread blocked in poll, recv or send
}

void Link::close() {
    end(ERROR_PPCS_SESSION_CLOSED_CALLED);
    std::call_once(joined_, [this] {
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
        {
            // A reading thread may still lead: it leaves on the shutdown.
            std::unique_lock<std::mutex> lk(mtx_);
            lead_free_.wait(lk, [&] { return lead_ != Lead::caller; });
            if (wake_fd_ >= 0) io::close_fd(wake_fd_);
            wake_fd_ = -1;
        }
        // A writing thread may still be in its send: it holds send_mtx_.
        std::lock_guard<std::mutex> g(send_mtx_);
        io::close_fd(fd_);
    });
}

int Link::state() const {
    std::lock_guard<std::mutex> g(mtx_);
    return state_;
}

Link::Block Link::take_block(size_t need) {
    if (!spare_.empty() && spare_.back().cap >= need) {
        Block b = std::move(spare_.back());
        spare_.pop_back();
        b.len = b.head = 0;
        return b;
    }
    Block b;
    b.cap = std::max<size_t>(need, kMaxFrame);
    b.bytes.reset(new uint8_t[b.cap]);  // not zeroed: every byte is written before it is read
    return b;
}

void Link::recycle(Block &&b) {
    if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(b));
}

void Link::wake_leader() {
    if (!lead_idle_ || wake_fd_ < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t r = ::write(wake_fd_, &one, sizeof one);
}

bool Link::yield_due() const { return !need_patient_ && newest_ > lead_seq_; }

void Link::release_lead() {
    // One successor only, woken once: the newest waiter (when it asked, or
    // when the lead falls free), else the reader thread.
    if (state_ == 0 && !need_patient_ && newest_ && ch_[newest_ch_].readers) {
        lead_ = Lead::handed;
        handed_to_ = newest_;
        readable_[newest_ch_].notify_all();
        return;
    }
    lead_ = Lead::none;
    lead_free_.notify_all();
    if (need_patient_) reader_due_.notify_all();  // a frame waits for room: only the reader thread waits for it
}

int Link::wait_socket(int timeout_ms, bool reader) {
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (state_ != 0) return -1;
        if (yield_due()) return 0;
        lead_idle_ = true;
    }
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int r = ::poll(p, 2, timeout_ms);
    if (r > 0 && (p[1].revents & POLLIN)) {
        uint64_t v;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &v, sizeof v);
    }
    std::lock_guard<std::mutex> g(mtx_);
    lead_idle_ = false;
    if (!reader) caller_waited_ = std::chrono::steady_clock::now();
    return state_ != 0 ? -1 : 0;
}

int Link::lead_step(int timeout_ms, bool patient) {
    Demux &d = dx_;
    auto failed = [&](ssize_t r) {
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
        end(ERROR_PPCS_SESSION_CLOSED_REMOTE);
        return true;
    };
    // With a sink only the reader thread leads, and nobody asks it for the
    // lead: it waits in the recv itself, which the shutdown in end() ends.
    const bool in_recv = patient && sinking_.load(std::memory_order_relaxed);
    const int flags = in_recv ? 0 : MSG_DONTWAIT;
    auto await = [&](ssize_t r) {
        if (failed(r)) return -1;
        return in_recv ? 1 : wait_socket(timeout_ms, patient);
    };
    auto hand_on = [&](int channel, const uint8_t *data, size_t n, Block *block) {
        std::lock_guard<std::mutex> g(sink_mtx_);
        const Given r = deliver(channel, data, n, block, patient);
        return r == Given::done ? 1 : r == Given::full ? -2 : -1;
    };
    if (d.big_ch >= 0) {  // a large frame: its data straight into the channel's block
        if (d.big_have < d.big_need) {
            const ssize_t r = ::recv(fd_, d.big.bytes.get() + d.big_have, d.big_need - d.big_have, flags);
            if (r > 0) {
                d.big_have += size_t(r);
                return 1;
            }
            return await(r);
        }
        d.big.len = d.big_need;
        const int r = hand_on(d.big_ch, d.big.bytes.get(), d.big_need, &d.big);
        if (r == 1) d.big_ch = -1;
        return r;
    }
    const size_t have = d.len - d.pos;
    if (have >= kFrameHead) {
        const auto f = decode_frame_head(d.stage.get() + d.pos);
        if (!f) {
            end(ERROR_PPCS_SESSION_CLOSED_TIMEOUT);  // a broken stream: nothing after it can be trusted
            return -1;
        }
        const int channel = f->first;
        const size_t n = f->second;
        if (n == 0) {
            d.pos += kFrameHead;
            return 1;
        }
        if (n <= kSmallFrame && have >= kFrameHead + n) {
            const int r = hand_on(channel, d.stage.get() + d.pos + kFrameHead, n, nullptr);
            if (r == 1) d.pos += kFrameHead + n;
            return r;
        }
        if (n > kSmallFrame) {
            // What the last recv brought is copied, the rest read in place.
            {
                std::lock_guard<std::mutex> g(mtx_);
                d.big = take_block(n);
            }
            const size_t take = std::min(n, have - kFrameHead);
            std::memcpy(d.big.bytes.get(), d.stage.get() + d.pos + kFrameHead, take);
            d.pos += kFrameHead + take;
            d.big_ch = channel;
            d.big_need = n;
            d.big_have = take;
            return 1;
        }
    }
    if (d.pos) {
        std::memmove(d.stage.get(), d.stage.get() + d.pos, d.len - d.pos);
        d.len -= d.pos;
        d.pos = 0;
    }
    const ssize_t r = ::recv(fd_, d.stage.get() + d.len, kStage - d.len, flags);
    if (r > 0) {
        d.len += size_t(r);
        return 1;
    }
    return await(r);
}

// Leads whenever no read() waits for bytes and none waited for the peer for
// kLinger, steps aside as soon as one waits and the socket is quiet.  It leads
// at once for a sink, or for a frame a reading leader left for a full channel.
void Link::reader() {
    pthread_setname_np(pthread_self(), "p2p-link-rx");
    std::unique_lock<std::mutex> lk(mtx_);
    while (state_ == 0) {
        if (lead_ != Lead::none) {
            lead_free_.wait(lk);
            continue;
        }
        if (!sinking_ && !need_patient_) {
            const auto due = caller_waited_ + kLinger;
            if (std::chrono::steady_clock::now() < due) {
                reader_due_.wait_until(lk, due);
                continue;
            }
        }
        lead_ = Lead::reader;
        lead_seq_ = wait_seq_;
        lk.unlock();
        for (;;) {
            const int r = lead_step(-1, true);
            if (r == 1) continue;
            lk.lock();
            if (r < 0 || state_ != 0 || yield_due()) break;
            lk.unlock();
        }
        release_lead();
    }
    if (lead_ == Lead::reader) lead_ = Lead::none;  // a reading leader leaves by itself
    lead_free_.notify_all();
}

Link::Given Link::deliver(int channel, const uint8_t *data, size_t n, Block *block, bool patient) {
    if (sink_) {
        if (!patient) {  // the sink runs on the reader thread only
            std::lock_guard<std::mutex> g(mtx_);
            need_patient_ = true;
            return Given::full;
        }
        if (!sink_(channel, data, n)) {
            end(ERROR_PPCS_SESSION_CLOSED_CALLED);
            return Given::ended;
        }
        if (block) {
            std::lock_guard<std::mutex> g(mtx_);
            recycle(std::move(*block));
        }
        return Given::done;
    }
    std::unique_lock<std::mutex> lk(mtx_);
    Channel &c = ch_[channel];
    if (!patient && state_ == 0 && c.waiting >= kReadCap) {
        need_patient_ = true;  // the reader thread waits for room, not a reading thread
        return Given::full;
    }
    room_.wait(lk, [&] { return state_ != 0 || c.waiting < kReadCap; });
    if (state_ != 0) return Given::ended;
    if (patient) need_patient_ = false;
    if (block) {
        c.blocks.push_back(std::move(*block));
    } else {
        if (c.blocks.empty() || c.blocks.back().cap - c.blocks.back().len < n) c.blocks.push_back(take_block(n));
        Block &b = c.blocks.back();
        std::memcpy(b.bytes.get() + b.len, data, n);
        b.len += n;
    }
    c.waiting += n;
    lk.unlock();
    readable_[channel].notify_all();
    any_readable_.notify_all();
    return Given::done;
}

void Link::set_sink(Sink sink) {
    std::lock_guard<std::mutex> g(sink_mtx_);
    if (sink_ || !sink) return;
    std::deque<Block> waiting[kChannels];
    {
        std::lock_guard<std::mutex> m(mtx_);
        for (int c = 0; c < kChannels; ++c) {
            waiting[c].swap(ch_[c].blocks);
            ch_[c].waiting = 0;
        }
        sinking_ = true;
    }
    room_.notify_all();
    reader_due_.notify_all();
    for (int c = 0; c < kChannels; ++c)
        for (const Block &b : waiting[c])
            if (b.len > b.head && !sink(c, b.bytes.get() + b.head, b.len - b.head)) {
                end(ERROR_PPCS_SESSION_CLOSED_CALLED);
                return;
            }
    sink_ = std::move(sink);
}

void Link::writer() {
    pthread_setname_np(pthread_self(), "p2p-link-tx");
    std::deque<Out> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(mtx_);
            queued_.wait(lk, [&] { return state_ != 0 || !queue_.empty(); });
            if (state_ != 0) return;
        }
        std::lock_guard<std::mutex> sending(send_mtx_);
        {
            std::lock_guard<std::mutex> g(mtx_);
            if (state_ != 0) return;
            batch.swap(queue_);
        }
        for (Out &o : batch) {
            if (!io::write_all(fd_, o.bytes.data(), o.bytes.size())) {
                end(ERROR_PPCS_SESSION_CLOSED_REMOTE);
                return;
            }
            std::lock_guard<std::mutex> g(mtx_);
            ch_[o.channel].pending -= o.data_len;
        }
        batch.clear();
        sent_.notify_all();
    }
}

int Link::check_buffer(int channel, unsigned *write_size, unsigned *read_size) {
    if (channel < 0 || channel >= kChannels) return ERROR_PPCS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(mtx_);
    if (state_ != 0) return state_;
    const Channel &c = ch_[channel];
    if (write_size) *write_size = unsigned(c.pending);
    if (read_size) *read_size = unsigned(c.waiting);
    return 0;
}

int Link::read(int channel, void *data, int *size, unsigned timeout_ms) {
    if (channel < 0 || channel >= kChannels || !size || *size < 0 || (!data && *size))
        return ERROR_PPCS_INVALID_PARAMETER;
    const size_t want = size_t(*size);
    auto *dst = static_cast<uint8_t *>(data);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> lk(mtx_);
    Channel &c = ch_[channel];
    uint64_t me = 0;       // this wait's number while it waits
    bool yielded = false;  // this read gave the lead to a newer waiter
    auto stop_waiting = [&] {
        if (!me) return;
        --c.readers;
        --readers_;
        if (newest_ == me) newest_ = 0;
        if (lead_ == Lead::handed && handed_to_ == me) release_lead();
        me = 0;
    };
    for (;;) {
        if (state_ != 0 || c.waiting >= want) break;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const bool mine = lead_ == Lead::none || (lead_ == Lead::handed && handed_to_ == me && me);
        if (mine && !sinking_ && !need_patient_) {
            lead_ = Lead::caller;
            lead_seq_ = wait_seq_;
            stop_waiting();
            bool asked = false;
            for (;;) {
                lk.unlock();
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                const int r = lead_step(int(std::max<int64_t>(left.count(), 0)), false);
                lk.lock();
                if (r < 0 || state_ != 0 || c.waiting >= want || std::chrono::steady_clock::now() >= deadline) break;
                if (r == 0 && yield_due()) {
                    asked = true;
                    break;
                }
            }
            release_lead();
            // Stepped aside for a newer waiter: this one follows from here on.
            yielded = yielded || asked;
            if (!asked) continue;
        }
        if (!me) {
            me = ++wait_seq_;
            ++c.readers;
            ++readers_;
            if (!yielded) {  // a waiter that stepped aside never asks for the lead back
                newest_ = me;
                newest_ch_ = channel;
                wake_leader();
            }
        }
        readable_[channel].wait_until(lk, deadline);
    }
    stop_waiting();
    const size_t n = std::min(want, c.waiting);
    for (size_t done = 0; done < n;) {
        Block &b = c.blocks.front();
        const size_t take = std::min(n - done, b.len - b.head);
        std::memcpy(dst + done, b.bytes.get() + b.head, take);
        b.head += take;
        done += take;
        if (b.head == b.len) {
            recycle(std::move(b));
            c.blocks.pop_front();
        }
    }
    c.waiting -= n;
    const int st = state_;
    lk.unlock();
    if (n) room_.notify_all();  // the reader may wait for room
    *size = int(n);
    if (n == want) return 0;
    if (n == 0 && st != 0) return st;
    return ERROR_PPCS_TIME_OUT;
}

// The frames of one write form the byte stream head, data, head, data, ...
// with at most kMaxFrame data bytes per frame.  The writing thread sends as
// much of it as the socket takes without waiting; the rest goes to the queue.
int Link::write(int channel, const void *data, int size) {
    if (channel < 0 || channel >= kChannels || size < 0 || (!data && size)) return ERROR_PPCS_INVALID_PARAMETER;
    const auto *p = static_cast<const uint8_t *>(data);
    const size_t total = size_t(size);
    size_t sent_data = 0;  // data bytes of whole frames sent
    size_t cut = 0;        // bytes sent of the first frame not sent whole
    std::unique_lock<std::mutex> sending(send_mtx_, std::try_to_lock);
    bool direct = false;
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (state_ != 0) return state_;
        if (total == 0) return 0;
        // Bytes queued before this write go first: only the writer thread sends them.
        direct = sending.owns_lock() && queue_.empty();
    }
    if (direct) {
        uint8_t heads[kRoundFrames][kFrameHead];
        struct iovec iov[2 * kRoundFrames];
        while (sent_data < total) {
            size_t frames = 0, round_bytes = 0;
            for (size_t off = sent_data; off < total && frames < kRoundFrames; ++frames) {
                const uint32_t n = uint32_t(std::min<size_t>(kMaxFrame, total - off));
                encode_frame_head(uint8_t(channel), n, heads[frames]);
                iov[2 * frames] = {heads[frames], kFrameHead};
                iov[2 * frames + 1] = {const_cast<uint8_t *>(p + off), n};
                off += n;
                round_bytes += kFrameHead + n;
            }
            struct msghdr m {};
            m.msg_iov = iov;
            m.msg_iovlen = 2 * frames;
            ssize_t r;
            do r = ::sendmsg(fd_, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
            while (r < 0 && errno == EINTR);
            if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                end(ERROR_PPCS_SESSION_CLOSED_REMOTE);
                return state();
            }
            size_t left = r > 0 ? size_t(r) : 0;
            // Whole frames of this round that went out.
            while (left && sent_data < total) {
                const size_t n = std::min<size_t>(kMaxFrame, total - sent_data);
                if (left < kFrameHead + n) break;
                left -= kFrameHead + n;
                sent_data += n;
            }
            cut = left;
            if (size_t(r > 0 ? r : 0) < round_bytes) break;  // the socket is full
        }
        if (sent_data == total) return size;
    }
    // The rest, frame by frame, for the writer thread.
    std::deque<Out> rest;
    size_t queued_data = 0;
    for (size_t off = sent_data; off < total;) {
        const uint32_t n = uint32_t(std::min<size_t>(kMaxFrame, total - off));
        Out o{uint8_t(channel), std::vector<uint8_t>(kFrameHead + n), n};
        encode_frame_head(uint8_t(channel), n, o.bytes.data());
        std::memcpy(o.bytes.data() + kFrameHead, p + off, n);
        if (cut) {  // the first frame went out in part
            o.bytes.erase(o.bytes.begin(), o.bytes.begin() + long(cut));
            o.data_len = std::min<size_t>(n, o.bytes.size());
            cut = 0;
        }
        queued_data += o.data_len;
        rest.push_back(std::move(o));
        off += n;
    }
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (state_ != 0) return state_;
        ch_[channel].pending += queued_data;
        // Sent in part by this thread, which still holds send_mtx_: its rest
        // goes before whatever other writers queued meanwhile.
        if (direct)
            queue_.insert(queue_.begin(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
        else
            for (Out &o : rest) queue_.push_back(std::move(o));
    }
    queued_.notify_one();
    return size;
}

bool Link::wait_readable(unsigned timeout_ms) {
    std::unique_lock<std::mutex> lk(mtx_);
    auto any = [&] {
        for (const Channel &c : ch_)
            if (c.waiting) return true;
        return false;
    };
    any_readable_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return state_ != 0 || any(); });
    return any();
}

bool Link::wait_write_below(int channel, size_t limit, unsigned timeout_ms) {
    if (channel < 0 || channel >= kChannels) return false;
    std::unique_lock<std::mutex> lk(mtx_);
    const Channel &c = ch_[channel];
    sent_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return state_ != 0 || c.pending < limit; });
    return state_ == 0 && c.pending < limit;
}

int relay_handshake(const Endpoint &relay, const Hello &h, int timeout_ms, int *result, std::atomic<int> *abort_fd) {
    *result = ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE;
    const int fd = io::connect_to(relay.address.c_str(), relay.port, std::min(timeout_ms, 3000));
    if (fd < 0) return -1;
    if (abort_fd) abort_fd->store(fd);
    const std::vector<uint8_t> hello = encode_hello(h);
    uint8_t reply[4];
    const bool ok = io::write_all(fd, hello.data(), hello.size()) && io::read_exact(fd, reply, 4, timeout_ms);
    if (abort_fd) abort_fd->store(-1);
    if (!ok) {
        io::close_fd(fd);
        return -1;
    }
    const int32_t r =
        int32_t(uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 | uint32_t(reply[3]) << 24);
    *result = r;
    if (r != 0) {
        io::close_fd(fd);
        return -1;
    }
    return fd;
}

}  // namespace p2p_service

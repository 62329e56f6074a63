// One end of a session: a reader thread that sorts incoming frames into the
// three channel buffers, and a writer thread for what the socket did not take
// at once, so that a write never waits for the network.
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>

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
    try {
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
    ::shutdown(fd_, SHUT_RDWR);  // wakes the thread blocked in recv or send
}

void Link::close() {
    end(ERROR_PPCS_SESSION_CLOSED_CALLED);
    std::call_once(joined_, [this] {
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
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

void Link::reader() {
    pthread_setname_np(pthread_self(), "p2p-link-rx");
    // Received bytes not yet sorted: [pos, len) of stage.
    std::unique_ptr<uint8_t[]> stage(new uint8_t[kStage]);
    size_t pos = 0, len = 0;
    auto fill = [&](size_t need) {
        if (len - pos >= need) return true;
        std::memmove(stage.get(), stage.get() + pos, len - pos);
        len -= pos;
        pos = 0;
        while (len < need) {
            const ssize_t r = ::recv(fd_, stage.get() + len, std::min(kStage, need + kLookAhead) - len, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            len += size_t(r);
        }
        return true;
    };
    for (;;) {
        if (!fill(kFrameHead)) break;
        const auto f = decode_frame_head(stage.get() + pos);
        if (!f) {
            end(ERROR_PPCS_SESSION_CLOSED_TIMEOUT);  // a broken stream: nothing after it can be trusted
            return;
        }
        pos += kFrameHead;
        const int channel = f->first;
        const size_t n = f->second;
        if (n == 0) continue;
        if (n <= kSmallFrame) {
            if (!fill(n)) break;
            std::lock_guard<std::mutex> g(sink_mtx_);
            if (!deliver(channel, stage.get() + pos, n, nullptr)) return;
            pos += n;
            continue;
        }
        // A large frame: what the last recv brought is copied, the rest is
        // read straight into the block the channel keeps.
        Block b;
        {
            std::lock_guard<std::mutex> g(mtx_);
            b = take_block(n);
        }
        const size_t have = std::min(n, len - pos);
        std::memcpy(b.bytes.get(), stage.get() + pos, have);
        pos += have;
        if (have < n && !io::read_exact(fd_, b.bytes.get() + have, n - have, -1)) break;
        b.len = n;
        std::lock_guard<std::mutex> g(sink_mtx_);
        if (!deliver(channel, b.bytes.get(), n, &b)) return;
    }
    end(ERROR_PPCS_SESSION_CLOSED_REMOTE);
}

bool Link::deliver(int channel, const uint8_t *data, size_t n, Block *block) {
    if (sink_) {
        if (!sink_(channel, data, n)) {
            end(ERROR_PPCS_SESSION_CLOSED_CALLED);
            return false;
        }
        if (block) {
            std::lock_guard<std::mutex> g(mtx_);
            recycle(std::move(*block));
        }
        return true;
    }
    std::unique_lock<std::mutex> lk(mtx_);
    Channel &c = ch_[channel];
    room_.wait(lk, [&] { return state_ != 0 || c.waiting < kReadCap; });
    if (state_ != 0) return false;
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
    return true;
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
    }
    room_.notify_all();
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
    std::unique_lock<std::mutex> lk(mtx_);
    Channel &c = ch_[channel];
    readable_[channel].wait_for(lk, std::chrono::milliseconds(timeout_ms),
                                [&] { return state_ != 0 || c.waiting >= want; });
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

// One end of a session: a reader thread that sorts incoming frames into the
// three channel buffers, a writer thread that drains the queue of outgoing
// frames, so that a write never waits for the network.
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "io.h"
#include "p2p_service.h"
#include "ppcs_api.h"

namespace p2p_service {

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
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);  // wakes the thread blocked in recv or send
}

void Link::close() {
    end(ERROR_PPCS_SESSION_CLOSED_CALLED);
    std::call_once(joined_, [this] {
        if (reader_.joinable()) reader_.join();
        if (writer_.joinable()) writer_.join();
        io::close_fd(fd_);
    });
}

int Link::state() const {
    std::lock_guard<std::mutex> g(mtx_);
    return state_;
}

void Link::reader() {
    pthread_setname_np(pthread_self(), "p2p-link-rx");
    std::vector<uint8_t> data;
    for (;;) {
        uint8_t head[kFrameHead];
        if (!io::read_exact(fd_, head, sizeof head, -1)) break;
        const auto f = decode_frame_head(head);
        if (!f) {
            end(ERROR_PPCS_SESSION_CLOSED_TIMEOUT);  // a broken stream: nothing after it can be trusted
            return;
        }
        data.resize(f->second);
        if (f->second && !io::read_exact(fd_, data.data(), data.size(), -1)) break;
        std::unique_lock<std::mutex> lk(mtx_);
        Channel &c = ch_[f->first];
        cv_.wait(lk, [&] { return state_ != 0 || c.buf.size() - c.head < kReadCap; });
        if (state_ != 0) return;
        if (c.head && c.head == c.buf.size()) {
            c.buf.clear();
            c.head = 0;
        }
        c.buf.insert(c.buf.end(), data.begin(), data.end());
        lk.unlock();
        cv_.notify_all();
    }
    end(ERROR_PPCS_SESSION_CLOSED_REMOTE);
}

void Link::writer() {
    pthread_setname_np(pthread_self(), "p2p-link-tx");
    std::vector<Out> batch;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(mtx_);
            cv_.wait(lk, [&] { return state_ != 0 || !queue_.empty(); });
            if (state_ != 0) return;
            batch.swap(queue_);
        }
        for (Out &o : batch) {
            if (!io::write_all(fd_, o.bytes.data(), o.bytes.size())) {
                end(ERROR_PPCS_SESSION_CLOSED_REMOTE);
                return;
            }
            {
                std::lock_guard<std::mutex> g(mtx_);
                ch_[o.channel].pending -= o.bytes.size() - kFrameHead;
            }
        }
        batch.clear();
        cv_.notify_all();
    }
}

int Link::check_buffer(int channel, unsigned *write_size, unsigned *read_size) {
    if (channel < 0 || channel >= kChannels) return ERROR_PPCS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(mtx_);
    if (state_ != 0) return state_;
    const Channel &c = ch_[channel];
    if (write_size) *write_size = unsigned(c.pending);
    if (read_size) *read_size = unsigned(c.buf.size() - c.head);
    return 0;
}

int Link::read(int channel, void *data, int *size, unsigned timeout_ms) {
    if (channel < 0 || channel >= kChannels || !size || *size < 0 || (!data && *size))
        return ERROR_PPCS_INVALID_PARAMETER;
    const size_t want = size_t(*size);
    std::unique_lock<std::mutex> lk(mtx_);
    Channel &c = ch_[channel];
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                 [&] { return state_ != 0 || c.buf.size() - c.head >= want; });
    const size_t n = std::min(want, c.buf.size() - c.head);
    if (n) std::memcpy(data, c.buf.data() + c.head, n);
    c.head += n;
    if (c.head == c.buf.size()) {
        c.buf.clear();
        c.head = 0;
    }
    const int st = state_;
    lk.unlock();
    if (n) cv_.notify_all();  // the reader may wait for room
    *size = int(n);
    if (n == want) return 0;
    if (n == 0 && st != 0) return st;
    return ERROR_PPCS_TIME_OUT;
}

int Link::write(int channel, const void *data, int size) {
    if (channel < 0 || channel >= kChannels || size < 0 || (!data && size)) return ERROR_PPCS_INVALID_PARAMETER;
    const auto *p = static_cast<const uint8_t *>(data);
    std::vector<Out> frames;
    for (size_t off = 0; off < size_t(size);) {
        const uint32_t n = uint32_t(std::min<size_t>(kMaxFrame, size_t(size) - off));
        Out o{uint8_t(channel), std::vector<uint8_t>(kFrameHead + n)};
        encode_frame_head(uint8_t(channel), n, o.bytes.data());
        std::memcpy(o.bytes.data() + kFrameHead, p + off, n);
        frames.push_back(std::move(o));
        off += n;
    }
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (state_ != 0) return state_;
        ch_[channel].pending += size_t(size);
        for (Out &o : frames) queue_.push_back(std::move(o));
    }
    cv_.notify_all();
    return size;
}

bool Link::wait_readable(unsigned timeout_ms) {
    std::unique_lock<std::mutex> lk(mtx_);
    auto any = [&] {
        for (const Channel &c : ch_)
            if (c.buf.size() > c.head) return true;
        return false;
    };
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return state_ != 0 || any(); });
    return any();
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
    const int32_t r = int32_t(uint32_t(reply[0]) | uint32_t(reply[1]) << 8 | uint32_t(reply[2]) << 16 |
                              uint32_t(reply[3]) << 24);
    *result = r;
    if (r != 0) {
        io::close_fd(fd);
        return -1;
    }
    return fd;
}

}  // namespace p2p_service

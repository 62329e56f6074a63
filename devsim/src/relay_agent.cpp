// The device's relayed side: registers with the stand-in relay under the
// device ID and serves every relayed session exactly like a TCP client, by
// bridging it to the device's own packet server.
//
// Per session two bridge threads: "up" hands the session's received bytes to
// the link's reader thread, which writes every whole packet of any of the
// three channels to the device connection in one piece, so packets of
// different channels never interleave, and then waits for the session's end;
// "down" copies the device's byte stream to channel 0, which keeps its order
// exactly as over TCP.
// Locks: Impl::mtx guards the list of bridges; a bridge's own state is its
// atomics.  Nothing is held while bytes move.
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

#include "devsim.h"
#include "p2p_io.h"
#include "p2p_service.h"
#include "ppcs_api.h"
#include "devlink.h"
#include "wire_device.h"

#ifndef DEVSIM_DEFAULT_SERVICE_STRING
#error "the build must define DEVSIM_DEFAULT_SERVICE_STRING"
#endif

namespace devsim {

namespace {

namespace io = p2p_service::io;

constexpr unsigned kPollMs = 100;
constexpr unsigned kDownPendingLimit = 4u << 20;  // bytes queued towards the client before "down" waits
constexpr size_t kDownBuf = 64 * 1024;
constexpr int kDeviceConnectMs = 3000;

struct Bridge {
    std::shared_ptr<p2p_service::Link> link;
    int fd = -1;
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};  // threads that have returned
    std::thread up, down;

    ~Bridge() {
        finish();
        if (up.joinable()) up.join();
        if (down.joinable()) down.join();
        link->close();
        if (fd >= 0) ::close(fd);
    }
    void finish() {
        stop.store(true);
        ::shutdown(fd, SHUT_RDWR);
    }
    bool done() const { return ended.load() == 2; }

    // Bytes of each channel that do not make a whole packet yet.
    std::vector<uint8_t> part[p2p_service::kChannels];

    // The device judges the header; a size it could never take ends the
    // session after the header was passed on.
    bool passable(const uint8_t *head) {
        const uint32_t size = wire::decode_header({head, wire::kHeaderSize})->size;
        if (size <= wire::kMaxPayload + 16) return true;
        io::write_all(fd, head, wire::kHeaderSize);
        return false;
    }
    static size_t packet_size(const uint8_t *head) {
        return wire::kHeaderSize + wire::decode_header({head, wire::kHeaderSize})->size;
    }

    // The link's sink, on its reader thread: every whole packet goes to the
    // device in one write as soon as its last byte arrived, straight from
    // the received bytes when they hold it whole.  False ends the session.
    bool take(int ch, const uint8_t *p, size_t n) {
        std::vector<uint8_t> &b = part[ch];
        while (n) {
            if (b.empty() && n >= wire::kHeaderSize) {
                if (!passable(p)) return false;
                const size_t whole = packet_size(p);
                if (n >= whole) {
                    if (!io::write_all(fd, p, whole)) return false;
                    p += whole;
                    n -= whole;
                    continue;
                }
            }
            const size_t need =
                b.size() < wire::kHeaderSize ? wire::kHeaderSize - b.size() : packet_size(b.data()) - b.size();
            const size_t step = std::min(need, n);
            b.insert(b.end(), p, p + step);
            p += step;
            n -= step;
            if (b.size() == wire::kHeaderSize && !passable(b.data())) return false;
            if (b.size() >= wire::kHeaderSize && b.size() == packet_size(b.data())) {
                if (!io::write_all(fd, b.data(), b.size())) return false;
                b.clear();
            }
        }
        return !stop.load();
    }

    // Hands the session's received bytes to take() and waits for its end.
    void run_up() {
        pthread_setname_np(pthread_self(), "devsim-relay-up");
        link->set_sink([this](int ch, const uint8_t *p, size_t n) { return take(ch, p, n); });
        while (!stop.load() && link->state() == 0) link->wait_readable(kPollMs);
        finish();
        link->close();
        ended.fetch_add(1);
    }

    void run_down() {
        pthread_setname_np(pthread_self(), "devsim-relay-dn");
        std::vector<uint8_t> buf(kDownBuf);
        while (!stop.load()) {
            const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            // Waits, without a fixed pause, until the client has taken enough.
            while (!stop.load() && link->state() == 0 && !link->wait_write_below(0, kDownPendingLimit + 1, kPollMs)) {}
            if (link->write(0, buf.data(), int(r)) < 0) break;
        }
        finish();
        link->close();
        ended.fetch_add(1);
    }
};

}  // namespace

struct RelayAgent::Impl {
    Device &device;
    RelayConfig cfg;
    std::unique_ptr<p2p_service::DeviceRegistration> reg;
    std::mutex mtx;
    std::list<std::unique_ptr<Bridge>> bridges;  // guarded by mtx

    Impl(Device &d, RelayConfig c) : device(d), cfg(std::move(c)) {}

    void reap(bool all) {
        std::list<std::unique_ptr<Bridge>> gone;
        {
            std::lock_guard<std::mutex> g(mtx);
            for (auto it = bridges.begin(); it != bridges.end();) {
                auto next = std::next(it);
                if (all || (*it)->done()) gone.splice(gone.end(), bridges, it);
                it = next;
            }
        }
        gone.clear();  // joins outside the lock
    }

    void on_session(std::shared_ptr<p2p_service::Link> link) {
        reap(false);
        const int fd = io::connect_to(device.address().c_str(), device.config().port, kDeviceConnectMs);
        if (fd < 0) {
            link->close();
            return;
        }
        auto b = std::make_unique<Bridge>();
        b->link = std::move(link);
        b->fd = fd;
        Bridge *raw = b.get();
        try {
            b->up = std::thread([raw] { raw->run_up(); });
            b->down = std::thread([raw] { raw->run_down(); });
        } catch (const std::system_error &) {
            raw->finish();
            if (!b->up.joinable()) b->ended.fetch_add(1);
            b->ended.fetch_add(1);
        }
        std::lock_guard<std::mutex> g(mtx);
        bridges.push_back(std::move(b));
    }
};

RelayAgent::RelayAgent(Device &device, RelayConfig cfg) : impl_(std::make_unique<Impl>(device, std::move(cfg))) {}

RelayAgent::~RelayAgent() { stop(); }

int RelayAgent::start(int timeout_ms) {
    Impl &m = *impl_;
    if (m.reg) return m.reg->registered() ? 0 : ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE;
    std::optional<p2p_service::Endpoint> relay =
        m.cfg.relay.empty() ? p2p_service::relay_from_settings() : p2p_service::parse_endpoint(m.cfg.relay);
    if (!relay) return ERROR_PPCS_INVALID_PARAMETER;
    std::string realm = m.cfg.service_string;
    if (realm.empty()) {
        const char *env = std::getenv("VESK_P2P_SERVICE_STRING");
        realm = env && *env ? env : DEVSIM_DEFAULT_SERVICE_STRING;
    }
    m.reg = std::make_unique<p2p_service::DeviceRegistration>(
        *relay, realm, m.cfg.device_id, [&m](std::shared_ptr<p2p_service::Link> l) { m.on_session(std::move(l)); });
    const int r = m.reg->start(timeout_ms);
    if (r == ERROR_PPCS_INVALID_ID || r == ERROR_PPCS_INVALID_PARAMETER) m.reg.reset();
    return r;
}

void RelayAgent::stop() {
    Impl &m = *impl_;
    if (m.reg) m.reg->stop();
    m.reg.reset();
    m.reap(true);
}

bool RelayAgent::registered() const { return impl_->reg && impl_->reg->registered(); }

size_t RelayAgent::sessions() const {
    std::lock_guard<std::mutex> g(impl_->mtx);
    size_t n = 0;
    for (auto &b : impl_->bridges) n += b->done() ? 0 : 1;
    return n;
}

}  // namespace devsim

// The device side: a standing registration with the relay and the sessions
// that clients open through it.
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>

#include "p2p_io.h"
#include "p2p_service.h"
#include "ppcs_api.h"

namespace p2p_service {

namespace {
constexpr int kRetryMs = 1000;
constexpr int kHandshakeMs = 3000;
}  // namespace

DeviceRegistration::DeviceRegistration(Endpoint relay, std::string realm, std::string device_id, OnSession cb)
    : relay_(std::move(relay)), realm_(std::move(realm)), id_(std::move(device_id)), on_session_(std::move(cb)) {}

DeviceRegistration::~DeviceRegistration() { stop(); }

// Checks the id and the realm, starts the thread and waits up to timeout_ms for the first
// registration. A timeout returns the error but leaves the thread retrying, so registered() can
// turn true later; a repeated call then reports the present state without waiting.
int DeviceRegistration::start(int timeout_ms) {
    if (!valid_device_id(id_)) return ERROR_PPCS_INVALID_ID;
    if (realm_.empty() || realm_.size() > kMaxRealmLen) return ERROR_PPCS_INVALID_PARAMETER;
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (run_) return registered_ ? 0 : ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE;
        run_ = true;
    }
    thread_ = std::thread([this] { run(); });
    std::unique_lock<std::mutex> lk(mtx_);
    cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return registered_; });
    return registered_ ? 0 : ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE;
}

void DeviceRegistration::stop() {
    {
        std::lock_guard<std::mutex> g(mtx_);
        if (!run_) return;
        run_ = false;
    }
    // run_ must be false before these two wake-ups: the notify ends the retry pause, the shutdown
    // a blocked wait for a reply or notice. run() still closes the socket itself.
    cv_.notify_all();
    if (int fd = control_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
}

bool DeviceRegistration::registered() const {
    std::lock_guard<std::mutex> g(mtx_);
    return registered_;
}

void DeviceRegistration::run() {
    pthread_setname_np(pthread_self(), "p2p-device-reg");
    auto running = [&] {
        std::lock_guard<std::mutex> g(mtx_);
        return run_;
    };
    while (running()) {
        int result = 0;
        // With control_fd_ passed in, stop() can shut the socket down while the handshake waits
        // for its reply. The handshake sets it back to -1 at the end, hence the store on success
        // below.
        const int fd = relay_handshake(relay_, Hello{HelloKind::reg, realm_, id_}, kHandshakeMs, &result, &control_fd_);
        if (fd >= 0) {
            control_fd_.store(fd);
            {
                std::lock_guard<std::mutex> g(mtx_);
                registered_ = true;
                if (!run_) ::shutdown(fd, SHUT_RDWR);  // stop() raced the handshake
            }
            cv_.notify_all();
            uint8_t b[4];
            // Each notice names a session a client opened; take it on a new
            // connection.
            while (io::read_exact(fd, b, 4, -1)) {
                // Little-endian: bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513, which goes back to the
                // relay as the id string "513".
                const uint32_t token =
                    uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
                int r = 0;
                const int s =
                    relay_handshake(relay_, Hello{HelloKind::attach, realm_, std::to_string(token)}, kHandshakeMs, &r);
                // A failed attach loses just that session; the registration stays up.
                if (s < 0) continue;
                auto link = std::make_shared<Link>(s);
                // The callback runs on this thread, so later notices wait until it returns, and it
                // must not call stop(), which joins this thread.
                if (link->start() && on_session_) on_session_(std::move(link));
            }
            {
                std::lock_guard<std::mutex> g(mtx_);
                registered_ = false;
                control_fd_.store(-1);
            }
            io::close_fd(fd);
        }
        std::unique_lock<std::mutex> lk(mtx_);
        // Pauses after a failed handshake and a lost connection alike; stop() cuts it short.
        cv_.wait_for(lk, std::chrono::milliseconds(kRetryMs), [&] { return !run_; });
    }
}

}  // namespace p2p_service

// The client calls of ppcs_api.h over the stand-in relay.
//
// Locks: g_mtx guards the started flag, the settings in force, the session
// table and the connects in progress.  It is never held while a Link is
// closed or while a connect waits on the network.
#include <sys/socket.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <cstring>

#include "p2p_service.h"
#include "ppcs_api.h"

namespace {

using p2p_service::Link;

constexpr int kMaxSessions = 1024;
// Limits the wait for the relay's reply; relay_handshake() may spend up to 3000 ms before that on
// the TCP connect.
constexpr int kConnectWaitMs = p2p_service::kAttachWaitMs + 5000;

std::mutex g_mtx;
bool g_started = false;
std::string g_realm;  // the service string; never logged
p2p_service::Endpoint g_relay;
std::map<int, std::shared_ptr<Link>> g_sessions;
int g_next_handle = 0;  // handles are never reused within a process
// Each entry points into the stack frame of a running PPCS_Connect(), so it is used under g_mtx
// and erased before that call returns.
std::set<std::atomic<int> *> g_connecting;
uint64_t g_break_epoch = 0;  // bumped by PPCS_Connect_Break

// Returns a shared owner, so the Link outlives a PPCS_Close() made while the caller still uses it
// without g_mtx. *err is set only when null is returned.
std::shared_ptr<Link> find(int session, int *err) {
    std::lock_guard<std::mutex> g(g_mtx);
    if (!g_started) {
        *err = ERROR_PPCS_NOT_INITIALIZED;
        return nullptr;
    }
    auto it = g_sessions.find(session);
    if (it == g_sessions.end()) {
        *err = ERROR_PPCS_INVALID_SESSION_HANDLE;
        return nullptr;
    }
    return it->second;
}

}  // namespace

extern "C" {

int PPCS_Initialize(const char *init_string) {
    if (!init_string || !*init_string || std::strlen(init_string) > p2p_service::kMaxRealmLen)
        return ERROR_PPCS_INVALID_PARAMETER;
    const auto relay = p2p_service::relay_from_settings();
    if (!relay) return ERROR_PPCS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(g_mtx);
    if (g_started) return ERROR_PPCS_ALREADY_INITIALIZED;
    g_realm = init_string;
    g_relay = *relay;
    g_started = true;
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_DeInitialize(void) {
    std::map<int, std::shared_ptr<Link>> all;
    {
        std::lock_guard<std::mutex> g(g_mtx);
        if (!g_started) return ERROR_PPCS_NOT_INITIALIZED;
        g_started = false;
        // Taken out under the lock but closed after it, since close() joins the link's threads.
        all.swap(g_sessions);
        for (auto *fd : g_connecting)
            if (int f = fd->load(); f >= 0) ::shutdown(f, SHUT_RDWR);
        // Also fails connects that have no socket to shut down yet, or whose handshake has just
        // succeeded.
        ++g_break_epoch;
    }
    for (auto &s : all) s.second->close();
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_Connect(const char *device_id, char /*enable_lan_search*/, unsigned short /*udp_port*/) {
    if (!device_id || !p2p_service::valid_device_id(device_id)) {
        std::lock_guard<std::mutex> g(g_mtx);
        return g_started ? ERROR_PPCS_INVALID_ID : ERROR_PPCS_NOT_INITIALIZED;
    }
    std::atomic<int> abort_fd{-1};
    p2p_service::Hello hello{p2p_service::HelloKind::connect, {}, device_id};
    p2p_service::Endpoint relay;
    uint64_t epoch = 0;
    {
        std::lock_guard<std::mutex> g(g_mtx);
        if (!g_started) return ERROR_PPCS_NOT_INITIALIZED;
        if (g_sessions.size() >= size_t(kMaxSessions)) return ERROR_PPCS_MAX_SESSION;
        hello.realm = g_realm;
        relay = g_relay;
        // Compared again after the handshake: if it was 4 and a break made it 5, this connect is
        // dropped even if the relay accepted it. g_started alone would miss a PPCS_DeInitialize()
        // followed by a new PPCS_Initialize().
        epoch = g_break_epoch;
        g_connecting.insert(&abort_fd);
    }
    int result = 0;
    const int fd = p2p_service::relay_handshake(relay, hello, kConnectWaitMs, &result, &abort_fd);
    std::lock_guard<std::mutex> g(g_mtx);
    // Must come before the returns below, as abort_fd dies with this call.
    g_connecting.erase(&abort_fd);
    const bool broken = epoch != g_break_epoch;
    if (fd < 0) return broken ? ERROR_PPCS_USER_CONNECT_BREAK : result;
    auto link = std::make_shared<Link>(fd);
    if (broken || !g_started) {
        link->close();
        return ERROR_PPCS_USER_CONNECT_BREAK;
    }
    // On failure start() has already closed the link, and no handle is used up.
    if (!link->start()) return ERROR_PPCS_FAIL_TO_CREATE_THREAD;
    const int handle = g_next_handle++;
    g_sessions[handle] = std::move(link);
    return handle;
}

// Breaks the connects in progress at this moment; one begun later takes the new epoch and is
// unaffected.
int PPCS_Connect_Break(void) {
    std::lock_guard<std::mutex> g(g_mtx);
    for (auto *fd : g_connecting)
        if (int f = fd->load(); f >= 0) ::shutdown(f, SHUT_RDWR);
    ++g_break_epoch;
    return ERROR_PPCS_SUCCESSFUL;
}

int PPCS_Check_Buffer(int session, unsigned char channel, unsigned int *write_size, unsigned int *read_size) {
    int err = 0;
    auto link = find(session, &err);
    return link ? link->check_buffer(channel, write_size, read_size) : err;
}

// A short read at the deadline still delivers: asking for 100 bytes with 40 there sets *size to 40
// and returns ERROR_PPCS_TIME_OUT.
int PPCS_Read(int session, unsigned char channel, char *data, int *size, unsigned int timeout_ms) {
    int err = 0;
    auto link = find(session, &err);
    if (!link) {
        if (size) *size = 0;
        return err;
    }
    return link->read(channel, data, size, timeout_ms);
}

// Returns size once the bytes are sent or queued, so success does not mean the peer has them;
// PPCS_Check_Buffer() tells how many are still queued.
int PPCS_Write(int session, unsigned char channel, const char *data, int size) {
    int err = 0;
    auto link = find(session, &err);
    return link ? link->write(channel, data, size) : err;
}

int PPCS_Close(int session) {
    std::shared_ptr<Link> link;
    {
        std::lock_guard<std::mutex> g(g_mtx);
        if (!g_started) return ERROR_PPCS_NOT_INITIALIZED;
        auto it = g_sessions.find(session);
        if (it == g_sessions.end()) return ERROR_PPCS_INVALID_SESSION_HANDLE;
        link = std::move(it->second);
        // Erased before the close, so a second PPCS_Close() on this handle gets the invalid handle
        // error instead of closing the link again.
        g_sessions.erase(it);
    }
    link->close();
    return ERROR_PPCS_SUCCESSFUL;
}

}  // extern "C"

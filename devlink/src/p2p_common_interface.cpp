// Transport selection: starts the transport the init record names and routes
// the session core's reads, writes, closes and lookups to it.
#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "log.h"
#include "transport.h"

// Three process-wide atomics carry the state: whether init succeeded, which type was asked for,
// and whether the relayed transport is running. A successful ds_p2p_init opens the gate, and until
// then the connect, session and lookup calls refuse or do nothing. Connect picks a transport from
// the form of the target, the session calls from the type stored in the session, and the handle
// lookup from the handle's numeric range. The direct transport runs under both accepted types, so
// one process can hold direct and relayed sessions side by side.
#define DL_MODULE "client_test\\src\\p2p_common_interface"

namespace devlink {
namespace {

std::atomic<bool> g_initialised{false};
std::atomic<bool> g_shangyun_started{false};
std::atomic<int> g_type{DS_P2P_SELF};

// Only digits and dots, exactly three dots, every number at most 255.
bool is_dotted_ipv4(const char *s) {
    int dots = 0, digits = 0, value = 0;
    for (const char *p = s; *p; ++p) {
        if (*p == '.') {
            // An empty number is refused here, so "1..2.3" fails at its second dot.
            if (!digits) return false;
            ++dots;
            digits = 0;
            value = 0;
        } else if (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p - '0');
            // Checked after each digit, so value stays small however long the input is: "256"
            // fails at its third digit, "0001" at its fourth.
            if (++digits > 3 || value > 255) return false;
        } else {
            return false;
        }
    }
    // The digits test catches a trailing dot: "1.2.3." has three dots but ends with digits at 0.
    return dots == 3 && digits > 0;
}

}  // namespace

bool ds_p2p_initialised() { return g_initialised.load(); }
int ds_p2p_type() { return g_type.load(); }

int ds_p2p_init(int type, const p2p_init_param &param, const TransportCallbacks &cbs) {
    if (g_initialised.load()) {
        DL_LOG("Already init!\n");
        return -1;
    }
    DL_LOG("current type = %d  |  DS_P2P_SHANGYUN=%d DS_P2P_LMJ=%d DS_P2P_SELF=%d\n", type, DS_P2P_SHANGYUN, DS_P2P_LMJ,
           DS_P2P_SELF);
    // Stored before the start is known to succeed, so after a failed init ds_p2p_type() still
    // reports the type that was tried.
    g_type.store(type);
    switch (type) {
        case DS_P2P_SHANGYUN: {
            // The extra zero byte ends the string even when the field is filled to its last byte.
            char init_string[sizeof param.p2p_init_string + 1] = {};
            std::memcpy(init_string, param.p2p_init_string, sizeof param.p2p_init_string);
            if (int r = shangyun_p2p_init(init_string, cbs); r != 0) {
                DL_LOG("shangyun_p2p_init %d error!\n", r);
                return -1;
            }
            // Relayed mode needs the direct transport too, for targets given as IPv4 addresses. If
            // it fails, the relay is stopped again so that a later init starts from nothing.
            if (int r = self_p2p_init(cbs); r != 0) {
                shangyun_p2p_deinit();
                DL_LOG("self_p2p_init %d error!\n", r);
                return -1;
            }
            g_shangyun_started.store(true);
            break;
        }
        case DS_P2P_LMJ:
            DL_LOG("lmj_p2p_init %d error!\n", lmj_p2p_init());
            return -1;
        case DS_P2P_SELF:
            if (int r = self_p2p_init(cbs); r != 0) {
                DL_LOG("self_p2p_init %d error!\n", r);
                return -1;
            }
            break;
        default:
            DL_LOG("Unknow p2p type=%d\n", type);
            return -1;
    }
    g_initialised.store(true);
    return 0;
}

void ds_p2p_deinit() {
    if (!g_initialised.load()) return;
    // The exchange reads and clears the flag in one step, so the relay is stopped only if init
    // started it.
    if (g_shangyun_started.exchange(false)) shangyun_p2p_deinit();
    self_p2p_deinit();
    g_initialised.store(false);  // init may be called again
}

int ds_p2p_connect(const char *target, const SessionCallbacks *cbs) {
    if (!target || !g_initialised.load()) return -1;
    // An address goes direct even in relayed mode; any other text is taken as a device ID, which
    // only the relay can reach.
    if (is_dotted_ipv4(target)) return self_p2p_connect(target, cbs);
    if (g_type.load() == DS_P2P_SHANGYUN) return shangyun_p2p_connect(target, cbs);
    return -1;
}

int ds_p2p_read(ds_session *d, void *buf, size_t n) {
    if (!g_initialised.load()) return -1;
    // The session's own type is tested before the global one, because a direct session may exist
    // while the global type is the relayed one.
    if (d->type == DS_P2P_SELF) return self_p2p_read(d, buf, n);
    if (g_type.load() == DS_P2P_SHANGYUN) return shangyun_p2p_read(d, buf, n);
    DL_LOG(" ds_p2p_read error!\n");
    return -1;
}

int ds_p2p_writev(const ds_session *d, const struct iovec *iov, int n) {
    if (!g_initialised.load()) return -1;
    if (d->type == DS_P2P_SELF) return self_p2p_writev(d, iov, n);
    if (g_type.load() == DS_P2P_SHANGYUN) return shangyun_p2p_writev(d, iov, n);
    return -1;
}

int ds_p2p_alive_write(const ds_session *d, const uint8_t head[16]) {
    if (!g_initialised.load()) return -1;
    if (d->type == DS_P2P_SELF) return self_p2p_alive_write(d, head);
    if (g_type.load() == DS_P2P_SHANGYUN) return shangyun_p2p_alive_write(d, head);
    return 0;  // not sent
}

int ds_p2p_close(const ds_session *d) {
    if (!g_initialised.load()) return -1;
    if (d->type == DS_P2P_SELF) return self_p2p_close(d);
    if (g_type.load() == DS_P2P_SHANGYUN) return shangyun_p2p_close(d);
    return -1;
}

void ds_p2p_caller_waits(const ds_session *d, bool on) {
    if (!g_initialised.load()) return;
    if (d->type == DS_P2P_SELF)
        self_p2p_caller_waits(d, on);
    else if (g_type.load() == DS_P2P_SHANGYUN)
        shangyun_p2p_caller_waits(d, on);
}

int ds_p2p_caller_read(const ds_session *d, int max_ms) {
    if (!g_initialised.load()) return -1;
    if (d->type == DS_P2P_SELF) return self_p2p_caller_read(d, max_ms);
    if (g_type.load() == DS_P2P_SHANGYUN) return shangyun_p2p_caller_read(d, max_ms);
    return -1;
}

int ds_p2p_get_session_by_handle(int handle, ds_session *out) {
    // Negative handles must be refused before the division, which truncates toward zero: -5 /
    // 1000000 is 0 and would pass for a relayed handle.
    if (!g_initialised.load() || handle < 0) return -1;
    // The millions select the transport: 5 gives 0, the relay, and 2000024 gives 2, the direct
    // transport, whose table is set up with base 2000000.
    switch (handle / 1000000) {
        case 0:
            return g_shangyun_started.load() ? shangyun_p2p_lookup(handle, out) : -1;
        case 1:
            return -1;
        case 2:
            return self_p2p_lookup(handle, out);
        default:
            return -1;
    }
}

}  // namespace devlink

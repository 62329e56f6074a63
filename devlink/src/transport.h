// Transport selection and the transports.  The session core calls only the
// ds_p2p_* routing functions; they pick the direct TCP transport (p2p_self)
// or the relayed one (p2p_shangyun), which share one work-session table
// (work_table.h).  Internal to devlink.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "session.h"

namespace devlink {

// The session core's callbacks, given to the transports at start-up.
struct TransportCallbacks {
    int (*accept)(const ds_session *, const SessionCallbacks *) = nullptr;
    int (*recv)(ds_session *) = nullptr;
    int (*close)(ds_session *) = nullptr;
};

// --- routing (p2p_common_interface) ---
int ds_p2p_init(int type, const p2p_init_param &param, const TransportCallbacks &cbs);
void ds_p2p_deinit();
bool ds_p2p_initialised();
int ds_p2p_type();
int ds_p2p_connect(const char *target, const SessionCallbacks *cbs);
int ds_p2p_read(ds_session *d, void *buf, size_t n);                     // exactly n bytes: 0 or -1
int ds_p2p_writev(const ds_session *d, const struct iovec *iov, int n);  // all bytes: 0 or -1
int ds_p2p_alive_write(const ds_session *d, const uint8_t head[16]);     // heartbeat, never blocks long
int ds_p2p_close(const ds_session *d);
int ds_p2p_get_session_by_handle(int handle, ds_session *out);
// A caller's command is in flight (on) or answered (off); see WorkTable::caller_waits.
void ds_p2p_caller_waits(const ds_session *d, bool on);
// One packet read by the waiting caller itself; see WorkTable::caller_read.
int ds_p2p_caller_read(const ds_session *d, int max_ms);

// --- direct TCP (p2p_self) ---
int self_p2p_init(const TransportCallbacks &cbs);
void self_p2p_deinit();
int self_p2p_connect(const char *ip, const SessionCallbacks *cbs);
int self_p2p_read(ds_session *d, void *buf, size_t n);
int self_p2p_writev(const ds_session *d, const struct iovec *iov, int n);
int self_p2p_alive_write(const ds_session *d, const uint8_t head[16]);
int self_p2p_close(const ds_session *d);
int self_p2p_lookup(int handle, ds_session *out);
void self_p2p_caller_waits(const ds_session *d, bool on);
int self_p2p_caller_read(const ds_session *d, int max_ms);

// --- relayed P2P (p2p_shangyun) ---
int shangyun_p2p_init(const char *init_string, const TransportCallbacks &cbs);
void shangyun_p2p_deinit();
int shangyun_p2p_connect(const char *device_id, const SessionCallbacks *cbs);
int shangyun_p2p_read(ds_session *d, void *buf, size_t n);
int shangyun_p2p_writev(const ds_session *d, const struct iovec *iov, int n);
int shangyun_p2p_alive_write(const ds_session *d, const uint8_t head[16]);
int shangyun_p2p_close(const ds_session *d);
int shangyun_p2p_lookup(int handle, ds_session *out);
void shangyun_p2p_caller_waits(const ds_session *d, bool on);
int shangyun_p2p_caller_read(const ds_session *d, int max_ms);

// --- the refused third type (p2p_lmj) ---
int lmj_p2p_init();

}  // namespace devlink

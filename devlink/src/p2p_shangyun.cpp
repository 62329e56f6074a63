// Relayed peer-to-peer transport.  Until the relay layer lands it refuses to
// start, so DS_P2P_SHANGYUN fails cleanly at init.
#include "transport.h"

namespace devlink {

int shangyun_p2p_init(const char *, const TransportCallbacks &) { return -1; }
void shangyun_p2p_deinit() {}
int shangyun_p2p_connect(const char *, const SessionCallbacks *) { return -1; }
int shangyun_p2p_read(ds_session *, void *, size_t) { return -1; }
int shangyun_p2p_writev(const ds_session *, const struct iovec *, int) { return -1; }
int shangyun_p2p_alive_write(const ds_session *, const uint8_t *) { return -1; }
int shangyun_p2p_close(const ds_session *) { return -1; }
int shangyun_p2p_lookup(int, ds_session *) { return -1; }

}  // namespace devlink

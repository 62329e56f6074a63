// The device's relayed side: registers with the stand-in relay under the
// device ID and serves every relayed session exactly like a TCP client, in
// the device's own process: the session's link becomes a connection of the
// device (serve_link), whose packets are handled on the link's reader thread
// and whose answers, streams and file blocks go to the link's channel 0, so
// no byte crosses another socket or thread on its way.
// Locks: Impl::mtx guards the list of sessions; nothing is held while bytes
// move or a link is closed.
#include <cstdlib>
#include <list>

#include "devsim.h"
#include "modules.h"
#include "p2p_service.h"
#include "ppcs_api.h"

#ifndef DEVSIM_DEFAULT_SERVICE_STRING
#error "the build must define DEVSIM_DEFAULT_SERVICE_STRING"
#endif

namespace devsim {

struct RelayAgent::Impl {
    Device &device;
    RelayConfig cfg;
    std::unique_ptr<p2p_service::DeviceRegistration> reg;
    mutable std::mutex mtx;
    // The device owns each session's connection; the agent only looks at
    // the links, to count them and to end them when it stops.
    mutable std::list<std::weak_ptr<p2p_service::Link>> links;  // guarded by mtx

    Impl(Device &d, RelayConfig c) : device(d), cfg(std::move(c)) {}

    // The links still open; ended ones leave the list.
    std::vector<std::shared_ptr<p2p_service::Link>> open_links() const {
        std::vector<std::shared_ptr<p2p_service::Link>> out;
        std::lock_guard<std::mutex> g(mtx);
        for (auto it = links.begin(); it != links.end();) {
            std::shared_ptr<p2p_service::Link> l = it->lock();
            if (l && l->state() == 0) {
                out.push_back(std::move(l));
                ++it;
            } else {
                it = links.erase(it);
            }
        }
        return out;
    }

    void on_session(const std::shared_ptr<p2p_service::Link> &link) {
        if (!serve_link(device, link)) {
            link->close();
            return;
        }
        std::lock_guard<std::mutex> g(mtx);
        links.push_back(link);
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
        *relay, realm, m.cfg.device_id, [&m](std::shared_ptr<p2p_service::Link> l) { m.on_session(l); });
    const int r = m.reg->start(timeout_ms);
    if (r == ERROR_PPCS_INVALID_ID || r == ERROR_PPCS_INVALID_PARAMETER) m.reg.reset();
    return r;
}

void RelayAgent::stop() {
    Impl &m = *impl_;
    if (m.reg) m.reg->stop();
    m.reg.reset();
    // Each ends as a dropped TCP client would; the device's own thread for
    // it then runs the session-end handlers.
    for (auto &l : m.open_links()) l->close();
}

bool RelayAgent::registered() const { return impl_->reg && impl_->reg->registered(); }

size_t RelayAgent::sessions() const { return impl_->open_links().size(); }

}  // namespace devsim

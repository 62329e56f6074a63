// devsim module: the device's HTTP picture server.  A capture's picture path
// "/record/sd01/kelvane/data/..." is served as "http://<address>/data/...",
// read from the device's file tree; any other path, or one with a ".."
// component, answers 404.
//
// Threads: cpp-httplib's listener thread and its worker pool; the fault
// settings and the request counter are atomics, the served root is fixed at
// install, so the server never touches the Device after install.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <thread>

#include "devsim.h"

namespace devsim {

namespace fs = std::filesystem;

struct HttpPictureServer::Impl {
    std::string address;
    uint16_t port = 0;
    fs::path root;  // the device's file_root(), copied at install
    httplib::Server server;
    std::thread thread;
    std::atomic<int> status{0};
    std::atomic<int> delay_ms{0};
    std::atomic<uint64_t> requests{0};
};

namespace {

// The store file behind a request path, or nothing when the path leaves the
// picture tree.
std::optional<fs::path> picture_file(const fs::path &root, const std::string &request_path) {
    std::string rel = request_path;
    while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
    if (rel.rfind("data/", 0) != 0) return std::nullopt;
    fs::path out = root / fs::path(kHttpPictureDevicePrefix).relative_path();
    for (const fs::path &part : fs::path(rel)) {
        const std::string s = part.string();
        if (s == ".." || s.find('\\') != std::string::npos) return std::nullopt;
        if (s.empty() || s == ".") continue;
        out /= part;
    }
    return out;
}

// cpp-httplib listens with a queue of 5 connections: a client opening eight
// at once (as every parallel download does) had some of its connection
// requests dropped, and the kernel sends those again only after a second.
// Listening again on the bound socket (found by its address) widens the
// queue; the library gives no way to set it.
void widen_listen_queue(const std::string &address, uint16_t port) {
    sockaddr_in want{};
    if (inet_pton(AF_INET, address.c_str(), &want.sin_addr) != 1) return;
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int listening = 0;
        socklen_t optlen = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET ||
            a.sin_port != htons(port) || a.sin_addr.s_addr != want.sin_addr.s_addr)
            continue;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) == 0 && listening) {
            ::listen(fd, 128);
            return;
        }
    }
}

}  // namespace

HttpPictureServer::HttpPictureServer() : impl_(std::make_unique<Impl>()) {}

HttpPictureServer::~HttpPictureServer() { stop(); }

void HttpPictureServer::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

const std::string &HttpPictureServer::address() const { return impl_->address; }
uint16_t HttpPictureServer::port() const { return impl_->port; }
void HttpPictureServer::set_fault(const HttpFault &f) {
    impl_->status = f.status;
    impl_->delay_ms = f.delay_ms;
}
uint64_t HttpPictureServer::requests() const { return impl_->requests; }

std::unique_ptr<HttpPictureServer> install_http_pictures(const Device &d, uint16_t port, int *error) {
    auto srv = std::unique_ptr<HttpPictureServer>(new HttpPictureServer());
    HttpPictureServer::Impl &im = *srv->impl_;
    im.address = d.address();
    im.port = port;
    im.root = d.file_root();
    // Without it a kept-alive connection waits about 40 ms per picture: the
    // answer's last small write meets the client's delayed acknowledgement.
    im.server.set_tcp_nodelay(true);
    im.server.set_keep_alive_max_count(100000);
    // A client that keeps its connection open would hold stop() for the whole wait.
    im.server.set_keep_alive_timeout(1);
    im.server.Get(R"(/.*)", [&im](const httplib::Request &req, httplib::Response &res) {
        ++im.requests;
        if (const int ms = im.delay_ms; ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (const int st = im.status; st != 0) {
            res.status = st;
            return;
        }
        const auto file = picture_file(im.root, req.path);
        std::error_code ec;
        if (!file || !fs::is_regular_file(*file, ec)) {
            res.status = 404;
            return;
        }
        // The whole file in one read (opened at its end, which gives its size),
        // not byte by byte through a stream iterator.
        std::ifstream in(*file, std::ios::binary | std::ios::ate);
        const std::streamoff size = in ? std::streamoff(in.tellg()) : -1;
        if (size < 0) {
            res.status = 500;
            return;
        }
        std::string body(size_t(size), '\0');
        in.seekg(0);
        in.read(body.data(), std::streamsize(body.size()));
        body.resize(size_t(in.gcount()));  // a file cut short meanwhile is served as it is now
        res.set_content(std::move(body), "image/jpeg");
    });
    if (!im.server.bind_to_port(im.address, port)) {
        if (error) *error = errno ? -errno : -EADDRINUSE;
        return nullptr;
    }
    widen_listen_queue(im.address, port);
    im.thread = std::thread([&im] { im.server.listen_after_bind(); });
    // stop() only works once the listener runs: wait for it here.
    while (!im.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (error) *error = 0;
    return srv;
}

}  // namespace devsim

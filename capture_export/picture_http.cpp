/*
 * Runs HTTP GETs in a fixed set of slots, each with its own curl easy handle, all driven by one
 * multi handle. start() puts a request on a free slot, and wait() does the network work: on_body()
 * collects the bytes during its curl_multi_perform() calls, then ended transfers become Results
 * and their slots are free again. Nothing moves between calls to wait(), so the owner has to keep
 * calling it while requests are in flight.
 */
#include "picture_http.h"

#include <curl/curl.h>

#include <QUrl>

#include <algorithm>
#include <mutex>

namespace {

struct MultiFree {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
struct EasyFree {
    void operator()(CURL *e) const { curl_easy_cleanup(e); }
};

}  // namespace

// One request slot: its easy handle is reused from request to request.
struct Slot {
    std::unique_ptr<CURL, EasyFree> easy;
    bool running = false;
    int tag = 0;
    qint64 cap = 0;
    // curl reports a body cut by on_body() as a plain write error; this flag tells the cap apart
    // from other causes.
    bool too_large = false;
    QByteArray body;
    char error[CURL_ERROR_SIZE] = {};
};

struct PictureHttp::Impl {
    std::unique_ptr<CURLM, MultiFree> multi;
    // curl keeps raw pointers to each Slot and its error buffer, so the slots are allocated singly
    // and stay put when the vector grows.
    std::vector<std::unique_ptr<Slot>> handles;
    qint64 cap = 0;
    long timeout_ms = 0;
    int running = 0;

    // With a cap of 1000 and 900 bytes held, a chunk of 200 is refused whole, while one of 100
    // just fits.
    static size_t on_body(char *data, size_t size, size_t n, void *user) {
        auto *s = static_cast<Slot *>(user);
        const size_t len = size * n;
        if (qint64(s->body.size()) + qint64(len) > s->cap) {
            s->too_large = true;
            return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
        }
        // On the first chunk, room is reserved for the announced length to avoid regrowing. A
        // length that is unknown or over the cap is not used.
        if (s->body.isEmpty()) {
            curl_off_t expected = -1;
            curl_easy_getinfo(s->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            if (expected > 0 && expected <= s->cap) s->body.reserve(int(expected));
        }
        s->body.append(data, int(len));
        return len;
    }

    // Call only for a running slot, or the count goes wrong. The easy handle must leave the multi
    // handle before start() can add it again.
    void stop(Slot &s) {
        curl_multi_remove_handle(multi.get(), s.easy.get());
        s.running = false;
        --running;
    }
};

PictureHttp::PictureHttp(int max_in_flight, qint64 max_body_bytes, int timeout_ms)
    : impl_(std::make_unique<Impl>()), max_in_flight_(std::max(1, max_in_flight)) {
    // curl's global setup is done once per process, even when several threads construct objects at
    // the same time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    impl_->multi.reset(curl_multi_init());
    impl_->cap = max_body_bytes;
    impl_->timeout_ms = timeout_ms;
    // One connection per request in flight, kept between requests.
    curl_multi_setopt(impl_->multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, long(max_in_flight_));
    curl_multi_setopt(impl_->multi.get(), CURLMOPT_MAXCONNECTS, long(max_in_flight_));
    // These options stay on the handle from request to request, so start() sets only the address.
    for (int i = 0; i < max_in_flight_; ++i) {
        auto s = std::make_unique<Slot>();
        s->easy.reset(curl_easy_init());
        CURL *e = s->easy.get();
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        // Keeps curl from resolving "/../" and "/./" in the path before sending it.
        curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, impl_->timeout_ms);
        // Refuses a body whose announced length is over the cap; on_body() catches one that
        // announces none.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(max_body_bytes));
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->error);
        curl_easy_setopt(e, CURLOPT_PRIVATE, s.get());
        impl_->handles.push_back(std::move(s));
    }
}

PictureHttp::~PictureHttp() {
    // Detaches running easy handles from the multi handle, which must happen before they are
    // cleaned up.
    abort_all();
    // The easy handles go before the multi handle that held them.
    impl_->handles.clear();
}

// A transfer that has ended still counts until wait() collects it.
int PictureHttp::in_flight() const { return impl_->running; }

// With no free slot the call does nothing and the tag never gets a Result, so check can_start()
// first.
void PictureHttp::start(const QString &url, int tag) {
    for (auto &sp : impl_->handles) {
        Slot &s = *sp;
        if (s.running) continue;
        s.tag = tag;
        s.cap = impl_->cap;
        s.too_large = false;
        s.body = QByteArray();
        s.error[0] = '\0';
        // The address as Qt encodes it (a space or a non-ASCII letter of a
        // picture name percent-encoded), its path sent as it is.
        curl_easy_setopt(s.easy.get(), CURLOPT_URL, QUrl(url, QUrl::TolerantMode).toEncoded().constData());
        curl_multi_add_handle(impl_->multi.get(), s.easy.get());
        s.running = true;
        ++impl_->running;
        return;
    }
}

// Polls only when nothing has ended yet. The poll also returns on socket activity that completes
// no transfer, so an empty result is normal and the caller calls again.
std::vector<PictureHttp::Result> PictureHttp::wait(int max_ms) {
    std::vector<Result> out;
    CURLM *multi = impl_->multi.get();
    int still = 0;
    curl_multi_perform(multi, &still);
    auto collect = [&] {
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Slot *s = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&s));
            // Copied out now, because msg is no longer valid once stop() removes the handle.
            const CURLcode rc = msg->data.result;
            long status = 0;
            curl_easy_getinfo(s->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            impl_->stop(*s);
            long port = 0;
            curl_easy_getinfo(s->easy.get(), CURLINFO_LOCAL_PORT, &port);
            Result r;
            r.tag = s->tag;
            r.local_port = int(port);
            r.too_large = s->too_large || rc == CURLE_FILESIZE_EXCEEDED;
            r.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
            // A failed transfer carries the status only when the server refused
            // with one; a cut answer after "200" is a failure without status.
            r.ok = rc == CURLE_OK && status < 400;
            // A complete 404 gives status 404 and "HTTP 404"; a 200 cut short gives status 0 and
            // curl's error text.
            r.status = r.ok || status >= 400 ? int(status) : 0;
            if (r.ok) {
                r.body = std::move(s->body);
            } else if (rc == CURLE_OK) {
                r.error = QStringLiteral("HTTP %1").arg(status);
            } else {
                r.error = QString::fromUtf8(s->error[0] ? s->error : curl_easy_strerror(rc));
            }
            // Drops the partial or error body of a failed request, so an idle slot holds no memory
            // for it.
            s->body = QByteArray();
            out.push_back(std::move(r));
        }
    };
    collect();
    if (out.empty()) {
        // curl_multi_poll() rejects a negative timeout, hence the lower bound of 0.
        curl_multi_poll(multi, nullptr, 0, std::max(0, max_ms), nullptr);
        curl_multi_perform(multi, &still);
        collect();
    }
    return out;
}

void PictureHttp::wake() { curl_multi_wakeup(impl_->multi.get()); }

// Also discards transfers that ended but were not yet collected. Partial bodies stay in their
// slots until start() reuses them.
void PictureHttp::abort_all() {
    for (auto &s : impl_->handles)
        if (s->running) impl_->stop(*s);
}

#include "cli_fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <memory>
#include <utility>

namespace vesk_cli {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlMultiFree {
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
struct CurlEasyFree {
    void operator()(CURL *e) const { curl_easy_cleanup(e); }
};

std::string hex_of(const unsigned char *digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < crypto_hash_sha256_BYTES; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// Bodies up to this size are kept in memory and written with one call when
// complete; a larger one goes to its side file as it arrives.  With the
// transfers and the finishers' backlog that bounds the memory held at about
// 40 MiB; pictures are far smaller.
constexpr size_t kInMemoryBody = size_t(1) << 20;
// Bytes curl reads from a socket at once: a picture in a few reads.
constexpr long kReceiveBuffer = 256 * 1024;

int open_side_file(const std::filesystem::path &target) {
    return ::open(side_file(target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Writes all of data to fd; 0 or the errno of the failure.
int write_all(int fd, const char *data, size_t len) {
    size_t done = 0;
    while (done < len) {
        const ssize_t w = ::write(fd, data + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : ENOSPC;
        done += size_t(w);
    }
    return 0;
}

// One running transfer: its easy handle (reused from job to job so its
// connection stays alive) and the body received so far.  The transfer loop
// touches no file unless a body outgrows memory: the side file's creation
// and rename wait on the folder's lock, which the finishers hold in turn.
struct Transfer {
    std::unique_ptr<CURL, CurlEasyFree> easy;
    FetchJob *job = nullptr;
    bool running = false;  // in the multi handle
    int fd = -1;           // the side file, once the body went to it
    uint64_t bytes = 0;
    int write_errno = 0;
    std::string body;      // what arrived, while it is below kInMemoryBody
    bool spilled = false;  // the body went to fd as it arrived (hashed on the way)
    crypto_hash_sha256_state sha{};
};

// A complete transfer, handed from the transfer loop to the finishing threads.
struct Received {
    FetchJob *job = nullptr;
    int fd = -1;  // the side file when the body was too large to keep, open; closed by the finisher
    std::string body;
    bool spilled = false;
    uint64_t bytes = 0;
    crypto_hash_sha256_state sha{};
};

// Finishes complete transfers on threads of their own: hashes the body,
// writes it to its side file with one call, closes it and renames it to its
// name (a body too large to keep is in its side file already).  SHA-256 of 60 KB takes longer than fetching it on
// loopback, so the transfer loop doing it in turn would hold up every transfer.  m guards the queues and the count; it
// is a leaf lock.
class HashPool {
public:
    explicit HashPool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~HashPool() {
        {
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto &t : threads_) t.join();
    }
    void add(Received r) {
        {
            std::lock_guard<std::mutex> g(m_);
            queue_.push_back(std::move(r));
            ++outstanding_;
        }
        cv_.notify_one();
    }
    // Jobs finished since the last call.
    std::vector<FetchJob *> take_done() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<FetchJob *> out;
        out.swap(done_);
        return out;
    }
    size_t outstanding() {
        std::lock_guard<std::mutex> g(m_);
        return outstanding_;
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "vesk-hash");
        for (;;) {
            Received r;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                r = std::move(queue_.front());
                queue_.pop_front();
            }
            finish(r);
            std::lock_guard<std::mutex> g(m_);
            done_.push_back(r.job);
            --outstanding_;
        }
    }
    static void finish(Received &r) {
        FetchJob &job = *r.job;
        const auto part = side_file(job.target);
        int err = 0;
        if (!r.spilled) {
            crypto_hash_sha256_update(&r.sha, reinterpret_cast<const unsigned char *>(r.body.data()), r.body.size());
            r.fd = open_side_file(job.target);
            if (r.fd < 0) {
                job.error = "cannot create " + part.string() + ": " + std::strerror(errno);
                job.write_failed = true;
                return;
            }
            err = write_all(r.fd, r.body.data(), r.body.size());
        }
        if (::close(r.fd) != 0 && err == 0) err = errno;
        std::error_code ec;
        if (err != 0) {
            job.error = "cannot write " + part.string() + ": " + std::strerror(err);
            job.write_failed = true;
        } else if (std::filesystem::rename(part, job.target, ec); ec) {
            job.error = "cannot rename to " + job.target.string() + ": " + ec.message();
            job.write_failed = true;
        } else {
            unsigned char digest[crypto_hash_sha256_BYTES];
            crypto_hash_sha256_final(&r.sha, digest);
            job.sha256 = hex_of(digest);
            job.size = r.bytes;
            job.ok = true;
            job.error.clear();
            return;
        }
        std::filesystem::remove(part, ec);
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Received> queue_;    // guarded by m_
    std::vector<FetchJob *> done_;  // guarded by m_
    size_t outstanding_ = 0;        // guarded by m_: queued or being finished
    bool stopping_ = false;         // guarded by m_
    std::vector<std::thread> threads_;
};

size_t on_body(char *data, size_t size, size_t n, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t len = size * n;
    if (!t->spilled && t->body.size() + len <= kInMemoryBody) {
        if (t->body.empty()) {
            curl_off_t expected = -1;
            curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            if (expected > 0) t->body.reserve(size_t(std::min<curl_off_t>(expected, kInMemoryBody)));
        }
        t->body.append(data, len);
        t->bytes += len;
        return len;
    }
    if (!t->spilled) {
        // Too large to keep: what came so far goes to the side file, the rest as it arrives.
        t->spilled = true;
        if ((t->fd = open_side_file(t->job->target)) < 0) {
            t->write_errno = errno;
            return 0;
        }
        crypto_hash_sha256_update(&t->sha, reinterpret_cast<const unsigned char *>(t->body.data()), t->body.size());
        t->write_errno = write_all(t->fd, t->body.data(), t->body.size());
        std::string().swap(t->body);
        if (t->write_errno != 0) return 0;
    }
    if ((t->write_errno = write_all(t->fd, data, len)) != 0) return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
    crypto_hash_sha256_update(&t->sha, reinterpret_cast<const unsigned char *>(data), len);
    t->bytes += len;
    return len;
}

// A failure that a later attempt may not repeat.
bool may_pass(CURLcode rc, long status) {
    if (rc == CURLE_OK) return status >= 500 || status == 408 || status == 429;
    return rc != CURLE_WRITE_ERROR && rc != CURLE_URL_MALFORMAT && rc != CURLE_UNSUPPORTED_PROTOCOL;
}

struct Pending {
    FetchJob *job;
    Clock::time_point not_before;
};

}  // namespace

std::filesystem::path side_file(const std::filesystem::path &target) {
    std::filesystem::path p = target;
    p += ".part";
    return p;
}

bool hash_file(const std::filesystem::path &path, std::string &sha256, uint64_t &size) {
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f) return false;
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    unsigned char buf[65536];
    size = 0;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        crypto_hash_sha256_update(&st, buf, n);
        size += n;
    }
    if (std::ferror(f.get())) return false;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&st, digest);
    sha256 = hex_of(digest);
    return true;
}

void fetch_all(std::vector<FetchJob> &jobs, const FetchOptions &opt, const std::function<void(FetchJob &)> &on_done,
               const std::function<void()> &tick, const std::atomic<bool> *stop) {
    static const bool ready = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return sodium_init() >= 0;
    }();
    (void)ready;
    std::unique_ptr<CURLM, CurlMultiFree> multi(curl_multi_init());
    const int width = std::max(1, opt.jobs);
    curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, long(width));
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, long(width));

    std::vector<Transfer> slots(static_cast<size_t>(width));
    std::vector<Transfer *> idle;
    for (auto &t : slots) {
        t.easy.reset(curl_easy_init());
        idle.push_back(&t);
    }
    std::deque<Pending> pending;
    for (auto &j : jobs) pending.push_back({&j, Clock::now()});
    int active = 0;
    bool halted = false;
    HashPool hashers(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
    // Complete bodies waiting for their finisher are held in memory: past
    // this many no transfer starts until they are written.
    const size_t backlog = size_t(4 * width);
    auto can_start = [&] { return !idle.empty() && hashers.outstanding() < backlog; };

    auto end_side_file = [](Transfer &t) {
        t.body.clear();
        if (t.fd < 0) return;
        ::close(t.fd);
        t.fd = -1;
        std::error_code ec;
        std::filesystem::remove(side_file(t.job->target), ec);
    };
    auto start = [&](Transfer &t, FetchJob &job) {
        t.job = &job;
        t.running = true;
        ++job.attempts;
        t.bytes = 0;
        t.write_errno = 0;
        t.body.clear();
        t.spilled = false;
        crypto_hash_sha256_init(&t.sha);
        CURL *e = t.easy.get();
        curl_easy_setopt(e, CURLOPT_URL, job.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(opt.connect_timeout_s));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, long(std::max(1, opt.stall_s)));
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_multi_add_handle(multi.get(), e);
        ++active;
        return true;
    };
    auto finish = [&](FetchJob &job) { on_done(job); };

    while (!pending.empty() || active > 0 || hashers.outstanding() > 0) {
        if ((stop && stop->load()) || halted) break;
        const auto now = Clock::now();
        for (size_t scanned = pending.size(); scanned > 0 && !halted && can_start(); --scanned) {
            Pending p = pending.front();
            pending.pop_front();
            if (p.not_before > now) {
                pending.push_back(p);
                continue;
            }
            Transfer *t = idle.back();
            idle.pop_back();
            if (!start(*t, *p.job)) {
                idle.push_back(t);
                halted = true;
                finish(*p.job);
            }
        }
        int running = 0;
        curl_multi_perform(multi.get(), &running);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            Transfer *t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char **>(&t));
            const CURLcode rc = msg->data.result;
            curl_multi_remove_handle(multi.get(), msg->easy_handle);
            t->running = false;
            --active;
            FetchJob &job = *t->job;
            long status = 0;
            curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
            job.http_status = status;
            if (rc == CURLE_OK && status == 200 && t->bytes > 0) {
                Received r;
                r.job = &job;
                r.fd = std::exchange(t->fd, -1);
                r.body = std::move(t->body);
                t->body = std::string();
                r.spilled = t->spilled;
                r.bytes = t->bytes;
                r.sha = t->sha;
                idle.push_back(t);
                hashers.add(std::move(r));
                continue;
            }
            end_side_file(*t);
            if (t->write_errno != 0) {
                job.error = "cannot write " + side_file(job.target).string() + ": " + std::strerror(t->write_errno);
                job.write_failed = true;
                halted = true;
            } else if (rc != CURLE_OK) {
                job.error = std::string("HTTP ") + curl_easy_strerror(rc);
            } else {
                job.error = status == 200 ? "HTTP empty body" : "HTTP status " + std::to_string(status);
            }
            idle.push_back(t);
            if (!job.write_failed && may_pass(rc, status) && job.attempts <= opt.retries) {
                const int wait_ms = opt.backoff_ms << (job.attempts - 1);
                pending.push_back({&job, Clock::now() + std::chrono::milliseconds(wait_ms)});
            } else {
                finish(job);
            }
        }
        for (FetchJob *j : hashers.take_done()) {
            halted = halted || j->write_failed;
            finish(*j);
        }
        if (tick) tick();
        // A free slot and a job due: start it now rather than wait for the sockets.
        const auto due = Clock::now();
        const bool startable = can_start() && std::any_of(pending.begin(), pending.end(),
                                                          [&](const Pending &p) { return p.not_before <= due; });
        const bool backlogged = !idle.empty() && !can_start();  // woken by no socket: look again soon
        if (!startable && (active > 0 || !pending.empty()))
            curl_multi_poll(multi.get(), nullptr, 0, backlogged ? 1 : active > 0 ? 100 : 20, nullptr);
        else if (active == 0 && pending.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // only hashes left
    }
    // Complete pictures are kept whatever happens: wait for their hashes.
    while (hashers.outstanding() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (FetchJob *j : hashers.take_done()) finish(*j);
    // Interrupted or halted: abandon what runs, leave the rest untouched.
    for (auto &t : slots) {
        if (!t.running) continue;
        curl_multi_remove_handle(multi.get(), t.easy.get());
        end_side_file(t);
        if (!t.job->ok && t.job->error.empty()) t.job->error = "interrupted";
    }
    for (auto &p : pending)
        if (p.job->error.empty()) p.job->error = "interrupted";
}

}  // namespace vesk_cli

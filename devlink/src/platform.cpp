// Portability wrappers over threads, locks, events and sockets, mapped from
// the Windows primitives they were modelled on to POSIX with the same results:
// mutexes are recursive and owned by a thread, events auto-reset, closing and
// releasing give 1 when done and 0 when not, a connect counts as done only
// when it succeeded.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include "devlink.h"
#include "log.h"

#define DL_MODULE "client_test\\src\\platform"

namespace {

constexpr int kConnectLimitMs = 15000;

// Owned by one thread at a time, which may enter again; only the owner may
// leave (a leave from any other thread fails instead of unlocking a lock it
// does not hold).  depth is touched by the owner alone.
struct Mutex {
    std::timed_mutex m;
    std::atomic<std::thread::id> owner{};
    int depth = 0;

    bool mine() const { return owner.load() == std::this_thread::get_id(); }
    void took() {
        owner.store(std::this_thread::get_id());
        depth = 1;
    }
};

struct Event {
    std::mutex m;
    std::condition_variable cv;
    bool signalled = false;
};

struct Thread {
    pthread_t id;
};

}  // namespace

extern "C" {

DEVLINK_API DEVLINK_HANDLE createMutex(DEVLINK_HANDLE *h) {
    auto *m = new (std::nothrow) Mutex;
    if (h) *h = m;
    return m;
}

// The close and release results are those of the calls the wrappers were
// modelled on: non-zero (1) when done, 0 when not.  enterCS gives the wait
// result: 0 obtained, -1 failed.

DEVLINK_API int releaseMutex(DEVLINK_HANDLE *h) {
    if (!h || !*h) return 0;
    delete static_cast<Mutex *>(*h);
    *h = nullptr;
    return 1;
}

DEVLINK_API int enterCS(DEVLINK_HANDLE *h) {
    if (!h || !*h) return -1;
    auto *m = static_cast<Mutex *>(*h);
    if (m->mine()) {
        ++m->depth;
        return 0;
    }
    m->m.lock();
    m->took();
    return 0;
}

DEVLINK_API int enterTryCS(DEVLINK_HANDLE *h, int ms) {
    if (!h || !*h) return -1;
    auto *m = static_cast<Mutex *>(*h);
    if (m->mine()) {
        ++m->depth;
        return 0;
    }
    if (!m->m.try_lock_for(std::chrono::milliseconds(ms < 0 ? 0 : ms))) return -1;
    m->took();
    return 0;
}

DEVLINK_API int leaveCS(DEVLINK_HANDLE *h) {
    if (!h || !*h) return 0;
    auto *m = static_cast<Mutex *>(*h);
    if (!m->mine()) return 0;  // not held by this thread
    if (--m->depth == 0) {
        m->owner.store(std::thread::id());
        m->m.unlock();
    }
    return 1;
}

DEVLINK_API DEVLINK_HANDLE createCondx(DEVLINK_HANDLE *h) {
    auto *e = new (std::nothrow) Event;
    if (h) *h = e;
    return e;
}

DEVLINK_API int releaseCondx(DEVLINK_HANDLE *h) {
    if (!h || !*h) return 0;
    delete static_cast<Event *>(*h);
    *h = nullptr;
    return 1;
}

DEVLINK_API int setCondx(DEVLINK_HANDLE *h) {
    if (!h || !*h) return -1;
    auto *e = static_cast<Event *>(*h);
    {
        std::lock_guard<std::mutex> g(e->m);
        e->signalled = true;
    }
    e->cv.notify_one();
    return 0;
}

DEVLINK_API int waitCondx(DEVLINK_HANDLE *h, int ms) {
    if (!h || !*h) return -1;
    auto *e = static_cast<Event *>(*h);
    std::unique_lock<std::mutex> lk(e->m);
    if (ms < 0)
        e->cv.wait(lk, [&] { return e->signalled; });
    else if (!e->cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return e->signalled; }))
        return -1;
    e->signalled = false;  // auto-reset: one waiter takes the signal
    return 0;
}

DEVLINK_API int pthreadJoinx(DEVLINK_HANDLE h) {
    if (!h) return -1;
    auto *t = static_cast<Thread *>(h);
    const int r = pthread_join(t->id, nullptr);
    delete t;
    return r == 0 ? 0 : -1;
}

DEVLINK_API int pthread_create_ex(DEVLINK_HANDLE *h, void * /*attr*/, void *(*start)(void *), void *arg) {
    if (!h || !start) return -1;
    auto *t = new (std::nothrow) Thread;
    if (!t) return -1;
    if (pthread_create(&t->id, nullptr, start, arg) != 0) {
        delete t;
        return -1;
    }
    *h = t;
    return 0;
}

DEVLINK_API int ls_gettimeofday(ls_timeval *tv) {
    if (!tv) return -1;
    struct timeval now;
    gettimeofday(&now, nullptr);
    tv->tv_sec = int32_t(now.tv_sec);
    tv->tv_usec = int32_t(now.tv_usec / 1000 * 1000);
    return 0;
}

DEVLINK_API void ls_usleep(int usec) {
    int ms = usec / 1000;
    if (ms < 1) ms = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

DEVLINK_API int select_ex(int /*n*/, void *readfds, void *writefds, void *errorfds, void *timeout) {
    return select(FD_SETSIZE, static_cast<fd_set *>(readfds), static_cast<fd_set *>(writefds),
                  static_cast<fd_set *>(errorfds), static_cast<struct timeval *>(timeout));
}

DEVLINK_API int platform_socket_nonblock(int sock, int nonblock) {
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(sock, F_SETFL, nonblock ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

DEVLINK_API int connect_ex(int sock, const void *addr, int addrlen) {
    if (platform_socket_nonblock(sock, 1) < 0) return -1;
    (void)::connect(sock, static_cast<const struct sockaddr *>(addr), socklen_t(addrlen));
    // poll rather than select: an fd_set cannot hold a socket numbered 1024 or
    // more, and a process with many open files would overrun it.
    struct pollfd p {
        sock, POLLOUT, 0
    };
    int r;
    do { r = poll(&p, 1, kConnectLimitMs); } while (r < 0 && errno == EINTR);
    if (r <= 0) return -1;
    // Writable with a pending error is a refused connect (on Windows it would
    // land in the error set instead); only a clean connect counts.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
    if (platform_socket_nonblock(sock, 0) < 0) return -1;
    return 1;
}

DEVLINK_API int platform_socket_set_buf(int sock, int rcvbuf, int sndbuf) {
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf) != 0)
        std::fprintf(stderr, "setsockopt SO_RCVBUF %d failed\n", rcvbuf);
    if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf) != 0)
        std::fprintf(stderr, "setsockopt SO_SNDBUF %d failed\n", sndbuf);
    return 0;
}

DEVLINK_API int platform_socket_timeout(int sock, int seconds) {
    struct timeval tv {
        seconds, 0
    };
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) DL_LOG("set SO_RCVTIMEO error!\n");
    if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) DL_LOG("set SO_SNDTIMEO error!\n");
    return 0;
}

DEVLINK_API int platform_socket_keepalive(int /*sock*/) { return 0; }

DEVLINK_API int wait_answer_sleep(volatile int *status, int timeout_us, int want) {
    if (!status) return -1;
    // The word is written by another thread: read it atomically, so that a
    // writer that stores atomically is properly ordered with this wait.
    auto load = [status] { return __atomic_load_n(status, __ATOMIC_ACQUIRE); };
    if (load() == want) return 0;
    int waited = 0;
    while (load() == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        waited += 50000;
        if (load() == want) return 0;
        if (waited >= timeout_us) return -1;
    }
    return load() == want ? 0 : -1;
}

DEVLINK_API void Time_tToCustomTime(int32_t t, CustomTime *out) {
    if (!out) return;
    time_t tt = t;
    struct tm tm;
    gmtime_r(&tt, &tm);
    out->year = tm.tm_year + 1900;
    out->month = uint8_t(tm.tm_mon + 1);
    out->day = uint8_t(tm.tm_mday);
    out->hour = uint8_t(tm.tm_hour);
    out->minute = uint8_t(tm.tm_min);
    out->second = uint8_t(tm.tm_sec);
    out->weekday = uint8_t(tm.tm_wday);
}

DEVLINK_API int64_t CustomTimeTotime_t(CustomTime t) {
    struct tm tm {};
    tm.tm_year = t.year > 1900 ? t.year - 1900 : 0;
    tm.tm_mon = t.month > 0 ? t.month - 1 : 0;
    tm.tm_mday = int8_t(t.day);
    tm.tm_hour = int8_t(t.hour);
    tm.tm_min = int8_t(t.minute);
    tm.tm_sec = int8_t(t.second);
    tm.tm_isdst = 0;
    errno = 0;
    const time_t r = mktime(&tm);
    if (r == time_t(-1) && errno != 0) return -1;
    return int64_t(r);
}

}  // extern "C"

// Process resource counts for the leak checks of the fault and soak tests:
// open descriptors and threads, read from /proc/self.
#pragma once

#include <dirent.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace resources {

// Entries of a /proc directory; the directory's own descriptor is counted on
// every call alike, so differences are exact.
inline int count_entries(const char *dir) {
    DIR *d = ::opendir(dir);
    if (!d) return -1;
    int n = 0;
    while (const dirent *e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    return n;
}

struct Counts {
    int fds = 0;
    int threads = 0;
    bool operator==(const Counts &o) const { return fds == o.fds && threads == o.threads; }
};

inline std::ostream &operator<<(std::ostream &os, const Counts &c) {
    return os << "{fds " << c.fds << ", threads " << c.threads << "}";
}

inline Counts now() { return Counts{count_entries("/proc/self/fd"), count_entries("/proc/self/task")}; }

// The counts to come back to.  ThreadSanitizer starts a helper thread of its
// own at the first thread creation; one short thread first keeps it out of
// the difference.
inline Counts baseline() {
    std::thread([] {}).join();
    return now();
}

// Threads and sockets end a little after the event that ends them (a joined
// receive thread, devsim reaping its side every 100 ms): wait for the counts
// to come back, up to limit, and return what was seen last.
inline Counts settle_to(const Counts &want, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Counts c = now();
    while (!(c == want) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c = now();
    }
    return c;
}

// The counts once they have stopped moving (unchanged over a few samples, up
// to limit): a device in the same process may still be starting the threads
// of connections the kernel has already completed.
inline Counts steady(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Counts last = now();
    int same = 0;
    while (same < 5 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const Counts c = now();
        same = c == last ? same + 1 : 0;
        last = c;
    }
    return last;
}

}  // namespace resources

// The SDK log: one switch and one destination for the whole process.  Every
// line is the local time "%Y/%m/%d %H:%M:%S", a blank, the message, and a
// flush, so that a crash loses nothing already written.
//
// Lock: log_mtx guards the destination (log_owned, log_dest) and is held for
// the whole of one line, so a destination switch (vesk_client_log, close,
// uninit) never meets a line half written.  It is a leaf lock: nothing else
// is taken while it is held, and devlink is never called under it.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "sdk_internal.h"

namespace {

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};

struct LogState {
    std::atomic<bool> enabled{false};
    std::mutex log_mtx;
    std::unique_ptr<FILE, FileCloser> log_owned;  // the log file, when one is open
    FILE *log_dest = nullptr;                     // null (unset), stdout, or log_owned
};

LogState &state() {
    static LogState s;
    return s;
}

// Caller holds log_mtx.
void to_stdout_locked(LogState &s) {
    s.log_owned.reset();
    s.log_dest = stdout;
}

// Caller holds log_mtx.
void time_prefix_locked(FILE *out) {
    char buf[128];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local) || std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local) == 0) buf[0] = '\0';
    std::fprintf(out, "%s ", buf);
    std::fflush(out);
}

void write_line(const char *fmt, va_list ap) {
    LogState &s = state();
    std::lock_guard<std::mutex> g(s.log_mtx);
    FILE *out = s.log_dest ? s.log_dest : stdout;
    time_prefix_locked(out);
    std::vfprintf(out, fmt, ap);
    std::fflush(out);
}

}  // namespace

namespace vesk {

bool log_enabled() { return state().enabled.load(); }

void log(const char *fmt, ...) {
    if (!log_enabled()) return;
    va_list ap;
    va_start(ap, fmt);
    write_line(fmt, ap);
    va_end(ap);
}

void log_line(const char *fmt, ...) {
    if (!log_enabled()) return;
    va_list ap;
    va_start(ap, fmt);
    write_line(fmt, ap);
    va_end(ap);
}

void log_always(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    write_line(fmt, ap);
    va_end(ap);
}

void log_to_stdout() {
    LogState &s = state();
    std::lock_guard<std::mutex> g(s.log_mtx);
    to_stdout_locked(s);
}

void log_default_destination() {
    LogState &s = state();
    std::lock_guard<std::mutex> g(s.log_mtx);
    if (!s.log_dest) s.log_dest = stdout;
}

}  // namespace vesk

extern "C" {

VESK_API int vesk_client_log(const char *path, bool on) {
    try {
        LogState &s = state();
        std::lock_guard<std::mutex> g(s.log_mtx);
        s.enabled = on;
        // Turning the log off ends file logging.  Turning it on keeps the
        // destination only until a new one is chosen below; a file that is no
        // longer the destination is closed rather than left open for nothing.
        to_stdout_locked(s);
        if (path) {
            if (FILE *f = std::fopen(path, "a+")) {
                s.log_owned.reset(f);
                s.log_dest = f;
            }
        }
    } catch (...) {}
    return 0;
}

}  // extern "C"

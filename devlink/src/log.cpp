/*
 * Formats each log line on the stack, then under one mutex hands it to the installed callback or,
 * without one, to the environment's chosen stream.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "devlink.h"

namespace devlink {
namespace {

// Guards the callback pair so that a line is never delivered to a callback
// that a concurrent devlink_set_log_callback has just replaced.
std::mutex g_log_mutex;
devlink_log_cb g_cb = nullptr;
void *g_cb_user = nullptr;

enum class Sink { stdout_, stderr_, off };

// The variable is read once, at the first line logged without a callback; unset or unrecognised
// values, "OFF" included, select stdout.
Sink env_sink() {
    static const Sink s = [] {
        const char *v = std::getenv("DEVLINK_LOG");
        if (!v) return Sink::stdout_;
        if (!std::strcmp(v, "off") || !std::strcmp(v, "0") || !std::strcmp(v, "none")) return Sink::off;
        if (!std::strcmp(v, "stderr")) return Sink::stderr_;
        return Sink::stdout_;
    }();
    return s;
}

}  // namespace

void log_printf(const char *fmt, ...) {
    // Longer text is cut to 2047 characters, losing any final newline.
    char line[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> g(g_log_mutex);
    if (g_cb) {
        // Runs with the non-recursive mutex held, so the callback must not log or install a
        // callback itself.
        g_cb(line, g_cb_user);
        return;
    }
    switch (env_sink()) {
        case Sink::off:
            return;
        case Sink::stderr_:
            std::fputs(line, stderr);
            return;
        case Sink::stdout_:
            std::fputs(line, stdout);
            std::fflush(stdout);
            return;
    }
}

}  // namespace devlink

// Waits out a delivery in progress, so the old pair is no longer used once this returns; a null cb
// restores the environment's sink.
extern "C" DEVLINK_API void devlink_set_log_callback(devlink_log_cb cb, void *user_data) {
    std::lock_guard<std::mutex> g(devlink::g_log_mutex);
    devlink::g_cb = cb;
    devlink::g_cb_user = user_data;
}

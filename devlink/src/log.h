// devlink's one log function.  Lines keep the exact format strings of the
// protocol's diagnostics; most carry the "(module,line)function: " prefix.
#pragma once

namespace devlink {

// printf-style; the formatted line goes to the installed callback, or to
// standard output (DEVLINK_LOG=stderr: standard error, DEVLINK_LOG=off: nowhere).
void log_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace devlink

// Each source file defines DL_MODULE as its module path before using DL_LOG.
// The format given is the text after the prefix, so "(%s,%d)%s: " fmt is the
// whole format string of the line.
#define DL_LOG(fmt, ...) ::devlink::log_printf("(%s,%d)%s: " fmt, DL_MODULE, __LINE__, __func__, ##__VA_ARGS__)
#define DL_LOG_RAW(fmt, ...) ::devlink::log_printf(fmt, ##__VA_ARGS__)

// Internal pieces shared by the SDK's sources: the log, the login check, the
// library-wide state and the text-field helpers.  Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vesk_client.h"

namespace vesk {

// ---- SDK log (log.cpp) ------------------------------------------------
// Writes one log line (time prefix, message, flush) while the log switch is on.
void log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));  // same as log
// Writes one log line whatever the switch says (the close line).
void log_always(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
bool log_enabled();
// Closes a log file and makes standard output the destination (close, uninit).
void log_to_stdout();
// Makes standard output the destination when none is set yet (init).
void log_default_destination();

// The P2P service initialisation string: VESK_P2P_SERVICE_STRING from the
// environment when it is 84 capital letters A to P, else the build's default.
// Never logged.
const char *p2p_service_string();

// The guard of every device operation: logs "vesk_client_check ..." and passes
// when the client has a session and is logged in.
bool login_check(vesk_client_s *client);

// The record most recently returned by vesk_client_capi_alloc (read by the
// decode workers); null after vesk_client_capi_free.
vesk_client_s *current_client();

// handle and islogin are written by devlink's closing thread (disconnect
// callback) while caller threads read them.
inline int32_t client_handle(const vesk_client_s *c) { return __atomic_load_n(&c->handle, __ATOMIC_ACQUIRE); }
inline void set_client_handle(vesk_client_s *c, int32_t h) { __atomic_store_n(&c->handle, h, __ATOMIC_RELEASE); }
inline bool client_islogin(const vesk_client_s *c) { return __atomic_load_n(&c->islogin, __ATOMIC_ACQUIRE); }
inline void set_client_islogin(vesk_client_s *c, bool v) { __atomic_store_n(&c->islogin, v, __ATOMIC_RELEASE); }

// Face-search result held in the client record (captures.cpp).
int32_t capture_count(const vesk_client_s *client);
// Frees the held entries and clears the count; the release's result.
int release_captures(vesk_client_s *client);

// Result code of the SDK for an argument it refuses (too long, missing).
constexpr int kBadArgument = VESK_ERR_RANGE;

// True when text is not null and its length is below field_size, i.e. it fits
// a zero-filled field of field_size bytes with its terminating NUL.
inline bool fits_field(const char *text, size_t field_size) {
    return text != nullptr && ::strnlen(text, field_size) < field_size;
}

// Copies text (which must fit, see fits_field) into a field at byte offset off
// of a wire record held as raw bytes.
inline void put_text(void *record, size_t off, const char *text) {
    std::memcpy(static_cast<unsigned char *>(record) + off, text, std::strlen(text));
}

// Reads an int32 at byte offset off of a wire record.
inline int32_t get_i32(const void *record, size_t off) {
    int32_t v;
    std::memcpy(&v, static_cast<const unsigned char *>(record) + off, sizeof v);
    return v;
}
inline void put_i32(void *record, size_t off, int32_t v) {
    std::memcpy(static_cast<unsigned char *>(record) + off, &v, sizeof v);
}

}  // namespace vesk

// SDK frame: library start and stop, client records, connection,
// login, reconnection and closing, the callbacks handed to devlink, the
// device-information fetch and the result texts.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "frame_link.h"
#include "lifecycle.h"
#include "sdk_internal.h"

#ifndef VESK_DEFAULT_P2P_SERVICE_STRING
#error "VESK_DEFAULT_P2P_SERVICE_STRING must come from the build"
#endif

namespace {

// Library-wide state.  sdk_inited is changed only by init and uninit, which
// the caller runs from one thread before and after device work.
struct Library {
    bool sdk_inited = false;
    std::atomic<vesk_client_s *> current{nullptr};
};

Library &lib() {
    static Library l;
    return l;
}

bool valid_service_string(const char *s) {
    if (std::strlen(s) != VESK_P2P_SERVICE_STRING_LEN) return false;
    for (const char *p = s; *p; ++p)
        if (*p < 'A' || *p > 'P') return false;
    return true;
}

int sdk_data_callback(int handle, PACKET_HEAD_ST head, void *data, int len, void *user) {
    auto *c = static_cast<vesk_client_s *>(user);
    if (!c || __atomic_load_n(&c->recv_stop, __ATOMIC_ACQUIRE)) return 0;
    vesk_data_callback cb = c->data_callback;
    if (!cb) return 0;
    try {
        return cb(handle, head, data, len, c->user_data);
    } catch (...) { return 0; }
}

int sdk_disconnect_callback(int handle, void *user) {
    auto *c = static_cast<vesk_client_s *>(user);
    if (!c) return 0;
    // A late notice of a session the record no longer holds (replaced by a
    // reconnect) must not log the new session out.
    if (vesk::client_handle(c) == handle) {
        const bool was_in = vesk::client_islogin(c);
        vesk::set_client_islogin(c, false);
        // A close of the SDK's own reports itself; a failed login is
        // reported by the connect that tried it.
        const int cause = devlink_session_end_cause(handle);
        if (was_in && cause != DEVLINK_END_CALLER)
            vesk::on_link_lost(c, cause == DEVLINK_END_DEADLINE ? VESK_REASON_TIMED_OUT : VESK_REASON_CLOSED_BY_DEVICE);
    }
    vesk_disconnect_callback cb = c->disconnect_callback;
    if (!cb) return 0;
    try {
        return cb(handle, c->user_data);
    } catch (...) { return 0; }
}

// Copies at most 63 characters of the text at off of a record of n bytes.
void copy_dev_text(char (&dst)[VESK_DEV_TEXT_SIZE], const void *record, size_t n, size_t off) {
    const char *src = static_cast<const char *>(record) + off;
    size_t len = ::strnlen(src, std::min<size_t>(n - off, VESK_DEV_TEXT_SIZE - 1));
    std::memcpy(dst, src, len);
    dst[len] = '\0';
}

bool connection_fields_fit(const vesk_client_s *c) {
    return vesk::fits_field(c->address, sizeof c->address) && vesk::fits_field(c->username, sizeof c->username) &&
           ::strnlen(c->password, sizeof c->password) <= VESK_LOGIN_PASSWORD_MAX;
}

// automatic: an attempt of the lifecycle thread, which has announced it as
// RECONNECTING; a caller's connect is announced here as CONNECTING.
int connect_and_login(vesk_client_s *c, const char *what, bool automatic) {
    if (!c) return VESK_ERR_FAILED;
    if (!connection_fields_fit(c)) return vesk::kBadArgument;
    if (!automatic) vesk::on_connecting(c);
    vesk::set_client_islogin(c, false);
    const int h = ai_p2p_client_connect(c->address, sdk_data_callback, sdk_disconnect_callback, c);
    vesk::set_client_handle(c, h < 0 ? -1 : h);
    if (h < 0) {
        vesk::log_line("%s error:%d\r\n", what, h);
        vesk::on_connect_failed(c, VESK_REASON_UNREACHABLE);
        return h;
    }
    (void)devlink_set_command_deadline(h, vesk::life(c).deadline_ms.load());
    LOGIN_REQ_ST req;
    std::memset(&req, 0, sizeof req);
    std::memcpy(req.username, c->username, std::strlen(c->username));
    std::memcpy(req.password, c->password, std::strlen(c->password));
    const int rc = client_auth_login_req(h, req);
    std::memset(&req, 0, sizeof req);  // the clear password does not linger on the stack
    if (rc < 0) {
        vesk::log_line("vesk_client_capi_login error:%d\r\n", rc);
        vesk::on_connect_failed(c, vesk::failure_reason(rc));
        return rc;
    }
    vesk::set_client_islogin(c, true);
    vesk::on_logged_in(c);
    vesk::log_line("vesk_client_capi_login ok\r\n");
    (void)vesk_client_capi_getdevice_info(c);
    return 0;
}

struct ResultText {
    int code;
    const char *text;
};

const char *lookup(const ResultText *table, size_t n, int code) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].code == code) return table[i].text;
    return "Unknow";
}

constexpr ResultText kNetErrors[] = {
    {0, "Success"},
    {-1, "Error"},
    {-2, "Already Max User"},
    {-3, "User Pass Error"},
    {-4, "Already Max Live Task"},
    {-5, "Already Max AI Task"},
    {-6, "Already Max Playback Task"},
    {-7, "Open File Error"},
    {-8, "Open File Is Not Exits"},
    {-9, "Already Max File Task"},
    {-10, "Already Open Write File"},
    {-11, "Picture Not Meet Specifications"},
    {-12, "Alloc Memory Error"},
    {-15, "File Task Open Error"},
    {-16, "Not Support"},
    {-17, "Too Large Size"},
    {-101, "Upgrade File Error"},
    {-1005, "Init Window"},
};

// Rows 0 and -1 to -22 are shared with the PPCS texts (kPpcsRows of them).
constexpr ResultText kP2pErrors[] = {
    {0, "Successful"},
    {-1, "Not Initialized"},
    {-2, "Already Initialized"},
    {-3, "Timeout"},
    {-4, "Invalid ID"},
    {-5, "Invalid Parameter"},
    {-6, "Device Not Online"},
    {-7, "Fail To Resolve Name"},
    {-8, "Invalid Prefix"},
    {-9, "ID Out of Date"},
    {-10, "No Relay Server Available"},
    {-11, "Invalid Session Handle"},
    {-12, "Session Closed By Remote"},
    {-13, "Session Closed Timeout"},
    {-14, "Session Closed Called"},
    {-15, "Remote Site Buffer Full"},
    {-16, "User Listen Break"},
    {-17, "Max Session"},
    {-18, "UDP Port Bind Failed"},
    {-19, "User Connect Break"},
    {-20, "Session Closed Insufficient Memory"},
    {-22, "Fail To Create Thread"},
    {-23, "No Socket Resource"},
    {-24, "Create Thread Error"},
    {-25, "Other Error"},
    {-26, "Session Error"},
};
constexpr size_t kPpcsRows = 22;

}  // namespace

namespace vesk {

const char *p2p_service_string() {
    static std::once_flag warned;
    const char *env = std::getenv("VESK_P2P_SERVICE_STRING");
    if (env && *env) {
        if (valid_service_string(env)) return env;
        // The value itself stays out of every output.
        std::call_once(warned, [] {
            std::fprintf(stderr,
                         "vesk_client: VESK_P2P_SERVICE_STRING is not 84 capital letters A to P; "
                         "the build's value is used\n");
        });
    }
    return VESK_DEFAULT_P2P_SERVICE_STRING;
}

bool login_check(vesk_client_s *client) {
    if (!client) return false;
    const int32_t h = client_handle(client);
    const bool in = client_islogin(client);
    log_line("vesk_client_check handle=%d islogin=%d\r\n", h, in ? 1 : 0);
    return h >= 0 && in;
}

vesk_client_s *current_client() { return lib().current.load(); }

int reconnect_record(vesk_client_s *c, const char *what, bool automatic) {
    // A session still open (for instance after a refused login) is ended
    // before a new one replaces its handle: each refused retry would
    // otherwise keep one session slot, and the forgotten session would still
    // call back into this record after it is freed.
    const int32_t old = client_handle(c);
    if (old >= 0) {
        set_client_handle(c, -1);
        ai_p2p_client_close(old);
    }
    return connect_and_login(c, what, automatic);
}

pqueue **current_client_pqueue() {
    vesk_client_s *c = lib().current.load();
    return c ? c->pqueue : nullptr;
}

}  // namespace vesk

extern "C" {

VESK_API int vesk_client_init(void) {
    try {
        Library &l = lib();
        vesk::log_default_destination();
        if (l.sdk_inited) return 0;
        p2p_init_param param;
        std::memset(&param, 0, sizeof param);
        param.type = DS_P2P_SELF;
        std::snprintf(param.p2p_init_string, sizeof param.p2p_init_string, "%s", vesk::p2p_service_string());
        const int rc = ai_p2p_client_init(&param);
        std::memset(&param, 0, sizeof param);
        if (rc < 0) return rc;
        l.sdk_inited = true;
        return 0;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_uninit(void) {
    try {
        Library &l = lib();
        vesk::log_to_stdout();
        if (l.sdk_inited) {
            ai_p2p_client_deinit();
            l.sdk_inited = false;
        }
    } catch (...) {}
    return 0;
}

VESK_API vesk_client_s *vesk_client_capi_alloc(void) {
    vesk_client_s *c = nullptr;
    try {
        c = new vesk::ClientRecord;
    } catch (...) { return nullptr; }
    // -1, not 0: every check agrees that a fresh record has no session.
    c->handle = -1;
    lib().current.store(c);
    return c;
}

VESK_API int vesk_client_capi_free(vesk_client_s *client) {
    if (!client) return 0;
    try {
        vesk::stop_lifecycle(client);  // no reconnect may start a session past this point
        // devlink keeps the record as the user data of the session's callbacks
        // and owns the face entries: a record freed with either still held would
        // be written by the receive thread after the free and leak the entries.
        const int32_t h = vesk::client_handle(client);
        if (h >= 0) {
            vesk::set_client_handle(client, -1);
            (void)ai_p2p_client_close(h);
        }
        if (client->capture_result.items) (void)vesk::release_captures(client);
    } catch (...) {}
    // Only this record's own entry is cleared: the decoding service keeps
    // working on another record that is still allocated.
    vesk_client_s *expected = client;
    lib().current.compare_exchange_strong(expected, nullptr);
    delete static_cast<vesk::ClientRecord *>(client);
    return 0;
}

VESK_API int vesk_client_capi_connect(vesk_client_s *client) {
    try {
        if (!client) return VESK_ERR_FAILED;
        std::lock_guard<std::mutex> serial(vesk::life(client).connect_mtx);
        if (!connection_fields_fit(client)) return vesk::kBadArgument;
        return vesk::reconnect_record(client, "vesk_client_capi_connect", false);
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_capi_reconnect(vesk_client_s *client) {
    try {
        if (!client) return VESK_ERR_FAILED;
        std::lock_guard<std::mutex> serial(vesk::life(client).connect_mtx);
        if (!connection_fields_fit(client)) return vesk::kBadArgument;
        return vesk::reconnect_record(client, "vesk_client_capi_reconnect", false);
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_capi_close(vesk_client_s *client) {
    try {
        // Closing a client ends file logging: the close line below goes to
        // standard output.
        vesk::log_to_stdout();
        if (!client) return 0;
        vesk::on_closing(client);
        std::lock_guard<std::mutex> serial(vesk::life(client).connect_mtx);
        const int32_t held = vesk::capture_count(client);
        if (held > 0) vesk::log_always("vesk_client_capi_close image_count:%d\r\n", held);
        if (held > 0 || client->capture_result.items) (void)vesk::release_captures(client);
        const int32_t h = vesk::client_handle(client);
        for (int32_t &id : client->ai_id) {
            if (id != 0 && h >= 0) (void)client_ai_stop_send_data_req(h, id);
            id = 0;
        }
        for (int32_t &id : client->live_id) {
            if (id != 0 && h >= 0) (void)client_stop_live_req(h, id);
            id = 0;
        }
        if (h >= 0) {
            (void)ai_p2p_client_close(h);  // runs the disconnect callback for h
            vesk::set_client_handle(client, -1);
        }
        vesk::set_client_islogin(client, false);
        vesk::emit(client, VESK_STATE_CLOSED, VESK_REASON_CLOSED_BY_CALLER);
    } catch (...) {}
    return 0;
}

VESK_API bool vesk_client_capi_isconnect(vesk_client_s *client) {
    return client && vesk::client_handle(client) >= 0 && vesk::client_islogin(client);
}

VESK_API int vesk_client_capi_recv_stop(vesk_client_s *client, bool stop) {
    if (!client) return VESK_ERR_FAILED;
    __atomic_store_n(&client->recv_stop, stop, __ATOMIC_RELEASE);
    return 0;
}

VESK_API bool vesk_client_capi_recv_isstop(vesk_client_s *client) {
    return client && __atomic_load_n(&client->recv_stop, __ATOMIC_ACQUIRE);
}

VESK_API int vesk_client_capi_getdevice_info(vesk_client_s *client) {
    try {
        if (!vesk::login_check(client)) return VESK_ERR_FAILED;
        const int32_t h = vesk::client_handle(client);

        DEV_INFO_ST info;
        std::memset(&info, 0, sizeof info);
        int rc = client_get_dev_info_req(h, 0, &info);
        if (rc < 0) return rc;
        if (vesk::get_i32(&info, 0) != 0) {
            vesk::log_line("vesk_client_capi_getdevice_info error:%d\r\n", rc);
            return rc;
        }

        TEMP_MODULE_INFO_ST module;
        std::memset(&module, 0, sizeof module);
        rc = client_get_temperature_module_info(h, 0, &module);
        if (rc < 0) return rc;
        if (vesk::get_i32(&module, 0) != 0) {
            vesk::log_line("vesk_client_capi_gettemperaturedevice_info error:%d\r\n", rc);
            return rc;
        }

        copy_dev_text(client->dev_text[0], &info, sizeof info, 4);
        copy_dev_text(client->dev_text[2], &info, sizeof info, 40);
        copy_dev_text(client->dev_text[3], &module, sizeof module, 28);
        copy_dev_text(client->dev_text[4], &module, sizeof module, 68);
        copy_dev_text(client->dev_text[5], &module, sizeof module, 36);

        uint32_t version;
        std::memcpy(&version, reinterpret_cast<const unsigned char *>(&info) + 36, sizeof version);
        std::snprintf(client->dev_text[1], sizeof client->dev_text[1], "V%hhu.%hhu.%x.%hhu\n",
                      static_cast<unsigned char>(version >> 24), static_cast<unsigned char>(version >> 16),
                      static_cast<unsigned>((version >> 8) & 0xFF), static_cast<unsigned char>(version));
        return 0;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API const char *vesk_neterror(int code) {
    return lookup(kNetErrors, sizeof kNetErrors / sizeof kNetErrors[0], code);
}

VESK_API const char *vesk_p2perror(int code) {
    return lookup(kP2pErrors, sizeof kP2pErrors / sizeof kP2pErrors[0], code);
}

VESK_API const char *vesk_ppcserror(int code) { return lookup(kP2pErrors, kPpcsRows, code); }

}  // extern "C"

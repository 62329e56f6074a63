// Captured-face records: today's counters, the face search and the release of
// its result, which stays in the client record for the caller to read.
#include <cstring>

#include "sdk_internal.h"

namespace {

// The device's search code of each search type; every other type searches the
// normal-temperature captures.
int32_t search_code(VESK_SEARCH_TYPE type) {
    switch (static_cast<int>(type)) {
        case VESK_SEARCH_ANOMALOUS:
            return 3;
        case VESK_SEARCH_NOMASK:
            return 5;
        case VESK_SEARCH_KIND4:
            return 7;
        default:
            return 9;
    }
}

}  // namespace

namespace vesk {

int32_t capture_count(const vesk_client_s *client) { return client->capture_result.count; }

int release_captures(vesk_client_s *client) {
    const int rc = client_release_search_face_result(&client->capture_result);
    if (rc >= 0) client->capture_result.count = 0;
    return rc;
}

}  // namespace vesk

extern "C" {

VESK_API int vesk_client_capi_getcapture_count(vesk_client_s *client, int *count1, int *count2, int *count3) {
    try {
        if (!vesk::login_check(client)) return VESK_ERR_FAILED;
        PEOPLE_COUNT_ST counts;
        std::memset(&counts, 0, sizeof counts);
        const int rc = client_get_today_peoplecount_req(vesk::client_handle(client), 0, &counts);
        if (rc >= 0 && vesk::get_i32(&counts, 0) == 0) {
            if (count1) *count1 = vesk::get_i32(&counts, 4);
            if (count2) *count2 = vesk::get_i32(&counts, 8);
            if (count3) *count3 = vesk::get_i32(&counts, 12);
            return 0;
        }
        vesk::log_line("vesk_client_capi_getcapture_count error:%d\r\n", rc);
        return rc;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_capi_getcaptureface(vesk_client_s *client, VESK_SEARCH_TYPE type, unsigned int start,
                                             unsigned int end, int *count) {
    try {
        if (!vesk::login_check(client)) return VESK_ERR_FAILED;
        // devlink clears the result record before it fills it: an array still
        // held would be lost, so it is freed here first.
        if (client->capture_result.items) {
            const int rel = vesk::release_captures(client);
            if (rel < 0) {
                vesk::log_line("vesk_client_capi_getcaptureface_release error:%d\r\n", rel);
                return rel;
            }
        }
        const int rc = search_face_info_req(vesk::client_handle(client), search_code(type), static_cast<int32_t>(start),
                                            static_cast<int32_t>(end), &client->capture_result);
        if (rc >= 0 && client->capture_result.ret_code == 0) {
            if (count) *count = client->capture_result.count;
            vesk::log_line("vesk_client_capi_getcaptureface count:%d\r\n", client->capture_result.count);
            return 0;
        }
        vesk::log_line("vesk_client_capi_getcaptureface error:%d\r\n", rc);
        return rc;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_capi_getcaptureface_release(vesk_client_s *client) {
    try {
        if (!client) return VESK_ERR_FAILED;
        const int rc = vesk::release_captures(client);
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_getcaptureface_release error:%d\r\n", rc);
            return rc;
        }
        return 0;
    } catch (...) { return VESK_ERR_FAILED; }
}

}  // extern "C"

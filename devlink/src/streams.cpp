// Talk audio and transparent data: the two packets a client sends without a
// command exchange.  They take no command lock; the channel's write lock in
// ds_client_send_packet keeps each packet whole among the session's other sends.
// Their console lines have no source prefix, like the failure lines of the
// command functions.
#include <cstdint>

#include "log.h"
#include "session.h"
#include "wire.h"

#define DL_MODULE "client_test\\src\\ai_p2p_client"

using namespace devlink;

namespace {

constexpr int kStreamChannel = 2;

bool stream_session(int handle, ds_session &d) {
    if (client_ds_get_client_info_by_handle(handle, &d, nullptr) != 0) return false;
    d.session_ch = kStreamChannel;
    return true;
}

}  // namespace

extern "C" {

// The snapshot (client_get_capture_jpeg_req) is one row of the command table.

DEVLINK_API int client_senddata_talk_proc(int handle, int len, const void *data) {
    try {
        ds_session d;
        if (!stream_session(handle, d)) return DEVLINK_ERR_FAILED;
        if (len < 0 || (len > 0 && !data)) return DEVLINK_ERR_FAILED;
        if (uint32_t(len) > PACKET_MAX_SIZE - sizeof(TALK_AUDIO_HEAD_ST)) return DEVLINK_ERR_FAILED;
        uint8_t head[sizeof(TALK_AUDIO_HEAD_ST)];
        wire::put_u32(head, TALK_AUDIO_MAGIC);
        wire::put_u32(head + 4, uint32_t(len));
        const int ret =
            ds_client_send_packet(&d, PACKET_TYPE_STREAM, STREAM_KIND_TALK_AUDIO, head, sizeof head, data, len);
        if (ret != 0) {
            DL_LOG_RAW("%s ret_code err %d\n", __func__, ret);
            return DEVLINK_ERR_FAILED;
        }
        return 0;
    } catch (...) { return DEVLINK_ERR_FAILED; }
}

DEVLINK_API int client_send_transparent_data(int handle, const void *data, int size) {
    try {
        ds_session d;
        if (!stream_session(handle, d)) return DEVLINK_ERR_FAILED;
        if (size > TRANSPARENT_MAX_SIZE) {
            DL_LOG_RAW("size = %d is too larger.\n", size);
            return DEVLINK_ERR_TOO_LARGE;
        }
        if (size < 0 || (size > 0 && !data)) return DEVLINK_ERR_FAILED;
        const int ret =
            ds_client_send_packet(&d, PACKET_TYPE_TRANSPARENT, TRANSPARENT_KIND_DATA, data, size, nullptr, 0);
        if (ret != 0) {
            DL_LOG_RAW("%s ret_code err %d\n", __func__, ret);
            return DEVLINK_ERR_FAILED;
        }
        return 0;
    } catch (...) { return DEVLINK_ERR_FAILED; }
}

}  // extern "C"

// VESKTempSDK bindings of the video-stream operations: each forwards to the
// flat function of the same name.
#include "vesk_client.h"

int VESKTempSDK::vesk_client_video_stream_request(vesk_client_s *client, int channel, int stream) {
    return vesk_client_capi_video_stream_request(client, channel, stream);
}

int VESKTempSDK::vesk_client_video_stream_stop(vesk_client_s *client, int live_id) {
    return vesk_client_capi_video_stream_stop(client, live_id);
}

// FFmpeg, loaded when the first decoder opens.  Only the decoder uses it, and
// most programs on the SDK never decode: linking it would make every one of
// them load libavcodec, libavutil, libswscale and the hundred libraries under
// them at start-up.  The libraries are opened by the sonames of the headers
// the SDK was built against, so the table's types are the ones those headers
// declare.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace vesk::ffmpeg {

// The FFmpeg functions the decoder calls, named as FFmpeg names them.
struct Api {
    decltype(&::avcodec_find_decoder) avcodec_find_decoder;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
    decltype(&::avcodec_open2) avcodec_open2;
    decltype(&::avcodec_send_packet) avcodec_send_packet;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers;
    decltype(&::avcodec_free_context) avcodec_free_context;
    decltype(&::avcodec_parameters_alloc) avcodec_parameters_alloc;
    decltype(&::avcodec_parameters_free) avcodec_parameters_free;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context;
    decltype(&::av_packet_alloc) av_packet_alloc;
    decltype(&::av_packet_free) av_packet_free;
    decltype(&::av_packet_unref) av_packet_unref;
    decltype(&::av_frame_alloc) av_frame_alloc;
    decltype(&::av_frame_free) av_frame_free;
    decltype(&::av_frame_unref) av_frame_unref;
    decltype(&::av_frame_move_ref) av_frame_move_ref;
    decltype(&::av_malloc) av_malloc;
    decltype(&::av_free) av_free;
    decltype(&::av_strerror) av_strerror;
    decltype(&::av_image_get_buffer_size) av_image_get_buffer_size;
    decltype(&::av_image_fill_arrays) av_image_fill_arrays;
    decltype(&::sws_getContext) sws_getContext;
    decltype(&::sws_scale) sws_scale;
    decltype(&::sws_freeContext) sws_freeContext;
};

// The table, loading the libraries at the first call (once per process, from
// any thread); null when a library or one of its functions is missing, which
// the first call writes to the SDK log.  The libraries stay loaded until the
// process ends: FFmpeg keeps global state that unloading would leave dangling.
const Api *load();

// The table after load() succeeded: only code that holds an FFmpeg object
// (an open decoder) calls it.
const Api &api();

}  // namespace vesk::ffmpeg

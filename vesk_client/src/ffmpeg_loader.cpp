/*
 * Opens the FFmpeg libraries with dlopen and fills one static table of function pointers with
 * dlsym. The first load() does this inside call_once while other threads wait for it, and the
 * table's address is published only once every function has been found. api() returns the table
 * without that test, so a successful load() has to come first.
 */
#include "ffmpeg_loader.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

#include <mutex>
#include <string>

#include "sdk_internal.h"

namespace vesk::ffmpeg {
namespace {

// May be partly filled after a failed load, so g_loaded, not the table's contents, tells whether
// it can be used.
Api g_api{};
const Api *g_loaded = nullptr;  // written once inside call_once, read after it
std::once_flag g_once;

// The soname FFmpeg's build gives a library of this major version.
std::string soname(const char *name, int major) { return "lib" + std::string(name) + ".so." + std::to_string(major); }

void *open_library(const char *name, int major) {
    const std::string so = soname(name, major);
    // RTLD_NOW makes a missing symbol fail here instead of at a later call; RTLD_LOCAL keeps these
    // symbols from serving libraries loaded afterwards.
    void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // dlerror() clears its message when read, so it is called once and kept.
        const char *why = dlerror();
        vesk::log_line("video decoding unavailable: cannot load %s (%s)\r\n", so.c_str(), why ? why : "not found");
    }
    return h;
}

// F is deduced from the table field, so the cast follows the field's type.
template <class F>
bool resolve(void *lib, const char *lib_name, const char *fn_name, F &out) {
    out = reinterpret_cast<F>(dlsym(lib, fn_name));
    if (!out) vesk::log_line("video decoding unavailable: %s has no %s\r\n", lib_name, fn_name);
    return out != nullptr;
}

bool load_all() {
    // Dependencies first: libavcodec and libswscale need libavutil's symbols.
    void *util = open_library("avutil", LIBAVUTIL_VERSION_MAJOR);
    if (!util) return false;
    void *codec = open_library("avcodec", LIBAVCODEC_VERSION_MAJOR);
    if (!codec) return false;
    void *scale = open_library("swscale", LIBSWSCALE_VERSION_MAJOR);
    if (!scale) return false;
    Api &a = g_api;
// The field, the symbol and the logged name come from one token. The && chain stops at the first
// missing function, so only that one is logged.
#define VESK_FROM(lib, fn) resolve(lib, #lib, #fn, a.fn)
    return VESK_FROM(codec, avcodec_find_decoder) && VESK_FROM(codec, avcodec_alloc_context3) &&
           VESK_FROM(codec, avcodec_open2) && VESK_FROM(codec, avcodec_send_packet) &&
           VESK_FROM(codec, avcodec_receive_frame) && VESK_FROM(codec, avcodec_flush_buffers) &&
           VESK_FROM(codec, avcodec_free_context) && VESK_FROM(codec, avcodec_parameters_alloc) &&
           VESK_FROM(codec, avcodec_parameters_free) && VESK_FROM(codec, avcodec_parameters_to_context) &&
           VESK_FROM(codec, av_packet_alloc) && VESK_FROM(codec, av_packet_free) && VESK_FROM(codec, av_packet_unref) &&
           VESK_FROM(util, av_frame_alloc) && VESK_FROM(util, av_frame_free) && VESK_FROM(util, av_frame_unref) &&
           VESK_FROM(util, av_frame_move_ref) && VESK_FROM(util, av_malloc) && VESK_FROM(util, av_free) &&
           VESK_FROM(util, av_strerror) && VESK_FROM(util, av_image_get_buffer_size) &&
           VESK_FROM(util, av_image_fill_arrays) && VESK_FROM(scale, sws_getContext) && VESK_FROM(scale, sws_scale) &&
           VESK_FROM(scale, sws_freeContext);
#undef VESK_FROM
}

}  // namespace

const Api *load() {
    // An exception leaves g_once unset, so the next load() tries again, whereas a false result
    // from load_all() is final.
    try {
        // A failed load is final: the libraries a process can open do not
        // change while it runs, and one log line is enough.
        std::call_once(g_once, [] {
            if (load_all()) g_loaded = &g_api;
        });
    } catch (...) { return nullptr; }
    return g_loaded;
}

const Api &api() { return g_api; }

}  // namespace vesk::ffmpeg

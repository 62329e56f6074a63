// Owners of FFmpeg objects for the suite's own programs (devsim, the vesk
// tool, the benchmarks): std::unique_ptr with the object's free function as
// its deleter.  The SDK loads FFmpeg at run time and has owners of its own;
// the examples keep theirs inline so that each reads and builds alone.
#pragma once

#include <memory>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace av {

// Calls FreeFunction with the pointer, or with its address for the free
// functions that also clear the caller's pointer (av_frame_free(&f)).
template <auto FreeFunction>
struct Free {
    template <class T>
    void operator()(T *p) const {
        if constexpr (std::is_invocable_v<decltype(FreeFunction), T **>)
            FreeFunction(&p);
        else
            FreeFunction(p);
    }
};

template <class T, auto FreeFunction>
using Ptr = std::unique_ptr<T, Free<FreeFunction>>;

using CodecContextPtr = Ptr<AVCodecContext, avcodec_free_context>;
using FramePtr = Ptr<AVFrame, av_frame_free>;
using PacketPtr = Ptr<AVPacket, av_packet_free>;

}  // namespace av

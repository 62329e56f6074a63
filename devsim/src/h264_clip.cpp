// Encodes devsim's synthetic test pattern to H.264 with libavcodec.
#include "devsim_clip.h"

#include <map>
#include <tuple>
#include <mutex>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "av_ptr.h"

namespace devsim {
namespace {

// A moving colour field with a bright square travelling across it: enough
// structure that every picture differs and the decoder's output is checkable.
void draw_pattern(AVFrame *f, int n) {
    const int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y) {
        uint8_t *row = f->data[0] + ptrdiff_t(y) * f->linesize[0];
        for (int x = 0; x < w; ++x) row[x] = uint8_t(16 + ((x + y + 3 * n) * 219 / (w + h)) % 220);
    }
    for (int y = 0; y < h / 2; ++y) {
        uint8_t *u = f->data[1] + ptrdiff_t(y) * f->linesize[1];
        uint8_t *v = f->data[2] + ptrdiff_t(y) * f->linesize[2];
        for (int x = 0; x < w / 2; ++x) {
            u[x] = uint8_t(64 + (x * 128 / (w / 2) + n) % 128);
            v[x] = uint8_t(64 + (y * 128 / (h / 2) + 2 * n) % 128);
        }
    }
    const int side = h / 6, x0 = (n * 8) % (w - side), y0 = (h - side) / 2 + (n % 10) * 2;
    for (int y = y0; y < y0 + side && y < h; ++y)
        for (int x = x0; x < x0 + side; ++x) f->data[0][ptrdiff_t(y) * f->linesize[0] + x] = 235;
}

bool drain(AVCodecContext *ctx, AVPacket *pkt, H264Clip &clip) {
    for (;;) {
        const int r = avcodec_receive_packet(ctx, pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        clip.access_units.emplace_back(pkt->data, pkt->data + pkt->size);
        av_packet_unref(pkt);
    }
}

std::shared_ptr<const H264Clip> encode(int width, int height, int frames, int b_frames) {
    const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec) return nullptr;
    av::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    av::FramePtr frame(av_frame_alloc());
    av::PacketPtr pkt(av_packet_alloc());
    if (!ctx || !frame || !pkt) return nullptr;
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = AVRational{1, kClipFps};
    ctx->framerate = AVRational{kClipFps, 1};
    ctx->gop_size = kClipFps;
    ctx->max_b_frames = b_frames;
    ctx->bit_rate = int64_t(width) * height * 3;  // ~2.8 Mbit/s at 1280x720
    ctx->thread_count = 1;                        // same bytes on every machine
    // No global header: SPS and PPS go in-band in front of every IDR picture,
    // as a camera sends them, so a client may join the stream at any IDR.
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    if (b_frames > 0)
        av_opt_set(ctx->priv_data, "profile", "main", 0);  // B-frames: pictures reordered, output delayed
    else
        av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "log=-1", 0);  // the encoder's statistics are noise in test logs
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return nullptr;

    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;

    auto clip = std::make_shared<H264Clip>();
    clip->width = width;
    clip->height = height;
    for (int n = 0; n < frames; ++n) {
        if (av_frame_make_writable(frame.get()) < 0) return nullptr;
        draw_pattern(frame.get(), n);
        frame->pts = n;
        if (avcodec_send_frame(ctx.get(), frame.get()) < 0 || !drain(ctx.get(), pkt.get(), *clip)) return nullptr;
    }
    if (avcodec_send_frame(ctx.get(), nullptr) < 0 || !drain(ctx.get(), pkt.get(), *clip)) return nullptr;
    if (int(clip->access_units.size()) != frames) return nullptr;
    return clip;
}

}  // namespace

std::vector<uint8_t> H264Clip::annex_b() const {
    std::vector<uint8_t> all;
    for (const auto &au : access_units) all.insert(all.end(), au.begin(), au.end());
    return all;
}

std::shared_ptr<const H264Clip> h264_clip(int width, int height, int frames, int b_frames) {
    if (width < 16 || height < 16 || width > 4096 || height > 4096 || width % 2 || height % 2 || frames < 1 ||
        b_frames < 0 || b_frames > 16)
        return nullptr;
    static std::mutex mtx;
    static std::map<std::tuple<int, int, int, int>, std::shared_ptr<const H264Clip>> cache;
    std::lock_guard<std::mutex> g(mtx);
    auto &slot = cache[{width, height, frames, b_frames}];
    if (!slot) slot = encode(width, height, frames, b_frames);
    return slot;
}

}  // namespace devsim

// Decoding benchmarks.
//
// Decode: devsim's 1280 x 720 clip through vesk_rtspDecodeFrame +
// vesk_rtspDecodeFrameGetPtr, and the same packets through a plain libavcodec
// + libswscale loop on one thread (the baseline), each alone and then, at
// 720p and 1080p, alternating pass by pass; the ratios of the alternating
// rates are printed (goal >= 0.95).
//
// LiveEndToEnd: devsim's live stream (704 x 576 and 1280 x 720 at 25 fps) over
// loopback through devlink, the SDK's pipeline queues and decode workers to
// the frame callback; pictures per second and packets dropped.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "av_ptr.h"
#include "devsim.h"
#include "devsim_clip.h"
#include "vesk_client.h"

namespace {

std::shared_ptr<const devsim::H264Clip> bench_clip(int height = 720) {
    return height == 1080 ? devsim::h264_clip(1920, 1080) : devsim::h264_clip(1280, 720);
}

// The SDK's slot false, fed packet by packet.
class SdkDecoder {
public:
    SdkDecoder() : client_(vesk_client_capi_alloc()) {
        ok_ = client_ && vesk_ffmpegDecode(0) == 0 && vesk_rtspDecodeOpen(false) == 0;
        vesk_ffmpegDecodeStop();  // the workers are not used here
    }
    ~SdkDecoder() {
        vesk_rtspDecodeClose(false);
        vesk_client_capi_free(client_);
    }
    bool ok() const { return ok_; }
    int64_t run(const devsim::H264Clip &clip) {
        int64_t pictures = 0;
        for (const auto &au : clip.access_units) {
            if (vesk_rtspDecodeFrame(false, au.data(), int(au.size())) != 0) continue;
            int w, h, size;
            unsigned char *p = vesk_rtspDecodeFrameGetPtr(false, &w, &h, &size);
            benchmark::DoNotOptimize(p);
            if (p) ++pictures;
        }
        return pictures;
    }

private:
    vesk_client_s *client_;
    bool ok_ = false;
};

// The baseline: what a program does with FFmpeg alone.
class RawDecoder {
public:
    explicit RawDecoder(int w, int h) : w_(w), h_(h), bgra_(size_t(w) * h * 4) {
        const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
        frame_.reset(av_frame_alloc());
        pkt_.reset(av_packet_alloc());
        av_image_fill_arrays(dst_, dst_stride_, bgra_.data(), AV_PIX_FMT_BGRA, w, h, 1);
        sws_.reset(sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr,
                                  nullptr));
        ok_ = ctx_ && frame_ && pkt_ && sws_ && avcodec_open2(ctx_.get(), codec, nullptr) == 0;
    }
    bool ok() const { return ok_; }
    int64_t run(const devsim::H264Clip &clip) {
        int64_t pictures = 0;
        for (const auto &au : clip.access_units) {
            pkt_->data = const_cast<uint8_t *>(au.data());
            pkt_->size = int(au.size());
            if (avcodec_send_packet(ctx_.get(), pkt_.get()) < 0) continue;
            while (avcodec_receive_frame(ctx_.get(), frame_.get()) == 0) {
                sws_scale(sws_.get(), frame_->data, frame_->linesize, 0, h_, dst_, dst_stride_);
                benchmark::DoNotOptimize(bgra_.data());
                ++pictures;
            }
        }
        return pictures;
    }

private:
    int w_, h_;
    std::vector<uint8_t> bgra_;
    uint8_t *dst_[4];
    int dst_stride_[4];
    av::CodecContextPtr ctx_;
    av::FramePtr frame_;
    av::PacketPtr pkt_;
    av::Ptr<SwsContext, sws_freeContext> sws_;
    bool ok_ = false;
};

void BM_SdkDecode(benchmark::State &state) {
    auto clip = bench_clip();
    SdkDecoder sdk;
    if (!clip || !sdk.ok()) {
        state.SkipWithError("no clip or decoder");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state) pictures += sdk.run(*clip);
    state.SetItemsProcessed(pictures);
}

void BM_RawDecode(benchmark::State &state) {
    auto clip = bench_clip();
    if (!clip) {
        state.SkipWithError("no clip");
        return;
    }
    RawDecoder raw(clip->width, clip->height);
    if (!raw.ok()) {
        state.SkipWithError("no decoder");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state) pictures += raw.run(*clip);
    state.SetItemsProcessed(pictures);
}

// Both loops alternately, one clip pass each per iteration, so that a change
// of machine load during the run weighs on both alike: the ratio printed at
// the end comes from here.  Argument: the picture height, 720 or 1080.
struct SideBySide {
    double sdk_rate = 0, raw_rate = 0;
};
std::map<int, SideBySide> g_side_by_side;
void BM_DecodeSideBySide(benchmark::State &state) {
    const int height = int(state.range(0));
    auto clip = bench_clip(height);
    if (!clip) {
        state.SkipWithError("no clip");
        return;
    }
    SdkDecoder sdk;
    RawDecoder raw(clip->width, clip->height);
    if (!sdk.ok() || !raw.ok()) {
        state.SkipWithError("no decoder");
        return;
    }
    double sdk_s = 0, raw_s = 0;
    int64_t sdk_n = 0, raw_n = 0;
    auto timed = [&](auto &decoder, int64_t &n, double &secs) {
        const auto t0 = std::chrono::steady_clock::now();
        n += decoder.run(*clip);
        secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    bool sdk_first = true;  // the order flips every iteration: neither always finds warm caches
    for (auto _ : state) {
        if (sdk_first) {
            timed(sdk, sdk_n, sdk_s);
            timed(raw, raw_n, raw_s);
        } else {
            timed(raw, raw_n, raw_s);
            timed(sdk, sdk_n, sdk_s);
        }
        sdk_first = !sdk_first;
    }
    SideBySide &r = g_side_by_side[height];
    r.sdk_rate = sdk_s > 0 ? double(sdk_n) / sdk_s : 0;
    r.raw_rate = raw_s > 0 ? double(raw_n) / raw_s : 0;
    state.counters["sdk_pictures_per_s"] = r.sdk_rate;
    state.counters["raw_pictures_per_s"] = r.raw_rate;
    state.counters["ratio"] = r.raw_rate > 0 ? r.sdk_rate / r.raw_rate : 0;
}

// Pictures delivered by the workers, per slot size.
std::atomic<int64_t> g_pictures{0};
int count_picture(int, int, unsigned char *, int) {
    ++g_pictures;
    return 0;
}

void BM_LiveEndToEnd(benchmark::State &state) {
    const int stream = int(state.range(0));  // 0: 1280 x 720, 1: 704 x 576
    // Encode the clip before the stream starts, so the first packets come on time.
    if (!devsim::h264_clip(stream == 0 ? 1280 : 704, stream == 0 ? 720 : 576)) {
        state.SkipWithError("no clip");
        return;
    }
    devsim::Config cfg;
    cfg.address = devsim::free_loopback_address();
    cfg.password = "bench123";
    devsim::Device dev(cfg);
    if (dev.start() != 0 || vesk_client_init() != 0) {
        state.SkipWithError("no device");
        return;
    }
    vesk_client_s *client = vesk_client_capi_alloc();
    std::snprintf(client->address, sizeof client->address, "%s", cfg.address.c_str());
    std::snprintf(client->username, sizeof client->username, "admin");
    std::snprintf(client->password, sizeof client->password, "bench123");
    client->data_callback = vesk_video_pipeline_data_cb;
    vesk_ffmpegDecodeDataCb(count_picture);
    if (vesk_client_capi_connect(client) != 0 || vesk_video_pipeline_start(0) != 0 ||
        vesk_client_capi_video_stream_request(client, 0, stream) != 0) {
        state.SkipWithError("no live stream");
    } else {
        // The workers begin after their 2 s pause; measure after they caught up.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        for (auto _ : state) {
            const int64_t p0 = g_pictures.load();
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(4));
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime(s);
            state.counters["pictures_per_s"] = double(g_pictures.load() - p0) / s;
        }
        vesk_pipeline_stats_t st{};
        vesk_video_pipeline_stats(false, &st);
        state.counters["pushed"] = double(st.pushed);
        state.counters["dropped"] = double(st.dropped);
        state.counters["failed"] = double(st.failed);
    }
    vesk_video_pipeline_stop();
    vesk_ffmpegDecodeDataCb(nullptr);
    vesk_client_capi_close(client);
    vesk_client_capi_free(client);
    vesk_client_uninit();
}

// Registered from main: a run given --benchmark_min_time (CTest's smoke run)
// keeps it instead of these measuring times.
void register_benchmarks(bool quick) {
    const double decode_s = quick ? 0.01 : 2.0, side_s = quick ? 0.01 : 4.0;
    benchmark::RegisterBenchmark("BM_SdkDecode", BM_SdkDecode)->Unit(benchmark::kMillisecond)->MinTime(decode_s);
    benchmark::RegisterBenchmark("BM_RawDecode", BM_RawDecode)->Unit(benchmark::kMillisecond)->MinTime(decode_s);
    benchmark::RegisterBenchmark("BM_DecodeSideBySide", BM_DecodeSideBySide)
        ->Arg(720)
        ->Arg(1080)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(side_s);
    benchmark::RegisterBenchmark("BM_LiveEndToEnd", BM_LiveEndToEnd)
        ->Arg(0)
        ->Arg(1)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) quick = true;
    register_benchmarks(quick);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto &[height, r] : g_side_by_side)
        if (r.raw_rate > 0)
            std::printf(
                "decode %dp side by side: SDK %.1f pictures/s, plain FFmpeg %.1f pictures/s, "
                "ratio %.3f (goal >= 0.95)\n",
                height, r.sdk_rate, r.raw_rate, r.sdk_rate / r.raw_rate);
    benchmark::Shutdown();
    return 0;
}

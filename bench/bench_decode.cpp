// Decoding benchmarks.
//
// Decode: devsim's 1280 x 720 clip through vesk_rtspDecodeFrame +
// vesk_rtspDecodeFrameGetPtr, and the same packets through a plain libavcodec
// + libswscale loop on one thread (the baseline), in the same run; the ratio
// of their picture rates is printed (target >= 0.9).
//
// LiveEndToEnd: devsim's live stream (704 x 576 and 1280 x 720 at 25 fps) over
// loopback through devlink, the SDK's pipeline queues and decode workers to
// the frame callback; pictures per second and packets dropped.
#include <atomic>
#include <chrono>
#include <cstdio>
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

#include "devsim.h"
#include "devsim_clip.h"
#include "vesk_client.h"

namespace {

std::shared_ptr<const devsim::H264Clip> bench_clip() { return devsim::h264_clip(1280, 720); }

void BM_SdkDecode(benchmark::State &state) {
    auto clip = bench_clip();
    vesk_client_s *client = vesk_client_capi_alloc();
    if (!clip || !client || vesk_ffmpegDecode(0) != 0 || vesk_rtspDecodeOpen(false) != 0) {
        state.SkipWithError("no clip or decoder");
        return;
    }
    vesk_ffmpegDecodeStop();  // the workers are not used here
    int64_t pictures = 0;
    for (auto _ : state) {
        for (const auto &au : clip->access_units) {
            if (vesk_rtspDecodeFrame(false, au.data(), int(au.size())) != 0) continue;
            int w, h, size;
            unsigned char *p = vesk_rtspDecodeFrameGetPtr(false, &w, &h, &size);
            benchmark::DoNotOptimize(p);
            if (p) ++pictures;
        }
    }
    state.SetItemsProcessed(pictures);
    vesk_rtspDecodeClose(false);
    vesk_client_capi_free(client);
}

struct CtxFree { void operator()(AVCodecContext *c) const { avcodec_free_context(&c); } };
struct FrameFree { void operator()(AVFrame *f) const { av_frame_free(&f); } };
struct PacketFree { void operator()(AVPacket *p) const { av_packet_free(&p); } };
struct SwsFree { void operator()(SwsContext *s) const { sws_freeContext(s); } };

// The baseline: what a program does with FFmpeg alone.
void BM_RawDecode(benchmark::State &state) {
    auto clip = bench_clip();
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    std::unique_ptr<AVCodecContext, CtxFree> ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!clip || !ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        state.SkipWithError("no clip or decoder");
        return;
    }
    const int w = clip->width, h = clip->height;
    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    uint8_t *dst[4];
    int dst_stride[4];
    av_image_fill_arrays(dst, dst_stride, bgra.data(), AV_PIX_FMT_BGRA, w, h, 1);
    std::unique_ptr<SwsContext, SwsFree> sws(
        sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    int64_t pictures = 0;
    for (auto _ : state) {
        for (const auto &au : clip->access_units) {
            pkt->data = const_cast<uint8_t *>(au.data());
            pkt->size = int(au.size());
            if (avcodec_send_packet(ctx.get(), pkt.get()) < 0) continue;
            while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
                sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dst_stride);
                benchmark::DoNotOptimize(bgra.data());
                ++pictures;
            }
        }
    }
    state.SetItemsProcessed(pictures);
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

BENCHMARK(BM_SdkDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LiveEndToEnd)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Keeps each run's picture rate for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const auto &r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates[r.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char **argv) {
    setenv("DEVLINK_LOG", "off", 0);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double sdk = reporter.rates["BM_SdkDecode"], raw = reporter.rates["BM_RawDecode"];
    if (sdk > 0 && raw > 0)
        std::printf("decode 1280x720: SDK %.1f pictures/s, plain FFmpeg %.1f pictures/s, ratio %.3f (target >= 0.9)\n",
                    sdk, raw, sdk / raw);
    benchmark::Shutdown();
    return 0;
}

// The decoding service: two H.264 decoder slots, their BGRA conversion, the
// decode workers and the video pipeline that feeds them.
//
// A slot record lives in a shared_ptr: the library-wide reference (cleared by
// close) and its worker's reference keep it alive, so a worker never touches a
// freed record.  Each record's `use` mutex is held while its decoder, frames or
// scaler are used or freed; it is recursive so that a frame callback may close
// the very slot that is calling it.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "ffmpeg_loader.h"
#include "lifecycle.h"
#include "frame_link.h"
#include "pqueue.h"
#include "sdk_internal.h"

namespace {

// FFmpeg's functions: loaded by the first decoder open, so every caller below
// holds an object that only the loaded libraries could have made.
const vesk::ffmpeg::Api &av() { return vesk::ffmpeg::api(); }

constexpr int kH264CodecId = 27;  // AV_CODEC_ID_H264 in FFmpeg's numbering
static_assert(kH264CodecId == AV_CODEC_ID_H264);
constexpr int kFastBilinear = 1;  // SWS_FAST_BILINEAR
static_assert(kFastBilinear == SWS_FAST_BILINEAR);
constexpr int kErrTextSize = 512;
// The decoder functions' own failure codes, as their declarations list them.
// They reuse small negative numbers with meanings of their own, so they are
// not the SDK's result codes (-2 there is a device's user limit).
constexpr int kNoPicture = -2;  // frame: packet refused or no picture yet; drain: none left
constexpr int kNoContext = -2;  // open: no decoding context
constexpr int kNotOpened = -3;  // open: the decoder did not open
constexpr int kNoFrame = -4;    // open: no picture frame
constexpr auto kWorkerStartPause = std::chrono::milliseconds(2000);
constexpr auto kClosedPoll = std::chrono::milliseconds(1000);
constexpr auto kEmptyPoll = std::chrono::milliseconds(10);

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

struct ErrText {
    char text[kErrTextSize];
    explicit ErrText(int err) {
        if (av().av_strerror(err, text, sizeof text) < 0) std::snprintf(text, sizeof text, "error %d", err);
    }
};

struct CtxFree {
    void operator()(AVCodecContext *c) const { av().avcodec_free_context(&c); }
};
struct ParFree {
    void operator()(AVCodecParameters *p) const { av().avcodec_parameters_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av().av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av().av_packet_free(&p); }
};
struct SwsFree {
    void operator()(SwsContext *s) const { av().sws_freeContext(s); }
};
struct AvFree {
    void operator()(uint8_t *p) const { av().av_free(p); }
};

struct decoder_slot {
    std::recursive_mutex use;
    std::atomic<bool> open{false};
    const AVCodec *codec = nullptr;
    std::unique_ptr<AVCodecContext, CtxFree> ctx;
    std::unique_ptr<AVCodecParameters, ParFree> params;
    std::unique_ptr<AVFrame, FrameFree> frame;    // the last decoded picture
    std::unique_ptr<AVFrame, FrameFree> scratch;  // receives; moved into frame on success
    std::unique_ptr<AVPacket, PacketFree> packet;
    std::unique_ptr<SwsContext, SwsFree> scaler;
    std::unique_ptr<uint8_t, AvFree> bgra;
    std::unique_ptr<AVFrame, FrameFree> bgra_frame;
    int bgra_size = 0;
    int cached_width = 0, cached_height = 0, cached_format = AV_PIX_FMT_NONE;
    bool has_picture = false;
    bool draining = false;  // the end of the stream was sent; pictures come out until none is left

    void release() {
        open = false;
        has_picture = false;
        draining = false;
        ctx.reset();
        params.reset();
        frame.reset();
        scratch.reset();
        packet.reset();
        scaler.reset();
        bgra.reset();
        bgra_frame.reset();
        bgra_size = cached_width = cached_height = 0;
        cached_format = AV_PIX_FMT_NONE;
    }
};
using SlotRef = std::shared_ptr<decoder_slot>;

std::mutex g_slots_mtx;  // guards the two references only
SlotRef g_slots[2];
std::atomic<vesk_frame_callback_t> g_frame_callback{nullptr};
std::atomic<int> g_capture_value{0};

SlotRef slot_ref(bool slot) {
    std::lock_guard<std::mutex> g(g_slots_mtx);
    return g_slots[slot ? 1 : 0];
}

// f(slot record) under the record's lock; fail when the record is missing
// or f throws (nothing may cross the C boundary).
template <class R, class F>
R on_slot(bool slot, R fail, F &&f) {
    try {
        SlotRef s = slot_ref(slot);
        if (!s) return fail;
        std::lock_guard<std::recursive_mutex> g(s->use);
        return f(*s);
    } catch (...) { return fail; }
}

// Per-slot pipeline counters.
struct Stats {
    std::atomic<uint64_t> pushed{0}, dropped{0}, decoded{0}, failed{0}, pictures{0};
} g_stats[2];

// Workers: each belongs to the epoch in which it was started; a stop moves the
// epoch on, wakes them all and joins them.
// A finishing stop lets the workers of the ended epoch first decode what is
// still queued and drain their decoders.
struct Workers {
    std::mutex m;
    std::condition_variable cv;
    uint64_t epoch = 0;                // guarded by m
    bool finish = false;               // guarded by m: how the last epoch ended
    std::vector<std::thread> threads;  // guarded by m

    // A program that started the workers and exits without
    // vesk_ffmpegDecodeStop: destroying joinable threads would end it in
    // std::terminate.  Stop them as the stop call does.  The workers touch
    // only this record and trivially destructible globals on their way out.
    ~Workers() {
        std::vector<std::thread> left;
        {
            std::lock_guard<std::mutex> g(m);
            ++epoch;
            finish = false;
            left.swap(threads);
        }
        cv.notify_all();
        for (auto &t : left) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();  // exit called from a frame callback
            else if (t.joinable())
                t.join();
        }
    }
} g_workers;

enum class EpochState { running, stop, finish };

EpochState epoch_state(uint64_t epoch) {
    std::lock_guard<std::mutex> g(g_workers.m);
    if (g_workers.epoch == epoch) return EpochState::running;
    return g_workers.finish ? EpochState::finish : EpochState::stop;
}

// Sleeps for d unless the worker's epoch ends first; true when it ended.
bool stopped_after(std::chrono::milliseconds d, uint64_t epoch) {
    std::unique_lock<std::mutex> lk(g_workers.m);
    return g_workers.cv.wait_for(lk, d, [&] { return g_workers.epoch != epoch; });
}

// The next picture the decoder has ready, into the slot's frame: 0, or
// FFmpeg's code (AVERROR(EAGAIN) when it needs more input, AVERROR_EOF once
// drained).  The previous picture stays when there is none.
int take_picture_locked(decoder_slot &s) {
    const int r = av().avcodec_receive_frame(s.ctx.get(), s.scratch.get());
    if (r < 0) return r;
    av().av_frame_unref(s.frame.get());
    av().av_frame_move_ref(s.frame.get(), s.scratch.get());
    s.has_picture = true;
    return 0;
}

int decode_locked(decoder_slot &s, const unsigned char *data, int size) {
    if (!s.open) return VESK_ERR_FAILED;
    if (s.draining) {  // a drain left unfinished: the new packet starts a new stream
        av().avcodec_flush_buffers(s.ctx.get());
        s.draining = false;
    }
    av().av_packet_unref(s.packet.get());
    if (size <= 0 || !data) {
        say("no data to decode\r\n");
        return VESK_ERR_FAILED;
    }
    // Not reference-counted: the decoder copies the bytes into a padded buffer of its own.
    s.packet->data = const_cast<uint8_t *>(data);
    s.packet->size = size;
    int r = av().avcodec_send_packet(s.ctx.get(), s.packet.get());
    s.packet->data = nullptr;
    s.packet->size = 0;
    if (r < 0) {
        say("avcodec send packet:(%s)\r\n", ErrText(r).text);
        return kNoPicture;
    }
    r = take_picture_locked(s);
    if (r < 0) {
        say("avcodec receive frame:(%s)\r\n", ErrText(r).text);
        return kNoPicture;
    }
    return 0;
}

// Ends the stream in the slot's decoder and takes out the next picture it
// still holds (with reordered frames the last ones of a stream come out only
// now): 0, or -2 when none is left, after which the decoder is reset and
// takes a new stream.  -1 for a closed slot.
int drain_locked(decoder_slot &s) {
    if (!s.open) return VESK_ERR_FAILED;
    if (!s.draining) {
        const int r = av().avcodec_send_packet(s.ctx.get(), nullptr);
        if (r < 0 && r != AVERROR_EOF) say("avcodec send packet:(%s)\r\n", ErrText(r).text);
        s.draining = true;
    }
    if (take_picture_locked(s) == 0) return 0;
    av().avcodec_flush_buffers(s.ctx.get());
    s.draining = false;
    return kNoPicture;
}

// (Re)makes buffer and scaler for a w x h picture of pixel format fmt.
int prepare_conversion(decoder_slot &s, int w, int h, int fmt) {
    if (s.scaler && w == s.cached_width && h == s.cached_height && fmt == s.cached_format) return 0;
    s.scaler.reset();
    s.bgra.reset();
    s.bgra_size = 0;
    const int size = av().av_image_get_buffer_size(AV_PIX_FMT_BGRA, w, h, 1);
    if (size < 0) return size;
    s.bgra.reset(static_cast<uint8_t *>(av().av_malloc(size_t(size))));
    if (!s.bgra) return AVERROR(ENOMEM);
    s.bgra_size = size;
    s.cached_width = w;
    s.cached_height = h;
    s.cached_format = fmt;
    const int r =
        av().av_image_fill_arrays(s.bgra_frame->data, s.bgra_frame->linesize, s.bgra.get(), AV_PIX_FMT_BGRA, w, h, 1);
    if (r < 0) return r;
    // The source format is the decoded picture's own (YUV420P for the
    // device's streams): a scaler made for YUV420P would read past the planes
    // of any other layout.
    s.scaler.reset(
        av().sws_getContext(w, h, AVPixelFormat(fmt), w, h, AV_PIX_FMT_BGRA, kFastBilinear, nullptr, nullptr, nullptr));
    if (!s.scaler) return AVERROR(EINVAL);
    return 0;
}

// Rows written (> 0), or a negative FFmpeg error.
int convert_locked(decoder_slot &s) {
    AVFrame *f = s.frame.get();
    const int r = prepare_conversion(s, f->width, f->height, f->format);
    if (r < 0) return r;
    return av().sws_scale(s.scaler.get(), f->data, f->linesize, 0, f->height, s.bgra_frame->data,
                          s.bgra_frame->linesize);
}

// The slot's BGRA picture after a conversion, or null (message printed).
unsigned char *picture_locked(decoder_slot &s, int *width, int *height, int *size) {
    if (!s.open || !s.has_picture) return nullptr;
    const int r = convert_locked(s);
    if (r <= 0) {
        say("avcodec scale decode frame(%s)\r\n", ErrText(r).text);
        return nullptr;
    }
    if (width) *width = s.cached_width;
    if (height) *height = s.cached_height;
    if (size) *size = s.bgra_size;
    return s.bgra.get();
}

int open_locked(decoder_slot &s) {
    if (s.open) return VESK_ERR_FAILED;
    // No FFmpeg on this machine fails the open as a missing decoder does
    // (the loader logged which library).
    if (!vesk::ffmpeg::load()) {
        say("avcodec find encoder failed\r\n");
        return VESK_ERR_FAILED;
    }
    std::unique_ptr<AVPacket, PacketFree> packet(av().av_packet_alloc());
    std::unique_ptr<AVCodecParameters, ParFree> params(av().avcodec_parameters_alloc());
    const AVCodec *codec = av().avcodec_find_decoder(AVCodecID(kH264CodecId));
    if (!codec || !packet) {
        say("avcodec find encoder failed\r\n");
        return VESK_ERR_FAILED;
    }
    std::unique_ptr<AVCodecContext, CtxFree> ctx(av().avcodec_alloc_context3(codec));
    if (!ctx) {
        say("avcodec alloc context3 failed\r\n");
        return kNoContext;
    }
    packet->flags |= AV_PKT_FLAG_KEY;
    packet->pts = 0;
    packet->dts = 0;
    ctx->codec_type = AVMEDIA_TYPE_VIDEO;
    ctx->codec_id = AVCodecID(kH264CodecId);
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    if (params) (void)av().avcodec_parameters_to_context(ctx.get(), params.get());
    const int r = av().avcodec_open2(ctx.get(), codec, nullptr);
    if (r < 0) {
        say("avcodec alloc context3 failed(%s)\r\n", ErrText(r).text);
        return kNotOpened;
    }
    std::unique_ptr<AVFrame, FrameFree> frame(av().av_frame_alloc()), scratch(av().av_frame_alloc()),
        bgra_frame(av().av_frame_alloc());
    if (!frame || !scratch || !bgra_frame) {
        say("avcodecav_frame_alloc failed\r\n");
        return kNoFrame;
    }
    s.codec = codec;
    s.ctx = std::move(ctx);
    s.params = std::move(params);
    s.packet = std::move(packet);
    s.frame = std::move(frame);
    s.scratch = std::move(scratch);
    s.bgra_frame = std::move(bgra_frame);
    s.has_picture = false;
    s.open = true;
    return 0;
}

// Hands the slot's current picture to the frame callback.
void deliver_locked(decoder_slot &s, Stats &st) {
    int w = 0, h = 0, size = 0;
    unsigned char *pic = picture_locked(s, &w, &h, &size);
    vesk_frame_callback_t cb = g_frame_callback.load();
    if (pic && cb) {
        ++st.pictures;
        (void)cb(w, h, pic, size);
    }
}

// One packet: every picture it completes goes to the callback (the callback
// may close the slot, so each take looks again).
void decode_packet(decoder_slot &s, Stats &st, const unsigned char *data, int len) {
    std::lock_guard<std::recursive_mutex> g(s.use);
    if (decode_locked(s, data, len) != 0) {
        ++st.failed;
        return;
    }
    ++st.decoded;
    do { deliver_locked(s, st); } while (s.open && take_picture_locked(s) == 0);
}

// The end of a stream: the pictures the decoder still holds go to the callback.
void end_stream(decoder_slot &s, Stats &st) {
    std::lock_guard<std::recursive_mutex> g(s.use);
    while (drain_locked(s) == 0) deliver_locked(s, st);
}

// A queued packet of length 0 marks the end of a stream (vesk_video_pipeline_end).
void decode_worker(SlotRef s, bool slot, uint64_t epoch) {
    pthread_setname_np(pthread_self(), slot ? "vesk-decode1" : "vesk-decode0");
    Stats &st = g_stats[slot ? 1 : 0];
    if (stopped_after(kWorkerStartPause, epoch) && epoch_state(epoch) == EpochState::stop) return;
    pqueue *q = nullptr;
    if (pqueue **queues = vesk::current_client_pqueue()) q = queues[slot ? 0 : 1];
    if (!q) return;
    for (;;) {
        const EpochState e = epoch_state(epoch);
        if (e == EpochState::stop) return;
        const bool finishing = e == EpochState::finish;
        if (!s->open) {
            if (finishing) return;
            (void)stopped_after(kClosedPoll, epoch);
            continue;
        }
        pqueue_packet_ptr p = pqueue_take(q);
        if (!p) {
            if (finishing) {
                end_stream(*s, st);
                return;
            }
            (void)stopped_after(kEmptyPoll, epoch);
            continue;
        }
        if (p->len == 0)
            end_stream(*s, st);
        else if (p->data && p->len > 0)
            decode_packet(*s, st, p->data, p->len);
    }
}

// The pipeline's hold on the current client's queues.  Pushers share the
// lock; stop takes it alone before it frees the queues.
std::shared_mutex g_pipe_mtx;
pqueue *g_pipe_queue[2] = {nullptr, nullptr};  // [slot]: slot false -> pqueue[1], slot true -> pqueue[0]
bool g_pipe_running = false;
bool g_pipe_closing = false;  // a stop is finishing the queues: nothing new is taken in
std::atomic<int> g_bind[2] = {VESK_STREAM_ANY, VESK_STREAM_NONE};

// Ends the workers' epoch and joins them.  finish: each first decodes what is
// still queued for it and drains its decoder.
void stop_workers(bool finish) {
    try {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> g(g_workers.m);
            ++g_workers.epoch;
            g_workers.finish = finish;
            threads.swap(g_workers.threads);
        }
        g_workers.cv.notify_all();
        for (auto &t : threads) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();  // called from a frame callback: that worker ends when the callback returns
            else if (t.joinable())
                t.join();
        }
    } catch (...) {}
}

// The end-of-stream mark: a packet of no bytes.
int push_end_locked(bool slot) {
    pqueue *q = g_pipe_queue[slot ? 1 : 0];
    if (!q || g_pipe_closing || !pqueue_push_copy(q, nullptr, 0)) return VESK_ERR_FAILED;
    return 0;
}

// A stream of this client stopped: the end mark goes to every slot that takes
// it, if the pipeline is this client's.
void end_stream_of(const vesk_client_s *client, int stream_handle) {
    std::shared_lock<std::shared_mutex> g(g_pipe_mtx);
    if (!g_pipe_running || client->pqueue[1] != g_pipe_queue[0] || client->pqueue[0] != g_pipe_queue[1]) return;
    for (int i = 0; i < 2; ++i) {
        const int b = g_bind[i].load();
        if (b == VESK_STREAM_ANY || b == stream_handle) (void)push_end_locked(i == 1);
    }
}

int push_locked(bool slot, const void *data, int size) {
    Stats &st = g_stats[slot ? 1 : 0];
    pqueue *q = g_pipe_queue[slot ? 1 : 0];
    if (!q || g_pipe_closing || !data || size <= 0) return VESK_ERR_FAILED;
    if (!pqueue_push_copy(q, data, size)) {
        ++st.dropped;
        return VESK_ERR_FAILED;
    }
    ++st.pushed;
    return 0;
}

}  // namespace

extern "C" {

VESK_API int vesk_client_capi_video_stream_request(vesk_client_s *client, int channel, int stream) {
    try {
        if (!vesk::login_check(client)) return VESK_ERR_FAILED;
        if (channel < 0 || channel > 1 || stream < 0 || stream > 1) return VESK_ERR_RANGE;
        const int r = client_live_req(vesk::client_handle(client), channel, stream, 1);
        client->live_id[channel] = r;
        if (r >= 0) {
            vesk::note_live_request(client, channel, stream);  // restored after an automatic reconnect
            return 0;
        }
        vesk::log_line("vesk_client_capi_video_stream_request error:%d\r\n", r);
        return VESK_ERR_FAILED;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_capi_video_stream_stop(vesk_client_s *client, int live_id) {
    try {
        if (!vesk::login_check(client)) return VESK_ERR_FAILED;
        if (live_id < 0) return VESK_ERR_RANGE;
        vesk::note_live_stop(client, live_id);
        const int r = client_stop_live_req(vesk::client_handle(client), live_id);
        if (r >= 0) {
            // Its last packets are queued by now (they came before the answer).
            end_stream_of(client, live_id);
            return 0;
        }
        vesk::log_line("vesk_client_capi_video_stream_stop error:%d\r\n", r);
        return r;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_ffmpegDecode(int /*unused*/) {
    try {
        if (!vesk::current_client_pqueue()) return VESK_ERR_FAILED;
        SlotRef fresh[2] = {std::make_shared<decoder_slot>(), std::make_shared<decoder_slot>()};
        SlotRef old[2];
        {
            std::lock_guard<std::mutex> g(g_slots_mtx);
            for (int i = 0; i < 2; ++i) {
                old[i] = std::move(g_slots[i]);
                g_slots[i] = fresh[i];
            }
        }
        for (auto &o : old) {
            if (!o) continue;
            std::lock_guard<std::recursive_mutex> g(o->use);
            o->release();
        }
        // Default-sized stacks: FFmpeg's decoder and the caller's frame
        // callback both run on these threads.
        std::lock_guard<std::mutex> g(g_workers.m);
        for (int i = 0; i < 2; ++i) g_workers.threads.emplace_back(decode_worker, fresh[i], i == 1, g_workers.epoch);
        return 0;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_ffmpegDecodeStop(void) {
    stop_workers(false);
    return 0;
}

VESK_API int vesk_ffmpegDecodeDataCb(vesk_frame_callback_t callback) {
    g_frame_callback.store(callback);
    return 0;
}

VESK_API int vesk_ffmpegCaptureDataCb(int value) {
    g_capture_value.store(value);
    return 0;
}

VESK_API int vesk_rtspDecodeOpen(bool slot) {
    return on_slot(slot, VESK_ERR_FAILED, [](decoder_slot &s) { return open_locked(s); });
}

VESK_API int vesk_rtspDecodeClose(bool slot) {
    try {
        SlotRef s = slot_ref(slot);
        if (!s || !s->open) return VESK_ERR_FAILED;
        {
            std::lock_guard<std::recursive_mutex> g(s->use);
            if (!s->open) return VESK_ERR_FAILED;
            s->release();
        }
        std::lock_guard<std::mutex> g(g_slots_mtx);
        if (g_slots[slot ? 1 : 0] == s) g_slots[slot ? 1 : 0].reset();
        return 0;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API bool vesk_rtspDecodeIsOpen(bool slot) {
    SlotRef s = slot_ref(slot);
    return s && s->open;
}

VESK_API int vesk_rtspDecodeFrame(bool slot, const unsigned char *data, int size) {
    return on_slot(slot, VESK_ERR_FAILED, [&](decoder_slot &s) { return decode_locked(s, data, size); });
}

VESK_API int vesk_rtspDecodeDrain(bool slot) {
    return on_slot(slot, VESK_ERR_FAILED, [](decoder_slot &s) { return drain_locked(s); });
}

VESK_API unsigned char *vesk_rtspDecodeFrameGetPtr(bool slot, int *width, int *height, int *size) {
    return on_slot(slot, static_cast<unsigned char *>(nullptr),
                   [&](decoder_slot &s) { return picture_locked(s, width, height, size); });
}

VESK_API int vesk_rtspDecodeFrameGet(bool slot, unsigned char **copy, int *width, int *height) {
    try {
        SlotRef s = slot_ref(slot);
        if (!s) return VESK_ERR_FAILED;
        std::lock_guard<std::recursive_mutex> g(s->use);
        if (!s->open || !s->has_picture) return VESK_ERR_FAILED;
        const int r = convert_locked(*s);
        if (r <= 0) {
            say("avcodec scale decode frame(%s)\r\n", ErrText(r).text);
            return VESK_ERR_FAILED;
        }
        if (width) *width = s->cached_width;
        if (height) *height = s->cached_height;
        unsigned char *buf = copy ? static_cast<unsigned char *>(std::malloc(size_t(s->bgra_size) + 64)) : nullptr;
        if (!buf) {
            say("avcodec scale decode frame(%s)\r\n", ErrText(r).text);
            return VESK_ERR_FAILED;
        }
        std::memcpy(buf, s->bgra.get(), size_t(s->bgra_size));
        *copy = buf;
        return s->bgra_size;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_video_pipeline_start(int capacity) {
    try {
        pqueue **queues = vesk::current_client_pqueue();
        if (!queues) return VESK_ERR_FAILED;
        if (capacity <= 0) capacity = VESK_PIPELINE_DEFAULT_CAPACITY;
        {
            std::unique_lock<std::shared_mutex> g(g_pipe_mtx);
            if (g_pipe_running || queues[0] || queues[1]) return VESK_ERR_FAILED;
            std::unique_ptr<pqueue, void (*)(pqueue *)> q0(pqueue_create(capacity), pqueue_destroy),
                q1(pqueue_create(capacity), pqueue_destroy);
            if (!q0 || !q1) return VESK_ERR_MEMORY;
            for (auto &st : g_stats) st.pushed = st.dropped = st.decoded = st.failed = st.pictures = 0;
            queues[0] = q0.release();
            queues[1] = q1.release();
            g_pipe_queue[0] = queues[1];  // slot false's worker drains pqueue[1]
            g_pipe_queue[1] = queues[0];
            g_pipe_running = true;
        }
        int r = vesk_ffmpegDecode(0);
        if (r == 0) r = vesk_rtspDecodeOpen(false);
        if (r == 0) r = vesk_rtspDecodeOpen(true);
        if (r != 0) vesk_video_pipeline_stop();
        return r;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_video_pipeline_bind(bool slot, int stream_handle) {
    if (stream_handle < VESK_STREAM_NONE) return VESK_ERR_RANGE;
    g_bind[slot ? 1 : 0].store(stream_handle);
    return 0;
}

VESK_API int vesk_video_pipeline_push(bool slot, const void *data, int size) {
    try {
        std::shared_lock<std::shared_mutex> g(g_pipe_mtx);
        return push_locked(slot, data, size);
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_video_pipeline_data_cb(int /*handle*/, PACKET_HEAD_ST head, void *data, int len,
                                         void * /*user_data*/) {
    try {
        if (head.type != PACKET_TYPE_STREAM ||
            (head.command != STREAM_KIND_LIVE_VIDEO && head.command != STREAM_KIND_PLAYBACK_VIDEO))
            return 0;
        std::shared_lock<std::shared_mutex> g(g_pipe_mtx);
        for (int i = 0; i < 2; ++i) {
            const int b = g_bind[i].load();
            if (b == VESK_STREAM_ANY || (b >= 0 && uint32_t(b) == head.reserved)) (void)push_locked(i == 1, data, len);
        }
    } catch (...) {}
    return 0;
}

VESK_API int vesk_video_pipeline_stats(bool slot, vesk_pipeline_stats_t *out) {
    if (!out) return VESK_ERR_FAILED;
    const Stats &st = g_stats[slot ? 1 : 0];
    *out = vesk_pipeline_stats_t{st.pushed.load(), st.dropped.load(), st.decoded.load(), st.failed.load(),
                                 st.pictures.load()};
    return 0;
}

VESK_API int vesk_video_pipeline_end(bool slot) {
    try {
        std::shared_lock<std::shared_mutex> g(g_pipe_mtx);
        return push_end_locked(slot);
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_video_pipeline_stop(void) {
    try {
        // The workers finish what is queued now; a stream still flowing
        // cannot keep them busy.
        {
            std::unique_lock<std::shared_mutex> g(g_pipe_mtx);
            g_pipe_closing = true;
        }
        stop_workers(true);
        pqueue *q[2] = {nullptr, nullptr};
        {
            std::unique_lock<std::shared_mutex> g(g_pipe_mtx);
            q[0] = g_pipe_queue[0];
            q[1] = g_pipe_queue[1];
            // The queues belong to the pipeline, not to the record: a record
            // allocated since the start keeps whatever it holds.
            if (pqueue **queues = vesk::current_client_pqueue())
                for (int i = 0; i < 2; ++i)
                    if (queues[i] == q[0] || queues[i] == q[1]) queues[i] = nullptr;
            g_pipe_queue[0] = g_pipe_queue[1] = nullptr;
            g_pipe_running = false;
            g_pipe_closing = false;
        }
        if (vesk_rtspDecodeIsOpen(false)) vesk_rtspDecodeClose(false);
        if (vesk_rtspDecodeIsOpen(true)) vesk_rtspDecodeClose(true);
        pqueue_destroy(q[0]);
        pqueue_destroy(q[1]);
    } catch (...) {}
    return 0;
}

}  // extern "C"

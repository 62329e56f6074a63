// vesk live and vesk record: the device's live H.264 stream (channel 0,
// stream 0), decoded through the SDK's decoder slot into PNG files, or
// remuxed with libavformat into an MP4 file without re-encoding.
//
// Threads: stream packets arrive on devlink's receive thread and are queued
// under StreamBuffer::m; the command's thread decodes or writes them.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "av_ptr.h"
#include "cli_commands.h"

namespace vesk_cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFallbackFps = 25;  // when the stream does not say

// Shared by on_stream, which appends, and next_packet, which removes from the front.
struct StreamBuffer {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> packets;  // guarded by m: access units in arrival order
};

// The user pointer is the StreamBuffer given to connect_device, which therefore has to outlive the
// connection. Other packet types and empty payloads are passed over, and the result is 0 either
// way.
int on_stream(int, PACKET_HEAD_ST head, void *payload, int size, void *user) {
    if (head.type != PACKET_TYPE_STREAM || head.command != STREAM_KIND_LIVE_VIDEO || size <= 0) return 0;
    auto *b = static_cast<StreamBuffer *>(user);
    const auto *p = static_cast<const uint8_t *>(payload);
    {
        // The lock covers just the copy into the queue; the waiter is notified after it is
        // released, so it does not wake only to block on m.
        std::lock_guard<std::mutex> g(b->m);
        b->packets.emplace_back(p, p + size);
    }
    b->cv.notify_all();
    return 0;
}

// Whether an Annex B access unit carries a sequence parameter set (a place to start).
bool has_sps(const std::vector<uint8_t> &au) {
    // Written as i + 3 < size because size - 3 would wrap around for a unit shorter than three
    // bytes. The three-byte start code also matches inside the four-byte one: in 00 00 00 01 67 it
    // is found at i = 1, and 67 & 1f is 7.
    for (size_t i = 0; i + 3 < au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1 && (au[i + 3] & 0x1f) == 7) return true;
    return false;
}

// Takes the next packet, waiting until the deadline; false when none came.
bool next_packet(StreamBuffer &b, std::vector<uint8_t> &out, Clock::time_point deadline,
                 const std::atomic<bool> *stop) {
    std::unique_lock<std::mutex> g(b.m);
    // The stop flag and the deadline are looked at only while the queue is empty, so a queued
    // packet is handed out even after either; callers with a hard end must check the time
    // themselves.
    while (b.packets.empty()) {
        if ((stop && stop->load()) || Clock::now() >= deadline) return false;
        // The interrupt handler sets the flag without notifying cv, so the wait is cut into slices
        // of at most 100 ms to notice it. The loop also absorbs spurious wakeups.
        b.cv.wait_until(g, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
    }
    out = std::move(b.packets.front());
    b.packets.pop_front();
    return true;
}

// Standard output carries results only: the SDK's decoder writes its messages
// there, so they go to standard error while it runs.
class StdoutToStderr {
public:
    StdoutToStderr() {
        // Text already buffered belongs to the real standard output and has to leave before the
        // switch.
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    ~StdoutToStderr() {
        // Sends what was printed meanwhile to standard error; restoring first would let it out
        // among the results.
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

// A BGRA picture into a PNG file (FFmpeg's encoder, RGB24).
bool save_png(const fs::path &path, const uint8_t *bgra, int w, int h) {
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    // A missing encoder gives a null context here, so the one test below covers it too.
    av::CodecContextPtr enc(codec ? avcodec_alloc_context3(codec) : nullptr);
    av::FramePtr rgb(av_frame_alloc());
    av::PacketPtr out(av_packet_alloc());
    // Both sizes are equal, so this changes the pixel format only and nothing is scaled.
    av::Ptr<SwsContext, sws_freeContext> sws(
        sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
    if (!enc || !rgb || !out || !sws) return false;
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_RGB24;
    enc->time_base = AVRational{1, kFallbackFps};
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = w;
    rgb->height = h;
    // The frame's format, width and height must be set before its buffer is allocated. Its rows
    // may be padded, which is why linesize, not w * 3, goes to sws_scale.
    if (avcodec_open2(enc.get(), codec, nullptr) < 0 || av_frame_get_buffer(rgb.get(), 0) < 0) return false;
    const uint8_t *src[1] = {bgra};
    const int src_stride[1] = {w * 4};
    sws_scale(sws.get(), src, src_stride, 0, h, rgb->data, rgb->linesize);
    // The PNG encoder gives one packet for one frame without delay, so no flush is needed.
    if (avcodec_send_frame(enc.get(), rgb.get()) < 0 || avcodec_receive_packet(enc.get(), out.get()) < 0) return false;
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    return f && std::fwrite(out->data, 1, size_t(out->size), f.get()) == size_t(out->size);
}

// avformat_free_context does not close the output file, so that is done first; pb is still null
// when avio_open was not reached or failed.
struct FormatOutFree {
    void operator()(AVFormatContext *c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
// avio_context_free leaves the buffer alone. It is freed through c->buffer because libavformat may
// have replaced the block first handed over.
struct AvioFree {
    void operator()(AVIOContext *c) const {
        av_freep(&c->buffer);
        avio_context_free(&c);
    }
};

// Reads an in-memory Annex B stream for the raw H.264 demuxer.
struct MemoryReader {
    const std::vector<uint8_t> *data;
    size_t at = 0;
    static int read(void *opaque, uint8_t *buf, int size) {
        auto *r = static_cast<MemoryReader *>(opaque);
        // Hands out what is left when less than a full buffer remains: with 100 bytes to go and a
        // size of 65536 it returns 100, and AVERROR_EOF on the next call.
        const size_t n = std::min(size_t(size), r->data->size() - r->at);
        if (n == 0) return AVERROR_EOF;
        std::memcpy(buf, r->data->data() + r->at, n);
        r->at += n;
        return int(n);
    }
};

// The Annex B stream into an MP4 file: demuxed by FFmpeg's raw H.264 reader
// (which finds the picture size and the frame boundaries), timestamps at the
// stream's frame rate, packets copied unchanged.  Empty on success, else why not.
std::string remux_to_mp4(const std::vector<uint8_t> &annex_b, const fs::path &out_path, int *frames, int *width,
                         int *height) {
    // The locals are destroyed in reverse order, which matters here: out and in are closed before
    // io is freed, and io goes before the reader it points to.
    MemoryReader reader{&annex_b};
    const int kIoSize = 65536;
    auto *io_buf = static_cast<uint8_t *>(av_malloc(kIoSize));
    std::unique_ptr<AVIOContext, AvioFree> io(
        avio_alloc_context(io_buf, kIoSize, 0, &reader, &MemoryReader::read, nullptr, nullptr));
    if (!io) return "no memory";
    AVFormatContext *raw_in = avformat_alloc_context();
    // Setting pb before opening marks the I/O as the caller's own, so closing the input does not
    // free it and io stays the owner.
    raw_in->pb = io.get();
    if (avformat_open_input(&raw_in, nullptr, av_find_input_format("h264"), nullptr) < 0)
        return "the stream does not open as H.264";
    // Wrapped only now, because avformat_open_input frees the context itself when it fails.
    av::Ptr<AVFormatContext, avformat_close_input> in(raw_in);
    // Packets read while probing are buffered and come back from av_read_frame, so the recording
    // does not lose its beginning.
    if (avformat_find_stream_info(in.get(), nullptr) < 0 || in->nb_streams < 1) return "no H.264 stream found";
    AVStream *src = in->streams[0];
    AVFormatContext *raw_out = nullptr;
    if (avformat_alloc_output_context2(&raw_out, nullptr, "mp4", out_path.c_str()) < 0) return "no MP4 muxer";
    std::unique_ptr<AVFormatContext, FormatOutFree> out(raw_out);
    AVStream *dst = avformat_new_stream(out.get(), nullptr);
    if (!dst || avcodec_parameters_copy(dst->codecpar, src->codecpar) < 0) return "no output stream";
    // Zero lets the MP4 muxer choose its own tag in place of the one copied from the input.
    dst->codecpar->codec_tag = 0;
    // The average rate is preferred, then the base rate, then the fallback; a zero rate could not
    // be inverted for the time base.
    const AVRational fps = src->avg_frame_rate.num > 0 ? src->avg_frame_rate
                           : src->r_frame_rate.num > 0 ? src->r_frame_rate
                                                       : AVRational{kFallbackFps, 1};
    // Only a request: writing the header may replace it, so the packets below are rescaled to
    // whatever dst->time_base then holds.
    dst->time_base = av_inv_q(fps);
    dst->avg_frame_rate = fps;
    if (avio_open(&out->pb, out_path.c_str(), AVIO_FLAG_WRITE) < 0) return "cannot create " + out_path.string();
    if (avformat_write_header(out.get(), nullptr) < 0) return "the MP4 header was refused";
    av::PacketPtr pkt(av_packet_alloc());
    int64_t n = 0;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        pkt->stream_index = 0;
        // Timestamps come from the packet count. At 25 fps with a time base of 1/12800, packet 3
        // gets 3 * 512 = 1536. Setting pts equal to dts relies on pictures being shown in the
        // order they are decoded.
        pkt->pts = pkt->dts = av_rescale_q(n, av_inv_q(fps), dst->time_base);
        pkt->duration = av_rescale_q(1, av_inv_q(fps), dst->time_base);
        // The byte position in the input means nothing in the output file.
        pkt->pos = -1;
        ++n;
        // Takes over the packet's data and leaves pkt blank, so the same packet can be filled
        // again without an unref.
        if (av_interleaved_write_frame(out.get(), pkt.get()) < 0) return "writing a packet failed";
    }
    // The trailer completes the index, without which the MP4 cannot be played; that is why the
    // caller gives the file its final name only after success.
    if (av_write_trailer(out.get()) < 0) return "the MP4 trailer was refused";
    *frames = int(n);
    *width = src->codecpar->width;
    *height = src->codecpar->height;
    return "";
}

}  // namespace

// Collects the whole recording in memory and remuxes it once the stream has been stopped. A stop
// request ends the collecting early, and what has arrived is still written.
static int cmd_record(Context &ctx, const std::string &address, int seconds, const std::string &out_file) {
    StreamBuffer buffer;
    int status = 0;
    auto s = connect_device(ctx, address, &status, on_stream, &buffer);
    if (!s) return status;
    if (int rc = vesk_client_capi_video_stream_request(s->client(), 0, 0); rc != 0) {
        *ctx.err << "vesk: " << address << ": live stream: " << result_text(rc) << "\n";
        return kExitPartial;
    }
    // Start at a picture with its parameter sets, then take the stream's own time.
    std::vector<uint8_t> annex_b, au;
    bool started = false;
    const auto first_deadline = Clock::now() + std::chrono::seconds(10);
    Clock::time_point end = first_deadline;
    // Two limits apply: 10 seconds to find a starting point, then the requested time counted from
    // there. With a start after 3 seconds and 5 requested, it ends at 8.
    while (next_packet(buffer, au, started ? end : first_deadline, ctx.stop)) {
        if (!started && has_sps(au)) {
            started = true;
            end = Clock::now() + std::chrono::seconds(seconds);
        }
        // The unit carrying the parameter set is kept itself; those before it are dropped, as they
        // could not be decoded without it.
        if (started) annex_b.insert(annex_b.end(), au.begin(), au.end());
        // Needed besides the deadline in next_packet, which does not look at the clock while
        // packets are queued.
        if (started && Clock::now() >= end) break;
    }
    vesk_client_capi_video_stream_stop(s->client(), s->client()->live_id[0]);
    if (annex_b.empty()) {
        *ctx.err << "vesk: " << address << ": live stream: no picture with its parameter sets arrived\n";
        return kExitPartial;
    }
    int frames = 0, w = 0, h = 0;
    // Placed beside the final file, so the rename stays within one file system and an existing
    // recording is replaced only by a complete one.
    const fs::path part = out_file + ".part.mp4";
    if (const std::string why = remux_to_mp4(annex_b, part, &frames, &w, &h); !why.empty()) {
        std::error_code ec;
        fs::remove(part, ec);
        *ctx.err << "vesk: " << out_file << ": " << why << "\n";
        return kExitPartial;
    }
    std::error_code ec;
    fs::rename(part, out_file, ec);
    if (ec) {
        *ctx.err << "vesk: cannot rename to " << out_file << ": " << ec.message() << "\n";
        return kExitPartial;
    }
    if (ctx.json)
        *ctx.out << nlohmann::json{{"file", out_file}, {"frames", frames}, {"width", w}, {"height", h}}.dump() << "\n";
    else
        *ctx.out << out_file << ": " << frames << " frames of " << w << "x" << h << "\n";
    return kExitOk;
}

// Decodes packets until enough pictures are saved, the deadline passes or a stop is asked for.
// Fewer pictures than requested count as a failure, but those written stay and are listed.
static int cmd_live(Context &ctx, const std::string &address, int frames, const std::string &out_dir) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) {
        *ctx.err << "vesk: cannot create " << out_dir << ": " << ec.message() << "\n";
        return kExitPartial;
    }
    StreamBuffer buffer;
    int status = 0;
    auto s = connect_device(ctx, address, &status, on_stream, &buffer);
    if (!s) return status;
    std::vector<std::string> written;
    std::string failure;
    {
        StdoutToStderr quiet;
        if (vesk_ffmpegDecode(0) != 0 || vesk_rtspDecodeOpen(false) != 0) {
            failure = "the SDK's decoder did not open";
        } else if (int rc = vesk_client_capi_video_stream_request(s->client(), 0, 0); rc != 0) {
            failure = "live stream: " + result_text(rc);
        } else {
            std::vector<uint8_t> au;
            // One limit for the whole run, with whole-number division: 3 frames allow 10 seconds,
            // 50 frames allow 20.
            const auto deadline = Clock::now() + std::chrono::seconds(10 + frames / 5);
            while (int(written.size()) < frames && next_packet(buffer, au, deadline, ctx.stop)) {
                if (vesk_rtspDecodeFrame(false, au.data(), int(au.size())) != 0) continue;
                int w = 0, h = 0, size = 0;
                const unsigned char *bgra = vesk_rtspDecodeFrameGetPtr(false, &w, &h, &size);
                // save_png reads w * h * 4 bytes, so a picture of any other size is skipped.
                // Skipped packets do not advance the count, which keeps the file numbers free of
                // gaps.
                if (!bgra || size != w * h * 4) continue;
                char name[32];
                std::snprintf(name, sizeof name, "frame_%06zu.png", written.size());
                const fs::path path = fs::path(out_dir) / name;
                if (!save_png(path, bgra, w, h)) {
                    failure = "cannot write " + path.string();
                    break;
                }
                written.push_back(path.string());
            }
            vesk_client_capi_video_stream_stop(s->client(), s->client()->live_id[0]);
            // An earlier write error is kept, as it says more than the count.
            if (failure.empty() && int(written.size()) < frames)
                failure = "live stream: " + std::to_string(written.size()) + " of " + std::to_string(frames) +
                          " pictures decoded";
        }
        // Reached from each branch above, a failed opening included, and still inside the scope of
        // quiet so that closing messages stay off standard output.
        vesk_rtspDecodeClose(false);
        vesk_ffmpegDecodeStop();
    }
    if (ctx.json)
        *ctx.out << nlohmann::json{{"files", written}}.dump() << "\n";
    else
        for (const auto &p : written) *ctx.out << p << "\n";
    if (!failure.empty()) {
        *ctx.err << "vesk: " << address << ": " << failure << "\n";
        return kExitPartial;
    }
    return kExitOk;
}

}  // namespace vesk_cli

// C linkage keeps the name unmangled for the lookup by dlsym. The table is static, so the returned
// pointer stays valid while the module is loaded, and its entries must follow the member order of
// MediaCommands.
extern "C" __attribute__((visibility("default"))) const vesk_cli::MediaCommands *vesk_cli_media_commands() {
    static const vesk_cli::MediaCommands commands = {vesk_cli::cmd_live, vesk_cli::cmd_record};
    return &commands;
}

// live_view: connects to a device, starts its live stream, decodes it and
// writes every Nth picture as a PNG file.
//
//   live_view --address A --user U --password W --out DIR
//             [--every N] [--count M] [--channel C] [--stream S]
//
// The password may come from --password-file F or VESK_PASSWORD instead.
//
// --every N   keep one picture in N (default 25, one a second at 25 fps)
// --count M   stop after M pictures were written (default 1; 0: until Ctrl-C)
// Built with Qt and run where a display is present, it also shows the
// pictures in a window (closing it ends the program).
// Exit status 0 when the pictures were written, 1 otherwise.
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "password_source.h"
#include "vesk_client.h"

#ifdef LIVE_VIEW_WITH_QT
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#endif

namespace {

struct Options {
    std::string address, user, password, out;
    int every = 25, count = 1, channel = 0, stream = 0;
};

void usage() {
    std::fprintf(stderr,
                 "usage: live_view --address A --user U --password W --out DIR [--every N] [--count M]"
                 " [--channel C] [--stream S]\n"
                 "(or --password-file F, its first line, or VESK_PASSWORD instead of --password)\n");
}

bool parse(int argc, char **argv, Options &o) {
    o.password = example::password_from_environment();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        const char *v = argv[++i];
        if (a == "--address")
            o.address = v;
        else if (a == "--user")
            o.user = v;
        else if (a == "--password")
            o.password = v;
        else if (a == "--password-file") {
            if (!example::password_from_file(v, o.password)) return false;
        } else if (a == "--out")
            o.out = v;
        else if (a == "--every")
            o.every = std::atoi(v);
        else if (a == "--count")
            o.count = std::atoi(v);
        else if (a == "--channel")
            o.channel = std::atoi(v);
        else if (a == "--stream")
            o.stream = std::atoi(v);
        else
            return false;
    }
    return !o.address.empty() && !o.user.empty() && !o.out.empty() && o.every > 0 && o.count >= 0;
}

struct CtxFree {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FileClose {
    void operator()(FILE *f) const { std::fclose(f); }
};

// Writes a BGRA picture as an RGB PNG file with FFmpeg's PNG encoder.
bool write_png(const std::string &path, const unsigned char *bgra, int w, int h) {
    const AVCodec *png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!png) return false;
    std::unique_ptr<AVCodecContext, CtxFree> ctx(avcodec_alloc_context3(png));
    std::unique_ptr<AVFrame, FrameFree> f(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!ctx || !f || !pkt) return false;
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_RGB24;
    ctx->time_base = AVRational{1, 25};
    if (avcodec_open2(ctx.get(), png, nullptr) < 0) return false;
    f->format = AV_PIX_FMT_RGB24;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 0) < 0) return false;
    for (int y = 0; y < h; ++y) {
        const unsigned char *src = bgra + size_t(y) * w * 4;
        uint8_t *dst = f->data[0] + size_t(y) * f->linesize[0];
        for (int x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    if (avcodec_send_frame(ctx.get(), f.get()) < 0 || avcodec_receive_packet(ctx.get(), pkt.get()) < 0) return false;
    std::unique_ptr<FILE, FileClose> out(std::fopen(path.c_str(), "wb"));
    return out && std::fwrite(pkt->data, 1, size_t(pkt->size), out.get()) == size_t(pkt->size);
}

// Shared between main and the frame callback (a decode worker's thread).
struct Viewer {
    Options opt;
    std::mutex m;
    std::condition_variable cv;
    long seen = 0;    // guarded by m
    int written = 0;  // guarded by m
    bool failed = false;
#ifdef LIVE_VIEW_WITH_QT
    QLabel *window = nullptr;  // guarded by m; null once the window is gone
#endif
    bool done() const { return failed || (opt.count && written >= opt.count); }  // caller holds m
};
Viewer *g_viewer = nullptr;
volatile std::sig_atomic_t g_interrupted = 0;

int on_picture(int w, int h, unsigned char *picture, int size) {
    Viewer &v = *g_viewer;
    long n;
    {
        std::lock_guard<std::mutex> g(v.m);
        n = v.seen++;
#ifdef LIVE_VIEW_WITH_QT
        if (v.window && size == w * h * 4) {
            // BGRA bytes are Qt's RGB32 on a little-endian host; the copy
            // outlives the slot's buffer.
            QImage img = QImage(picture, w, h, w * 4, QImage::Format_RGB32).copy();
            QLabel *label = v.window;
            QMetaObject::invokeMethod(
                label, [label, img] { label->setPixmap(QPixmap::fromImage(img)); }, Qt::QueuedConnection);
        }
#endif
        if (v.opt.count && v.written >= v.opt.count) return 0;
    }
    if (n % v.opt.every != 0 || size != w * h * 4) return 0;
    char name[64];
    std::snprintf(name, sizeof name, "frame_%06ld.png", n);
    const std::string path = (std::filesystem::path(v.opt.out) / name).string();
    const bool ok = write_png(path, picture, w, h);
    {
        std::lock_guard<std::mutex> g(v.m);
        if (ok) {
            ++v.written;
            std::printf("%s %dx%d\n", path.c_str(), w, h);
            std::fflush(stdout);
        } else {
            v.failed = true;
        }
    }
    v.cv.notify_all();
    return 0;
}

#ifdef LIVE_VIEW_WITH_QT
bool show_window() {
    const char *x = std::getenv("DISPLAY"), *wl = std::getenv("WAYLAND_DISPLAY"), *qpa = std::getenv("QT_QPA_PLATFORM");
    if (qpa && std::strcmp(qpa, "offscreen") == 0) return false;
    return (x && *x) || (wl && *wl);
}

// Shows the pictures until finished() or until the window is closed.
template <class Finished>
void run_window(Viewer &v, int argc, char **argv, Finished finished) {
    QApplication app(argc, argv);
    QLabel label;
    label.setWindowTitle(QString("live_view %1").arg(QString::fromStdString(v.opt.address)));
    label.resize(704, 576);
    label.show();
    {
        std::lock_guard<std::mutex> g(v.m);
        v.window = &label;
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::lock_guard<std::mutex> g(v.m);
        if (finished() || !label.isVisible()) app.quit();
    });
    poll.start(100);
    app.exec();
    std::lock_guard<std::mutex> g(v.m);
    v.window = nullptr;
    if (!label.isVisible()) g_interrupted = 1;  // closed by the user: end as Ctrl-C does
}
#endif

}  // namespace

int main(int argc, char **argv) {
    Viewer v;
    if (!parse(argc, argv, v.opt)) {
        usage();
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(v.opt.out, ec);
    g_viewer = &v;
    std::signal(SIGINT, [](int) { g_interrupted = 1; });

    if (vesk_client_init() != 0) {
        std::fprintf(stderr, "live_view: the SDK did not start\n");
        return 1;
    }
    vesk_client_s *client = vesk_client_capi_alloc();
    if (!client || v.opt.address.size() >= sizeof client->address || v.opt.user.size() >= sizeof client->username ||
        v.opt.password.size() > VESK_LOGIN_PASSWORD_MAX) {
        std::fprintf(stderr, "live_view: address, user or password too long\n");
        return 1;
    }
    std::snprintf(client->address, sizeof client->address, "%s", v.opt.address.c_str());
    std::snprintf(client->username, sizeof client->username, "%s", v.opt.user.c_str());
    std::snprintf(client->password, sizeof client->password, "%s", v.opt.password.c_str());
    client->data_callback = vesk_video_pipeline_data_cb;

    int status = 1;
    int r = vesk_client_capi_connect(client);
    if (r != 0) {
        std::fprintf(stderr, "live_view: connect failed: %d (%s)\n", r, vesk_neterror(r));
    } else if (vesk_ffmpegDecodeDataCb(on_picture), (r = vesk_video_pipeline_start(0)) != 0) {
        std::fprintf(stderr, "live_view: decoder did not start: %d\n", r);
    } else if ((r = vesk_client_capi_video_stream_request(client, v.opt.channel, v.opt.stream)) != 0) {
        std::fprintf(stderr, "live_view: live stream refused: %d\n", r);
    } else {
        // The workers start 2 s after the pipeline; a picture a second after that.
        const auto limit =
            std::chrono::steady_clock::now() + std::chrono::seconds(10 + 2 * v.opt.count * v.opt.every / 25 + 1);
        auto finished = [&] {  // caller holds v.m
            return g_interrupted || v.done() || (v.opt.count && std::chrono::steady_clock::now() > limit);
        };
#ifdef LIVE_VIEW_WITH_QT
        if (show_window()) run_window(v, argc, argv, finished);
#endif
        std::unique_lock<std::mutex> lk(v.m);
        while (!finished()) v.cv.wait_for(lk, std::chrono::milliseconds(200));
        status = (v.failed || (v.opt.count && v.written < v.opt.count)) ? 1 : 0;
        if (status) std::fprintf(stderr, "live_view: %d of %d pictures written\n", v.written, v.opt.count);
        lk.unlock();
        (void)vesk_client_capi_video_stream_stop(client, client->live_id[v.opt.channel == 1 ? 1 : 0]);
    }
    vesk_video_pipeline_stop();
    vesk_client_capi_close(client);
    vesk_client_capi_free(client);
    vesk_client_uninit();
    return status;
}

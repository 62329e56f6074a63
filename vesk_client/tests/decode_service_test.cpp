// The decoding service on real FFmpeg with devsim's H.264 clips: slots, the
// BGRA conversion against the ffmpeg tool, buffer rebuilds, pqueue and the
// decode workers.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decode_support.h"
#include "pqueue.h"

namespace {

using namespace decode_support;
namespace fs = std::filesystem;

// A private directory, removed at the end of the scope.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "vesk-decode-XXXXXX").string();
        if (::mkdtemp(t.data())) path = t;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// The reference: the ffmpeg tool decodes the same clip and converts it with
// the same scaler flags.  One w x h x 4 picture per access unit, or empty.
std::vector<uint8_t> ffmpeg_tool_bgra(const devsim::H264Clip &c) {
    TempDir dir;
    if (dir.path.empty()) return {};
    const fs::path in = dir.path / "clip.h264", out = dir.path / "clip.bgra";
    {
        const auto bytes = c.annex_b();
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in.c_str(), "-f", "rawvideo",
                 "-pix_fmt", "bgra", "-sws_flags", "fast_bilinear", out.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

double psnr(const uint8_t *a, const uint8_t *b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// One client record (the decoding service works for the current one) and
// fresh slot records for each test.
class Decode : public ::testing::Test {
protected:
    void SetUp() override {
        client = vesk_client_capi_alloc();
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(vesk_ffmpegDecode(0), 0);
    }
    void TearDown() override {
        vesk_video_pipeline_stop();
        vesk_ffmpegDecodeStop();
        vesk_ffmpegDecodeDataCb(nullptr);
        for (bool s : {false, true})
            if (vesk_rtspDecodeIsOpen(s)) vesk_rtspDecodeClose(s);
        vesk_client_capi_free(client);
    }
    vesk_client_s *client = nullptr;
};

TEST(DecodeNoClient, FfmpegDecodeNeedsAClientRecord) {
    EXPECT_EQ(vesk_ffmpegDecode(0), -1);
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_rtspDecodeOpen(false), -1);
}

TEST_F(Decode, OpenCloseLifecycle) {
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_rtspDecodeClose(false), -1);  // created, not open
    ASSERT_EQ(vesk_rtspDecodeOpen(false), 0);
    EXPECT_TRUE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_rtspDecodeOpen(false), -1);  // open twice
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(true));  // the other slot is independent
    EXPECT_EQ(vesk_rtspDecodeClose(false), 0);
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_rtspDecodeOpen(false), -1);  // the record is gone until vesk_ffmpegDecode
    EXPECT_EQ(vesk_rtspDecodeClose(false), -1);
    const unsigned char b[4] = {0, 0, 0, 1};
    EXPECT_EQ(vesk_rtspDecodeFrame(false, b, 4), -1);
    EXPECT_EQ(vesk_rtspDecodeFrameGetPtr(false, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(vesk_rtspDecodeFrameGet(false, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(vesk_ffmpegDecode(0), 0);
    EXPECT_EQ(vesk_rtspDecodeOpen(false), 0);
}

TEST_F(Decode, RefusedInputs) {
    ASSERT_EQ(vesk_rtspDecodeOpen(true), 0);
    const unsigned char b[4] = {0, 0, 0, 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_rtspDecodeFrame(true, b, 0), -1);
    EXPECT_EQ(vesk_rtspDecodeFrame(true, b, -3), -1);
    EXPECT_EQ(vesk_rtspDecodeFrame(true, nullptr, 4), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no data to decode"), std::string::npos);
    // Open, nothing decoded yet: no picture to get.
    int w = -7;
    EXPECT_EQ(vesk_rtspDecodeFrameGetPtr(true, &w, nullptr, nullptr), nullptr);
    EXPECT_EQ(w, -7);
    unsigned char *copy = nullptr;
    EXPECT_EQ(vesk_rtspDecodeFrameGet(true, &copy, nullptr, nullptr), -1);
    EXPECT_EQ(copy, nullptr);
}

// Decodes every access unit of the clip in a slot and checks each picture
// against the ffmpeg tool's.  The paths are the same libavcodec and libswscale
// with the same flags, so the pictures must be identical, not merely close.
TEST_F(Decode, PicturesMatchTheFfmpegTool) {
    for (auto [w, h] : {std::pair{704, 576}, std::pair{1280, 720}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto c = clip(w, h);
        ASSERT_NE(c, nullptr);
        const auto ref = ffmpeg_tool_bgra(*c);
        const size_t pic = size_t(w) * h * 4;
        ASSERT_EQ(ref.size(), pic * c->access_units.size()) << "ffmpeg tool failed";
        ASSERT_EQ(vesk_rtspDecodeOpen(false), 0);
        double worst = INFINITY;
        for (size_t i = 0; i < c->access_units.size(); ++i) {
            const auto &au = c->access_units[i];
            ASSERT_EQ(vesk_rtspDecodeFrame(false, au.data(), int(au.size())), 0) << "picture " << i;
            int pw = 0, ph = 0, size = 0;
            const unsigned char *p = vesk_rtspDecodeFrameGetPtr(false, &pw, &ph, &size);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(pw, w);
            ASSERT_EQ(ph, h);
            ASSERT_EQ(size_t(size), pic);
            EXPECT_TRUE(std::equal(p, p + pic, ref.data() + i * pic)) << "picture " << i << " differs";
            worst = std::min(worst, psnr(p, ref.data() + i * pic, pic));
        }
        RecordProperty("worst_psnr_" + std::to_string(w), std::isinf(worst) ? "identical" : std::to_string(worst));
        ASSERT_EQ(vesk_rtspDecodeClose(false), 0);
        ASSERT_EQ(vesk_ffmpegDecode(0), 0);
    }
}

TEST_F(Decode, SizeChangeRebuildsBufferAndCopyGetter) {
    auto small = clip(704, 576), big = clip(1280, 720);
    ASSERT_TRUE(small && big);
    ASSERT_EQ(vesk_rtspDecodeOpen(true), 0);
    struct Step {
        const devsim::H264Clip *c;
        int w, h, size;
    };
    for (const Step &s : {Step{small.get(), 704, 576, 1622016}, Step{big.get(), 1280, 720, 3686400},
                          Step{small.get(), 704, 576, 1622016}}) {
        SCOPED_TRACE(s.size);
        // Every clip starts with an IDR picture and its parameter sets.
        for (int i = 0; i < 3; ++i) {
            const auto &au = s.c->access_units[size_t(i)];
            ASSERT_EQ(vesk_rtspDecodeFrame(true, au.data(), int(au.size())), 0);
        }
        int w = 0, h = 0, size = 0;
        unsigned char *p = vesk_rtspDecodeFrameGetPtr(true, &w, &h, &size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(w, s.w);
        EXPECT_EQ(h, s.h);
        EXPECT_EQ(size, s.size);
        p[size - 1] = 0x5A;  // the slot's own buffer: writable for its whole size

        // The copying getter: same picture, caller-owned; without a copy
        // output it still reports the size and returns -1.
        unsigned char *copy = nullptr;
        int cw = 0, ch = 0;
        ASSERT_EQ(vesk_rtspDecodeFrameGet(true, &copy, &cw, &ch), s.size);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(cw, s.w);
        EXPECT_EQ(ch, s.h);
        p = vesk_rtspDecodeFrameGetPtr(true, nullptr, nullptr, nullptr);
        EXPECT_EQ(std::memcmp(copy, p, size_t(s.size)), 0);
        std::free(copy);
        cw = ch = 0;
        EXPECT_EQ(vesk_rtspDecodeFrameGet(true, nullptr, &cw, &ch), -1);
        EXPECT_EQ(cw, s.w);
        EXPECT_EQ(ch, s.h);
    }
}

TEST_F(Decode, PacketWithoutPictureGivesMinusTwo) {
    auto c = clip(704, 576);
    ASSERT_NE(c, nullptr);
    const auto ps = parameter_sets(*c);
    ASSERT_FALSE(ps.empty());
    ASSERT_EQ(vesk_rtspDecodeOpen(false), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_rtspDecodeFrame(false, ps.data(), int(ps.size())), -2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("avcodec receive frame:("), std::string::npos);
    EXPECT_EQ(vesk_rtspDecodeFrameGetPtr(false, nullptr, nullptr, nullptr), nullptr);  // still no picture
    const auto &au = c->access_units[0];
    EXPECT_EQ(vesk_rtspDecodeFrame(false, au.data(), int(au.size())), 0);
    // A second packet without a picture leaves the last one available.
    EXPECT_EQ(vesk_rtspDecodeFrame(false, ps.data(), int(ps.size())), -2);
    EXPECT_NE(vesk_rtspDecodeFrameGetPtr(false, nullptr, nullptr, nullptr), nullptr);
}

TEST(Pqueue, CapacityFourTakesFourDropsTheFifth) {
    pqueue *q = pqueue_create(4);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(pqueue_is_empty(q));
    testing::internal::CaptureStdout();
    for (uint8_t i = 0; i < 4; ++i) EXPECT_TRUE(pqueue_push_copy(q, &i, 1)) << int(i);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const uint8_t fifth = 4;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pqueue_push_copy(q, &fifth, 1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pqueue is full\r\n");
    pqueue_packet_ptr p = pqueue_take(q);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->len, 1);
    EXPECT_EQ(p->data, reinterpret_cast<uint8_t *>(p.get() + 1));  // payload right behind the header
    EXPECT_EQ(p->data[0], 0);
    const uint8_t sixth = 5;
    EXPECT_TRUE(pqueue_push_copy(q, &sixth, 1));  // stored again after one take
    // A reference push onto a full queue hands the packet back.
    pqueue_packet_ptr extra = pqueue_packet_alloc(&sixth, 1);
    testing::internal::CaptureStdout();
    extra = pqueue_push_ref(q, std::move(extra));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "pqueue is full\r\n");
    EXPECT_NE(extra, nullptr);
    for (uint8_t want : {1, 2, 3, 5}) {
        p = pqueue_take(q);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->data[0], want);
    }
    EXPECT_EQ(pqueue_take(q), nullptr);
    EXPECT_TRUE(pqueue_is_empty(q));
    EXPECT_TRUE(pqueue_push_copy(q, &fifth, 1));
    pqueue_destroy(q);  // frees the stored packet
    EXPECT_EQ(pqueue_create(0), nullptr);
}

}  // namespace

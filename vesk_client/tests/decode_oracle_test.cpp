// Decoded pictures of devsim's clips against the ffmpeg tool's decoding and
// conversion of the same clips (slow: encodes two clips and runs the tool).
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "decode_support.h"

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
        ::execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in.c_str(), "-f", "rawvideo", "-pix_fmt",
                 "bgra", "-sws_flags", "fast_bilinear", out.c_str(), static_cast<char *>(nullptr));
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

// A main-profile clip with B-frames, decoded packet by packet and then
// drained: every picture comes out, in display order, identical to the
// tool's; once drained, the decoder takes the clip again from its start.
TEST_F(Decode, ReorderedClipDrainsItsLastPicturesInDisplayOrder) {
    constexpr int w = 352, h = 288, kFrames = 30;
    auto c = devsim::h264_clip(w, h, kFrames, 3);
    ASSERT_NE(c, nullptr);
    const auto ref = ffmpeg_tool_bgra(*c);
    const size_t pic = size_t(w) * h * 4;
    ASSERT_EQ(ref.size(), pic * kFrames) << "ffmpeg tool failed";
    ASSERT_EQ(vesk_rtspDecodeOpen(false), 0);
    EXPECT_EQ(vesk_rtspDecodeDrain(true), VESK_ERR_FAILED);  // not open
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::vector<uint8_t>> got;
        auto keep = [&] {
            int size = 0;
            const unsigned char *p = vesk_rtspDecodeFrameGetPtr(false, nullptr, nullptr, &size);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(size_t(size), pic);
            got.emplace_back(p, p + pic);
        };
        int held = 0;
        for (const auto &au : c->access_units) {
            const int r = vesk_rtspDecodeFrame(false, au.data(), int(au.size()));
            if (r == 0)
                keep();
            else
                ++held;
        }
        EXPECT_GT(held, 0) << "the decoder held no picture back: no reordering";
        EXPECT_EQ(got.size() + size_t(held), size_t(kFrames));
        while (vesk_rtspDecodeDrain(false) == 0) keep();
        ASSERT_EQ(got.size(), size_t(kFrames));
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(std::equal(got[i].begin(), got[i].end(), ref.data() + i * pic))
                << "picture " << i << " differs";
        EXPECT_EQ(vesk_rtspDecodeDrain(false), -2);
        EXPECT_NE(vesk_rtspDecodeFrameGetPtr(false, nullptr, nullptr, nullptr), nullptr);  // the last one stays
    }
}

}  // namespace

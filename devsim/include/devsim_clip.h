// devsim's video: an H.264 clip encoded at run time with FFmpeg (libx264), so
// no binary clip lives in the tree.  Tests use the same clip as their input and
// as the oracle's input.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace devsim {

constexpr int kClipFps = 25;
constexpr int kClipFrames = 50;  // two seconds; the live stream loops it

struct H264Clip {
    int width = 0;
    int height = 0;
    int fps = kClipFps;
    // One complete access unit per entry, Annex B, in decoding order.  An IDR
    // picture with SPS and PPS in front every fps pictures.  Without B-frames
    // (the default) decoding order is display order and every access unit
    // completes a picture at once; with them the decoder reorders and holds
    // pictures back until it is drained.
    std::vector<std::vector<uint8_t>> access_units;
    // The whole clip as one Annex B byte stream (what an .h264 file holds).
    std::vector<uint8_t> annex_b() const;
};

// The clip of this size (both even, 16..4096), encoded on first use and kept
// for the life of the process; thread-safe.  b_frames (0..16) > 0 makes a
// main-profile stream with up to that many B-frames in a row.  Null when no
// H.264 encoder is available or encoding fails.  Deterministic: the same
// arguments give the same bytes.
std::shared_ptr<const H264Clip> h264_clip(int width, int height, int frames = kClipFrames, int b_frames = 0);

}  // namespace devsim

// Shared pieces of the decoding tests: devsim's clips, a packet that
// completes no picture, and a frame callback that counts what it is given.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "devsim_clip.h"
#include "vesk_client.h"

namespace decode_support {

using namespace std::chrono_literals;

inline std::shared_ptr<const devsim::H264Clip> clip(int w, int h) {
    auto c = devsim::h264_clip(w, h);
    EXPECT_NE(c, nullptr) << "no H.264 encoder";
    return c;
}

// The SPS and PPS in front of the clip's first picture: a packet that the
// decoder takes and that completes no picture.
inline std::vector<uint8_t> parameter_sets(const devsim::H264Clip &c) {
    const auto &au = c.access_units[0];
    std::vector<size_t> starts;  // first byte of each NAL unit, behind its 00 00 01
    for (size_t i = 0; i + 3 <= au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i + 3);
    std::vector<uint8_t> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        const int type = au[starts[k]] & 0x1F;
        const size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : au.size();
        if (type == 7 || type == 8) {  // SPS, PPS
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), au.begin() + long(starts[k]), au.begin() + long(end));
        }
    }
    return out;
}

// Counts the pictures the workers deliver.
struct Pictures {
    static inline std::mutex m;
    static inline std::vector<std::pair<int, int>> sizes;
    static inline std::atomic<int> count{0};
    static int cb(int w, int h, unsigned char *picture, int size) {
        if (picture && size == w * h * 4) {
            std::lock_guard<std::mutex> g(m);
            sizes.emplace_back(w, h);
        }
        ++count;
        return 0;
    }
    static void reset() {
        std::lock_guard<std::mutex> g(m);
        sizes.clear();
        count = 0;
    }
};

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

}  // namespace decode_support

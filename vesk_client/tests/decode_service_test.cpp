// The decoding service on real FFmpeg with devsim's H.264 clips: slots,
// buffer rebuilds, refused inputs and pqueue.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decode_support.h"
#include "pqueue.h"

namespace {

using namespace decode_support;

TEST(DecodeNoClient, FfmpegDecodeNeedsAClientRecord) {
    EXPECT_EQ(vesk_ffmpegDecode(0), VESK_ERR_FAILED);
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_rtspDecodeOpen(false), VESK_ERR_FAILED);
}

// A program that starts the decode workers and exits without stopping them
// ends normally (the library's static workers used to end it in
// std::terminate).  In a child of its own, started afresh.
TEST(DecodeWorkersDeathTest, ExitWithoutStopEndsNormally) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            vesk_client_capi_alloc();
            if (vesk_ffmpegDecode(0) != 0) std::_Exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Decode, OpenCloseLifecycle) {
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_rtspDecodeClose(false), VESK_ERR_FAILED);  // created, not open
    ASSERT_EQ(vesk_rtspDecodeOpen(false), 0);
    EXPECT_TRUE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_rtspDecodeOpen(false), VESK_ERR_FAILED);  // open twice
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(true));               // the other slot is independent
    EXPECT_EQ(vesk_rtspDecodeClose(false), 0);
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_rtspDecodeOpen(false), VESK_ERR_FAILED);  // the record is gone until vesk_ffmpegDecode
    EXPECT_EQ(vesk_rtspDecodeClose(false), VESK_ERR_FAILED);
    const unsigned char b[4] = {0, 0, 0, 1};
    EXPECT_EQ(vesk_rtspDecodeFrame(false, b, 4), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_rtspDecodeFrameGetPtr(false, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(vesk_rtspDecodeFrameGet(false, nullptr, nullptr, nullptr), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_rtspDecodeDrain(false), VESK_ERR_FAILED);
    ASSERT_EQ(vesk_ffmpegDecode(0), 0);
    EXPECT_EQ(vesk_rtspDecodeOpen(false), 0);
}

TEST_F(Decode, RefusedInputs) {
    ASSERT_EQ(vesk_rtspDecodeOpen(true), 0);
    const unsigned char b[4] = {0, 0, 0, 1};
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_rtspDecodeFrame(true, b, 0), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_rtspDecodeFrame(true, b, -3), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_rtspDecodeFrame(true, nullptr, 4), VESK_ERR_FAILED);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no data to decode"), std::string::npos);
    // Open, nothing decoded yet: no picture to get.
    int w = -7;
    EXPECT_EQ(vesk_rtspDecodeFrameGetPtr(true, &w, nullptr, nullptr), nullptr);
    EXPECT_EQ(w, -7);
    unsigned char *copy = nullptr;
    EXPECT_EQ(vesk_rtspDecodeFrameGet(true, &copy, nullptr, nullptr), VESK_ERR_FAILED);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(vesk_rtspDecodeDrain(true), -2);  // nothing held: drained at once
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
        EXPECT_EQ(vesk_rtspDecodeFrameGet(true, nullptr, &cw, &ch), VESK_ERR_FAILED);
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
    // FFmpeg's H.264 decoder refuses a packet without a slice when it is sent;
    // one it takes without output fails when the picture is fetched: -2 either way.
    testing::internal::CaptureStdout();
    EXPECT_EQ(vesk_rtspDecodeFrame(false, ps.data(), int(ps.size())), -2);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(said.find("avcodec send packet:(") != std::string::npos ||
                said.find("avcodec receive frame:(") != std::string::npos)
        << said;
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

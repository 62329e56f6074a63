// The decode workers and the video pipeline, fed directly and from devsim's
// live stream over loopback.  The workers start after their 2 s pause, so
// these tests take a few seconds each (labelled slow).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "decode_support.h"
#include "devsim.h"

namespace {

using namespace decode_support;

// A client record and a stopped pipeline around each test.
class Pipeline : public ::testing::Test {
protected:
    void SetUp() override {
        client = vesk_client_capi_alloc();
        ASSERT_NE(client, nullptr);
        Pictures::reset();
        vesk_ffmpegDecodeDataCb(&Pictures::cb);
        // Bindings outlive a pipeline: each test starts from the defaults.
        vesk_video_pipeline_bind(false, VESK_STREAM_ANY);
        vesk_video_pipeline_bind(true, VESK_STREAM_NONE);
    }
    void TearDown() override {
        vesk_video_pipeline_stop();
        vesk_ffmpegDecodeDataCb(nullptr);
        vesk_client_capi_free(client);
    }
    vesk_client_s *client = nullptr;
};

bool wait_for(const std::function<bool()> &cond, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
    return cond();
}

TEST_F(Pipeline, WorkersDeliverEveryPictureAndSkipPacketsWithout) {
    auto c = clip(704, 576);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(vesk_video_pipeline_start(64), 0);
    EXPECT_EQ(vesk_video_pipeline_start(64), VESK_ERR_FAILED);  // one pipeline at a time
    EXPECT_NE(client->pqueue[0], nullptr);
    EXPECT_NE(client->pqueue[1], nullptr);
    EXPECT_TRUE(vesk_rtspDecodeIsOpen(false));
    EXPECT_TRUE(vesk_rtspDecodeIsOpen(true));
    const auto ps = parameter_sets(*c);
    ASSERT_EQ(vesk_video_pipeline_push(false, ps.data(), int(ps.size())), 0);  // no picture: no callback
    for (int i = 0; i < 10; ++i) {
        const auto &au = c->access_units[size_t(i)];
        ASSERT_EQ(vesk_video_pipeline_push(false, au.data(), int(au.size())), 0);
    }
    ASSERT_TRUE(wait_for([] { return Pictures::count >= 10; }));
    std::this_thread::sleep_for(100ms);  // nothing more arrives
    vesk_pipeline_stats_t st{};
    ASSERT_EQ(vesk_video_pipeline_stats(false, &st), 0);
    EXPECT_EQ(Pictures::count.load(), 10);
    EXPECT_EQ(st.pushed, 11u);
    EXPECT_EQ(st.dropped, 0u);
    EXPECT_EQ(st.decoded, 10u);
    EXPECT_EQ(st.failed, 1u);
    {
        std::lock_guard<std::mutex> g(Pictures::m);
        for (auto [w, h] : Pictures::sizes) EXPECT_EQ(std::pair(w, h), std::pair(704, 576));
    }
    EXPECT_EQ(vesk_video_pipeline_push(true, nullptr, 3), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_video_pipeline_stop(), 0);
    EXPECT_EQ(client->pqueue[0], nullptr);
    EXPECT_EQ(client->pqueue[1], nullptr);
    EXPECT_FALSE(vesk_rtspDecodeIsOpen(false));
    EXPECT_EQ(vesk_video_pipeline_push(false, ps.data(), int(ps.size())), VESK_ERR_FAILED);  // no pipeline any more
}

vesk_pipeline_stats_t stats(bool slot) {
    vesk_pipeline_stats_t st{};
    EXPECT_EQ(vesk_video_pipeline_stats(slot, &st), 0);
    return st;
}

// A main-profile stream with B-frames: the decoder holds pictures back for
// reordering, so a stream's last pictures come out only when it is drained,
// at an end mark or at the stop.
TEST_F(Pipeline, ReorderedStreamDeliversItsLastPicturesAtTheEndAndAtTheStop) {
    constexpr int kFrames = 30;
    auto c = devsim::h264_clip(352, 288, kFrames, 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(vesk_video_pipeline_end(false), VESK_ERR_FAILED);  // no pipeline yet
    ASSERT_EQ(vesk_video_pipeline_start(64), 0);
    auto push_clip = [&] {
        for (const auto &au : c->access_units) ASSERT_EQ(vesk_video_pipeline_push(false, au.data(), int(au.size())), 0);
    };
    push_clip();
    ASSERT_EQ(vesk_video_pipeline_end(false), 0);
    ASSERT_TRUE(wait_for([] { return Pictures::count >= kFrames; }));
    std::this_thread::sleep_for(100ms);  // nothing more arrives
    EXPECT_EQ(Pictures::count.load(), kFrames);
    auto st = stats(false);
    EXPECT_EQ(st.pushed, uint64_t(kFrames));  // the end mark is not a packet
    EXPECT_GT(st.failed, 0u);                 // packets whose picture was held back
    EXPECT_EQ(st.decoded + st.failed, uint64_t(kFrames));
    EXPECT_EQ(st.pictures, uint64_t(kFrames));

    // After the mark the decoder takes the stream anew; the stop finishes the
    // queue and drains it.
    push_clip();
    EXPECT_EQ(vesk_video_pipeline_stop(), 0);
    EXPECT_EQ(Pictures::count.load(), 2 * kFrames);
    st = stats(false);
    EXPECT_EQ(st.pictures, uint64_t(2 * kFrames));
    {
        std::lock_guard<std::mutex> g(Pictures::m);
        for (auto [w, h] : Pictures::sizes) EXPECT_EQ(std::pair(w, h), std::pair(352, 288));
    }
    EXPECT_EQ(stats(true).pictures, 0u);  // the other slot took nothing
}

// A frame callback that pushes a packet for every picture: a stream that
// keeps flowing while the pipeline stops.
struct Feeder {
    static inline const std::vector<uint8_t> *au = nullptr;
    static inline std::atomic<int> taken{0}, refused{0};
    static int cb(int, int, unsigned char *, int) {
        ++(vesk_video_pipeline_push(false, au->data(), int(au->size())) == 0 ? taken : refused);
        return 0;
    }
};

TEST_F(Pipeline, StopFinishesWhatWasQueuedAndRefusesWhatComesDuringIt) {
    auto c = clip(704, 576);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(vesk_video_pipeline_start(8), 0);
    for (int i = 0; i < 8; ++i) {
        const auto &au = c->access_units[size_t(i)];
        ASSERT_EQ(vesk_video_pipeline_push(false, au.data(), int(au.size())), 0);
    }
    Feeder::au = &c->access_units[8];
    vesk_ffmpegDecodeDataCb(&Feeder::cb);
    EXPECT_EQ(vesk_video_pipeline_stop(), 0);  // within the workers' start pause
    EXPECT_EQ(Feeder::taken.load(), 0);
    EXPECT_EQ(Feeder::refused.load(), 8);  // one picture per queued packet
}

// A logged-in client of a devsim whose stream packets go to the pipeline.
class LiveStream : public Pipeline {
protected:
    void SetUp() override {
        Pipeline::SetUp();
        ASSERT_EQ(vesk_client_init(), 0);
        devsim::Config cfg;
        cfg.address = devsim::free_loopback_address();
        cfg.user = "admin";
        cfg.password = "live1234";
        cfg.video_b_frames = video_b_frames;
        dev = std::make_unique<devsim::Device>(cfg);
        ASSERT_EQ(dev->start(), 0);
        std::snprintf(client->address, sizeof client->address, "%s", cfg.address.c_str());
        std::snprintf(client->username, sizeof client->username, "admin");
        std::snprintf(client->password, sizeof client->password, "live1234");
        client->data_callback = vesk_video_pipeline_data_cb;
        ASSERT_EQ(vesk_client_capi_connect(client), 0);
    }
    void TearDown() override {
        vesk_video_pipeline_stop();
        vesk_client_capi_close(client);
        dev.reset();
        Pipeline::TearDown();
        vesk_client_uninit();
    }
    size_t requests(uint32_t command) {
        size_t n = 0;
        for (auto &r : dev->received())
            if (r.type == PACKET_TYPE_COMMAND && r.command == command) ++n;
        return n;
    }
    std::unique_ptr<devsim::Device> dev;
    int video_b_frames = 0;
};

TEST_F(LiveStream, RequestDecodeStopThroughTheClass) {
    VESKTempSDK sdk;
    ASSERT_EQ(vesk_video_pipeline_start(0), 0);
    ASSERT_EQ(sdk.vesk_client_video_stream_request(client, 1, 1), 0);
    const int id = client->live_id[1];
    EXPECT_GE(id, 1);
    EXPECT_EQ(client->live_id[0], 0);
    ASSERT_TRUE(wait_for([] { return Pictures::count >= 25; }));
    {
        std::lock_guard<std::mutex> g(Pictures::m);
        for (auto [w, h] : Pictures::sizes) ASSERT_EQ(std::pair(w, h), std::pair(704, 576));
    }
    EXPECT_EQ(sdk.vesk_client_video_stream_stop(client, id), 0);
    EXPECT_TRUE(devsim::running_streams(*dev).empty());
    EXPECT_EQ(client->live_id[1], id);                                           // kept: close stops it again
    EXPECT_EQ(vesk_client_capi_video_stream_stop(client, id), VESK_ERR_FAILED);  // the device no longer knows it
    vesk_pipeline_stats_t st{};
    ASSERT_EQ(vesk_video_pipeline_stats(false, &st), 0);
    EXPECT_EQ(st.dropped, 0u);
    EXPECT_EQ(st.failed, 0u);
}

TEST_F(LiveStream, SlotsBoundToTwoStreams) {
    ASSERT_EQ(vesk_video_pipeline_start(0), 0);
    ASSERT_EQ(vesk_client_capi_video_stream_request(client, 0, 0), 0);
    ASSERT_EQ(vesk_client_capi_video_stream_request(client, 1, 1), 0);
    ASSERT_EQ(vesk_video_pipeline_bind(true, client->live_id[0]), 0);
    ASSERT_EQ(vesk_video_pipeline_bind(false, client->live_id[1]), 0);
    EXPECT_EQ(vesk_video_pipeline_bind(false, -3), VESK_ERR_RANGE);
    auto seen = [](int w) {
        std::lock_guard<std::mutex> g(Pictures::m);
        for (auto s : Pictures::sizes)
            if (s.first == w) return true;
        return false;
    };
    EXPECT_TRUE(wait_for([&] { return seen(1280) && seen(704); }));
    vesk_pipeline_stats_t a{}, b{};
    vesk_video_pipeline_stats(false, &a);
    vesk_video_pipeline_stats(true, &b);
    EXPECT_GT(a.pushed, 0u);
    EXPECT_GT(b.pushed, 0u);
    EXPECT_EQ(a.dropped + b.dropped, 0u);
}

TEST_F(LiveStream, RefusedBeforeSending) {
    const size_t before = requests(3) + requests(5);
    EXPECT_EQ(vesk_client_capi_video_stream_request(client, 2, 0), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_video_stream_request(client, -1, 0), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_video_stream_request(client, 0, 2), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_video_stream_stop(client, -1), VESK_ERR_RANGE);
    EXPECT_EQ(requests(3) + requests(5), before);
    EXPECT_EQ(vesk_client_capi_video_stream_request(nullptr, 0, 0), VESK_ERR_FAILED);
    vesk_client_s *other = vesk_client_capi_alloc();  // never connected
    EXPECT_EQ(vesk_client_capi_video_stream_request(other, 0, 0), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_video_stream_stop(other, 1), VESK_ERR_FAILED);
    vesk_client_capi_free(other);
    // A refused start: the device's code is stored, the request fails.
    dev->script_answer(3, devsim::answer_code(VESK_ERR_LIVE_LIMIT));
    EXPECT_EQ(vesk_client_capi_video_stream_request(client, 0, 1), VESK_ERR_FAILED);
    EXPECT_EQ(client->live_id[0], VESK_ERR_LIVE_LIMIT);
    // The plain class refuses without contacting the device.
    VESKClient plain;
    EXPECT_EQ(plain.vesk_client_video_stream_request(client, 0, 0), VESK_ERR_FAILED);
    EXPECT_EQ(requests(3), before + 1);
}

TEST_F(LiveStream, SessionEndStopsTheDevicesStream) {
    ASSERT_EQ(vesk_client_capi_video_stream_request(client, 0, 1), 0);
    EXPECT_EQ(devsim::running_streams(*dev).size(), 1u);
    ai_p2p_client_close(client->handle);  // the session ends without a stop
    EXPECT_TRUE(wait_for([&] { return devsim::running_streams(*dev).empty(); }, 10s));
}

// The device streams a main-profile clip with B-frames; the stream's stop
// marks its end, so every packet's picture reaches the callback.
class ReorderedLiveStream : public LiveStream {
protected:
    ReorderedLiveStream() { video_b_frames = 2; }
};

TEST_F(ReorderedLiveStream, StopDeliversThePicturesTheDecoderHeldBack) {
    ASSERT_EQ(vesk_video_pipeline_start(0), 0);
    ASSERT_EQ(vesk_client_capi_video_stream_request(client, 1, 1), 0);
    ASSERT_TRUE(wait_for([] { return Pictures::count >= 20; }));
    ASSERT_EQ(vesk_client_capi_video_stream_stop(client, client->live_id[1]), 0);
    // Every packet came before the stop's answer: the end mark follows them.
    const uint64_t pushed = stats(false).pushed;
    EXPECT_TRUE(wait_for([&] { return uint64_t(Pictures::count.load()) == pushed; }))
        << Pictures::count.load() << " of " << pushed;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(uint64_t(Pictures::count.load()), pushed);
    EXPECT_EQ(stats(false).dropped, 0u);
}

}  // namespace

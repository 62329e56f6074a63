// The stream side against devsim over loopback: stream and transparent packets
// reaching the data callback, the snapshot's own buffer, talk audio and
// transparent data sent without the command lock.
#include <cstdlib>
#include <future>

#include "harness.h"
#include "wire.h"

namespace {

using namespace harness;
namespace wire = devlink::wire;

struct Packet {
    int handle;
    PACKET_HEAD_ST head;
    std::vector<uint8_t> data;
};

// Keeps every packet the data callback is given.
struct Collector {
    std::mutex m;
    std::vector<Packet> packets;
    static int cb(int handle, PACKET_HEAD_ST head, void *data, int len, void *self) {
        auto *c = static_cast<Collector *>(self);
        const auto *p = static_cast<const uint8_t *>(data);
        std::lock_guard<std::mutex> g(c->m);
        c->packets.push_back({handle, head, std::vector<uint8_t>(p, p + len)});
        return 0;
    }
    std::vector<Packet> of_type(uint16_t type) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Packet> out;
        for (auto &p : packets)
            if (p.head.type == type) out.push_back(p);
        return out;
    }
};

class Streams : public ::testing::Test {
protected:
    void SetUp() override {
        dev = start_device(device_config());
        handle = ai_p2p_client_connect(dev->address().c_str(), &Collector::cb, nullptr, &got);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(client_auth_login_req(handle, login_record("admin", "pass1234")), 0);
    }
    void TearDown() override { ai_p2p_client_close(handle); }

    std::vector<devsim::Request> received(uint16_t type) {
        std::vector<devsim::Request> out;
        for (auto &r : dev->received())
            if (r.type == type) out.push_back(r);
        return out;
    }

    Library lib;
    std::unique_ptr<devsim::Device> dev;
    Collector got;
    int handle = -1;
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + i / 251);
    return v;
}

TEST_F(Streams, StreamPacketReachesCallbackWithWholeHeader) {
    // A device handler that sends one stream packet ahead of its answer: the
    // packet is delivered before the command returns.
    const std::vector<uint8_t> au = pattern(3000);
    dev->on_command(506, [&](devsim::Session &s, const devsim::Request &) -> devsim::Answer {
        s.send_tagged_packet(PACKET_TYPE_STREAM, STREAM_KIND_LIVE_VIDEO, 77, au.data(), au.size());
        return devsim::answer_words({0, 0, 0});
    });
    CAPTURE_JPEG_ST snap{};
    EXPECT_EQ(client_get_capture_jpeg_req(handle, 0, &snap), 0);
    auto p = got.of_type(PACKET_TYPE_STREAM);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].handle, handle);
    EXPECT_EQ(p[0].head.flag, PACKET_FLAG);
    EXPECT_EQ(p[0].head.command, uint32_t(STREAM_KIND_LIVE_VIDEO));
    EXPECT_EQ(p[0].head.size, au.size());
    EXPECT_EQ(p[0].head.reserved, 77u);
    EXPECT_EQ(p[0].data, au);
    EXPECT_EQ(snap.picture, nullptr);
    EXPECT_EQ(snap.size, 0);
}

TEST_F(Streams, SnapshotCopiesOnlyThePictureBytesReceived) {
    struct Case {
        const char *name;
        int32_t ret, size_word;
        size_t bytes;  // picture bytes behind the 12-byte header
        int32_t want_size;
    };
    const Case cases[] = {
        {"size word says 5000, 4000 arrive", 0, 5000, 4000, 4000},
        {"exact", 0, 1234, 1234, 1234},
        {"more bytes than the size word", 0, 100, 300, 100},
        {"negative size word", 0, -8, 50, 0},
        {"refused", -1, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> answer(12 + c.bytes);
        wire::put_u32(answer.data(), uint32_t(c.ret));
        wire::put_u32(answer.data() + 4, uint32_t(c.size_word));
        wire::put_u32(answer.data() + 8, 0xDEADBEEF);
        const auto pic = pattern(c.bytes);
        std::copy(pic.begin(), pic.end(), answer.begin() + 12);
        dev->script_answer(506, answer);
        CAPTURE_JPEG_ST snap{};
        EXPECT_EQ(client_get_capture_jpeg_req(handle, 3, &snap), c.ret);
        EXPECT_EQ(snap.ret_code, c.ret);
        ASSERT_EQ(snap.size, c.want_size);
        if (c.want_size) {
            ASSERT_NE(snap.picture, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(snap.picture, snap.picture + snap.size),
                      std::vector<uint8_t>(pic.begin(), pic.begin() + c.want_size));
        } else {
            EXPECT_EQ(snap.picture, nullptr);
        }
        EXPECT_EQ(client_get_capture_jpeg_relase(&snap), 0);
        EXPECT_EQ(snap.picture, nullptr);
    }
    // The request: command 506 with the selector word.
    auto reqs = received(PACKET_TYPE_COMMAND);
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().command, 506u);
    EXPECT_EQ(reqs.back().payload, std::vector<uint8_t>({3, 0, 0, 0}));
    // Null result: -1 and nothing sent; release of nothing is harmless.
    const size_t before = dev->received().size();
    EXPECT_EQ(client_get_capture_jpeg_req(handle, 0, nullptr), -1);
    EXPECT_EQ(client_get_capture_jpeg_relase(nullptr), 0);
    CAPTURE_JPEG_ST empty{};
    EXPECT_EQ(client_get_capture_jpeg_relase(&empty), 0);
    EXPECT_EQ(dev->received().size(), before);
    EXPECT_EQ(client_get_capture_jpeg_req(handle + 1, 0, &empty), -1);  // no such session
}

TEST_F(Streams, TalkAudioIsHeadThenBytes) {
    const auto audio = pattern(320);
    EXPECT_EQ(client_senddata_talk_proc(handle, 0, nullptr), 0);
    EXPECT_EQ(client_senddata_talk_proc(handle, int(audio.size()), audio.data()), 0);
    ASSERT_TRUE(eventually([&] { return devsim::talk_audio_received(*dev).size() == 2; }));
    const auto talk = devsim::talk_audio_received(*dev);
    const std::vector<uint8_t> head0 = {0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 0, 0};
    EXPECT_EQ(talk[0].type, PACKET_TYPE_STREAM);
    EXPECT_EQ(talk[0].kind, uint32_t(STREAM_KIND_TALK_AUDIO));
    EXPECT_EQ(talk[0].payload, head0);  // length 0: the 8-byte head alone
    ASSERT_EQ(talk[1].payload.size(), 8 + audio.size());
    EXPECT_EQ(wire::get_u32(talk[1].payload.data()), TALK_AUDIO_MAGIC);
    EXPECT_EQ(wire::get_u32(talk[1].payload.data() + 4), audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), talk[1].payload.begin() + 8));

    EXPECT_EQ(client_senddata_talk_proc(handle, -1, audio.data()), -1);
    EXPECT_EQ(client_senddata_talk_proc(handle, 4, nullptr), -1);
    EXPECT_EQ(client_senddata_talk_proc(handle + 1, 0, nullptr), -1);
}

TEST_F(Streams, TransparentDataUpToTheLimit) {
    LogCapture log;
    const auto big = pattern(TRANSPARENT_MAX_SIZE + 1);
    EXPECT_EQ(client_send_transparent_data(handle, big.data(), TRANSPARENT_MAX_SIZE), 0);
    EXPECT_EQ(client_send_transparent_data(handle, big.data(), TRANSPARENT_MAX_SIZE + 1), -17);
    EXPECT_TRUE(log.contains("size = 262145 is too larger.\n"));
    EXPECT_EQ(client_send_transparent_data(handle, nullptr, 0), 0);
    ASSERT_TRUE(eventually([&] { return devsim::transparent_received(*dev).size() == 2; }));
    const auto t = devsim::transparent_received(*dev);
    EXPECT_EQ(t[0].type, PACKET_TYPE_TRANSPARENT);
    EXPECT_EQ(t[0].kind, uint32_t(TRANSPARENT_KIND_DATA));
    EXPECT_EQ(t[0].payload, std::vector<uint8_t>(big.begin(), big.begin() + TRANSPARENT_MAX_SIZE));
    EXPECT_TRUE(t[1].payload.empty());  // the 262145 bytes were never sent

    // devsim sends transparent data straight back: it reaches the callback.
    ASSERT_TRUE(eventually([&] { return got.of_type(PACKET_TYPE_TRANSPARENT).size() == 2; }));
    const auto back = got.of_type(PACKET_TYPE_TRANSPARENT);
    EXPECT_EQ(back[0].head.command, uint32_t(TRANSPARENT_KIND_DATA));
    EXPECT_EQ(back[0].data.size(), size_t(TRANSPARENT_MAX_SIZE));
    EXPECT_EQ(back[0].data, t[0].payload);

    EXPECT_EQ(client_send_transparent_data(handle, nullptr, 5), -1);
    EXPECT_EQ(client_send_transparent_data(handle, big.data(), -1), -1);
    EXPECT_EQ(client_send_transparent_data(handle + 1, big.data(), 1), -1);
}

TEST_F(Streams, SendersDoNotWaitForTheCommandLock) {
    // The device never answers the snapshot, so its caller holds the command
    // lock until the session ends; talk and transparent data still go out.
    dev->on_command(506, [](devsim::Session &, const devsim::Request &) -> devsim::Answer { return std::nullopt; });
    auto waiting = std::async(std::launch::async, [&] {
        CAPTURE_JPEG_ST snap{};
        return client_get_capture_jpeg_req(handle, 0, &snap);
    });
    ASSERT_TRUE(eventually([&] { return !received(PACKET_TYPE_COMMAND).empty() &&
                                        received(PACKET_TYPE_COMMAND).back().command == 506; }));
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(client_senddata_talk_proc(handle, 3, bytes), 0);
    EXPECT_EQ(client_send_transparent_data(handle, bytes, 3), 0);
    EXPECT_TRUE(eventually([&] {
        return devsim::talk_audio_received(*dev).size() == 1 && devsim::transparent_received(*dev).size() == 1;
    }));
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    dev->drop_connections();
    EXPECT_EQ(waiting.get(), -1);  // the session ended under the waiting command
}

}  // namespace

// The stream side against devsim over loopback: stream and transparent packets
// reaching the data callback, the snapshot's own buffer, talk audio and
// transparent data sent without the command lock.
#include <algorithm>
#include <cstdlib>
#include <future>

#include "harness.h"
#include "wire.h"

namespace {

using namespace harness;
namespace wire = devlink::wire;

// Owns a copy of the payload, so a test can inspect it long after the callback that delivered it
// has returned.
struct Packet {
    int handle;
    PACKET_HEAD_ST head;
    std::vector<uint8_t> data;
};

// Keeps every packet the data callback is given.
struct Collector {
    std::mutex m;
    std::vector<Packet> packets;
    // Static so that it fits a plain function pointer; the collector comes back through self, the
    // pointer given at connect. The bytes are copied here, so nothing depends on how long data
    // stays valid.
    static int cb(int handle, PACKET_HEAD_ST head, void *data, int len, void *self) {
        auto *c = static_cast<Collector *>(self);
        const auto *p = static_cast<const uint8_t *>(data);
        // Tests read the list while the session may still be delivering, so writer and readers
        // share this lock.
        std::lock_guard<std::mutex> g(c->m);
        c->packets.push_back({handle, head, std::vector<uint8_t>(p, p + len)});
        return 0;
    }
    // Returns copies in order of arrival. The caller can walk them without the lock, and p[0] is
    // the first packet of that type the session delivered.
    std::vector<Packet> of_type(uint16_t type) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Packet> out;
        for (auto &p : packets)
            if (p.head.type == type) out.push_back(p);
        return out;
    }
};

// Gives each test its own device and one session that is already logged in, with packets gathered
// in got. That login is itself a command the device records, so tests look at the last recorded
// command rather than the first.
class Streams : public ::testing::Test {
protected:
    // A failed ASSERT here makes GoogleTest skip the test body but still run TearDown.
    void SetUp() override {
        dev = start_device(device_config());
        handle = ai_p2p_client_connect(dev->address().c_str(), &Collector::cb, nullptr, &got);
        ASSERT_GE(handle, 0);
        ASSERT_EQ(client_auth_login_req(handle, login_record("admin", "pass1234")), 0);
    }
    // Runs before the members are destroyed, so got is still there for callbacks that arrive
    // during the close. Tests that have already ended the session make this a second close, whose
    // error result is ignored.
    void TearDown() override { ai_p2p_client_close(handle); }

    // Filters the device's record by packet type and keeps the order of arrival, so back() is the
    // latest request of that type.
    std::vector<devsim::Request> received(uint16_t type) {
        std::vector<devsim::Request> out;
        for (auto &r : dev->received())
            if (r.type == type) out.push_back(r);
        return out;
    }

    // Members are destroyed in reverse order, so the library is up before the device starts and
    // goes down after it.
    Library lib;
    std::unique_ptr<devsim::Device> dev;
    Collector got;
    int handle = -1;
};

// i * 7 alone would repeat every 256 bytes; adding i / 251 makes later blocks differ, so data
// shifted by a whole block is noticed. For example, index 0 gives 0, while index 256 gives 1792 +
// 1 = 1793, which is 1 as a byte.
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
        // Three zero words form a successful answer with size 0 and no picture behind it, which is
        // why snap stays empty below.
        return devsim::answer_words({0, 0, 0});
    });
    CAPTURE_JPEG_ST snap{};
    EXPECT_EQ(client_get_capture_jpeg_req(handle, 0, &snap), 0);
    auto p = got.of_type(PACKET_TYPE_STREAM);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].handle, handle);
    EXPECT_EQ(p[0].head.flag, PACKET_FLAG);
    EXPECT_EQ(p[0].head.command, uint32_t(STREAM_KIND_LIVE_VIDEO));
    // The size field counts the payload alone, here 3000, without the packet header.
    EXPECT_EQ(p[0].head.size, au.size());
    // The tag given to send_tagged_packet travels in the reserved field; the video and AI tests
    // find their stream handle there.
    EXPECT_EQ(p[0].head.reserved, 77u);
    EXPECT_EQ(p[0].data, au);
    EXPECT_EQ(snap.picture, nullptr);
    EXPECT_EQ(snap.size, 0);
}

TEST_F(Streams, SnapshotCopiesOnlyThePictureBytesReceived) {
    // The wanted size is the smaller of the size word and the bytes that arrived, and never below
    // 0: 5000 and 4000 give 4000, 100 and 300 give 100, -8 and 50 give 0.
    struct Case {
        const char *name;
        int32_t ret, size_word;
        size_t bytes;  // picture bytes behind the 12-byte header
        int32_t want_size;
    };
    const Case cases[] = {
        {"size word says 5000, 4000 arrive", DEVLINK_OK, 5000, 4000, 4000},
        {"exact", DEVLINK_OK, 1234, 1234, 1234},
        {"more bytes than the size word", DEVLINK_OK, 100, 300, 100},
        {"negative size word", DEVLINK_OK, -8, 50, 0},
        {"refused", DEVLINK_ERR_FAILED, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The answer holds the result code at offset 0, the size word at 4, a third word at 8 and
        // the picture from 12 on.
        std::vector<uint8_t> answer(12 + c.bytes);
        wire::put_u32(answer.data(), uint32_t(c.ret));
        wire::put_u32(answer.data() + 4, uint32_t(c.size_word));
        // No check below looks at this word; the picture must come out the same whatever it holds.
        wire::put_u32(answer.data() + 8, 0xDEADBEEF);
        const auto pic = pattern(c.bytes);
        std::copy(pic.begin(), pic.end(), answer.begin() + 12);
        dev->script_answer(506, answer);
        CAPTURE_JPEG_ST snap{};
        EXPECT_EQ(client_get_capture_jpeg_req(handle, 3, &snap), c.ret);
        EXPECT_EQ(snap.ret_code, c.ret);
        // An ASSERT, because the comparison below reads snap.size bytes from the picture and must
        // not run with a wrong size.
        ASSERT_EQ(snap.size, c.want_size);
        if (c.want_size) {
            ASSERT_NE(snap.picture, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(snap.picture, snap.picture + snap.size),
                      std::vector<uint8_t>(pic.begin(), pic.begin() + c.want_size));
        } else {
            EXPECT_EQ(snap.picture, nullptr);
        }
        // The picture belongs to the caller until this call, which also sets the pointer back to
        // null. It is made for the empty results too, where there is nothing to free.
        EXPECT_EQ(client_get_capture_jpeg_relase(&snap), 0);
        EXPECT_EQ(snap.picture, nullptr);
    }
    // The request: command 506 with the selector word.
    auto reqs = received(PACKET_TYPE_COMMAND);
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs.back().command, 506u);
    // The selector 3 given above goes out as one 32-bit word, lowest byte first.
    EXPECT_EQ(reqs.back().payload, std::vector<uint8_t>({3, 0, 0, 0}));
    // Null result: -1 and nothing sent; release of nothing is harmless.
    const size_t before = dev->received().size();
    EXPECT_EQ(client_get_capture_jpeg_req(handle, 0, nullptr), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_get_capture_jpeg_relase(nullptr), 0);
    CAPTURE_JPEG_ST empty{};
    EXPECT_EQ(client_get_capture_jpeg_relase(&empty), 0);
    EXPECT_EQ(dev->received().size(), before);
    // The fixture opens a single session, so the next number up names none.
    EXPECT_EQ(client_get_capture_jpeg_req(handle + 1, 0, &empty), DEVLINK_ERR_FAILED);  // no such session
}

TEST_F(Streams, TalkAudioIsHeadThenBytes) {
    const auto audio = pattern(320);
    // A null pointer is accepted as long as the length is 0; the same null with length 4 is
    // refused further down.
    EXPECT_EQ(client_senddata_talk_proc(handle, 0, nullptr), 0);
    EXPECT_EQ(client_senddata_talk_proc(handle, int(audio.size()), audio.data()), 0);
    // The send calls do not wait for the device to read the data, so its record is polled until
    // both packets are in.
    ASSERT_TRUE(eventually([&] { return devsim::talk_audio_received(*dev).size() == 2; }));
    const auto talk = devsim::talk_audio_received(*dev);
    // The magic 0xAABBCCDD with its lowest byte first, then a length word of 0. For the 320 bytes
    // of the second packet that length word would be 40 01 00 00 in hex.
    const std::vector<uint8_t> head0 = {0xDD, 0xCC, 0xBB, 0xAA, 0, 0, 0, 0};
    EXPECT_EQ(talk[0].type, PACKET_TYPE_STREAM);
    EXPECT_EQ(talk[0].kind, uint32_t(STREAM_KIND_TALK_AUDIO));
    EXPECT_EQ(talk[0].payload, head0);  // length 0: the 8-byte head alone
    ASSERT_EQ(talk[1].payload.size(), 8 + audio.size());
    EXPECT_EQ(wire::get_u32(talk[1].payload.data()), TALK_AUDIO_MAGIC);
    EXPECT_EQ(wire::get_u32(talk[1].payload.data() + 4), audio.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), talk[1].payload.begin() + 8));

    // A negative length, missing data and an unknown handle are each refused through the return
    // value.
    EXPECT_EQ(client_senddata_talk_proc(handle, -1, audio.data()), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_senddata_talk_proc(handle, 4, nullptr), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_senddata_talk_proc(handle + 1, 0, nullptr), DEVLINK_ERR_FAILED);
}

TEST_F(Streams, TransparentDataUpToTheLimit) {
    LogCapture log;
    // One byte more than the limit, so that even the oversized call below points at a buffer that
    // really has that many bytes.
    const auto big = pattern(TRANSPARENT_MAX_SIZE + 1);
    EXPECT_EQ(client_send_transparent_data(handle, big.data(), TRANSPARENT_MAX_SIZE), 0);
    // Gets its own error code, unlike the bad arguments at the end of the test, so a caller can
    // tell data that is too long from a wrong call.
    EXPECT_EQ(client_send_transparent_data(handle, big.data(), TRANSPARENT_MAX_SIZE + 1), DEVLINK_ERR_TOO_LARGE);
    // The whole line, without the source prefix of devlink's other lines.
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "size = 262145 is too larger.\n"), lines.end());
    // An empty packet is valid, and it also serves as a marker: it is sent after the refused one,
    // so finding it in second place shows that nothing went out in between.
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
    // Compared with what the device received, which was itself checked against the source, so the
    // full 262144 bytes are proven in both directions.
    EXPECT_EQ(back[0].data, t[0].payload);

    EXPECT_EQ(client_send_transparent_data(handle, nullptr, 5), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_send_transparent_data(handle, big.data(), -1), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_send_transparent_data(handle + 1, big.data(), 1), DEVLINK_ERR_FAILED);
}

TEST_F(Streams, SendersDoNotWaitForTheCommandLock) {
    // The device never answers the snapshot, so its caller holds the command
    // lock until the session ends; talk and transparent data still go out.
    dev->on_command(506, [](devsim::Session &, const devsim::Request &) -> devsim::Answer { return std::nullopt; });
    // The snapshot blocks, so it needs a thread of its own. A future from std::async waits in its
    // destructor, so the test cannot end before that call has returned.
    auto waiting = std::async(std::launch::async, [&] {
        CAPTURE_JPEG_ST snap{};
        return client_get_capture_jpeg_req(handle, 0, &snap);
    });
    // The login is already in the record, so the test waits for 506 to be the last command. From
    // then on the snapshot's exchange is under way and its caller holds the lock.
    ASSERT_TRUE(eventually(
        [&] { return !received(PACKET_TYPE_COMMAND).empty() && received(PACKET_TYPE_COMMAND).back().command == 506; }));
    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(client_senddata_talk_proc(handle, 3, bytes), 0);
    EXPECT_EQ(client_send_transparent_data(handle, bytes, 3), 0);
    EXPECT_TRUE(eventually([&] {
        return devsim::talk_audio_received(*dev).size() == 1 && devsim::transparent_received(*dev).size() == 1;
    }));
    // A wait of 0s only asks for the state: timeout means the snapshot is still pending, so both
    // sends went through while the lock was held.
    EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
    // Nothing will ever answer the snapshot, so ending the session is what lets get() return.
    dev->drop_connections();
    EXPECT_EQ(waiting.get(), DEVLINK_ERR_FAILED);  // the session ended under the waiting command
}

// devsim's own streams through devlink: live video, playback, AI data, talk.
// The video streams run at 25 packets a second, so these take a second or two.
bool starts_with_idr(const std::vector<uint8_t> &au) {
    // Annex B: a start code, then an SPS (NAL type 7) in front of the IDR picture.
    return au.size() > 5 && au[0] == 0 && au[1] == 0 && (au[2] == 1 || (au[2] == 0 && au[3] == 1)) &&
           (au[au[2] == 1 ? 3 : 4] & 0x1F) == 7;
}

TEST_F(Streams, LiveVideoFromStartToStop) {
    // A start returns the stream's handle, 1 or higher; the device puts the same number into the
    // reserved field of that stream's packets.
    const int live = client_live_req(handle, 0, 1, 1);
    ASSERT_GE(live, 1);
    auto reqs = received(PACKET_TYPE_COMMAND);
    ASSERT_EQ(reqs.back().command, 3u);
    // The three arguments 0, 1, 1 as 32-bit words, lowest byte first, 12 bytes in all.
    EXPECT_EQ(reqs.back().payload, std::vector<uint8_t>({0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    ASSERT_TRUE(eventually([&] { return got.of_type(PACKET_TYPE_STREAM).size() >= 5; }, 20s));
    EXPECT_EQ(client_stop_live_req(handle, live), 0);
    // Only the first byte carries the handle here, so the check holds for handles up to 255.
    EXPECT_EQ(received(PACKET_TYPE_COMMAND).back().payload,
              std::vector<uint8_t>({uint8_t(live), 0, 0, 0}));  // the stop carries the handle
    // Not polled: the device has to take the stream off its list before it answers the stop.
    EXPECT_TRUE(devsim::running_streams(*dev).empty());
    const auto p = got.of_type(PACKET_TYPE_STREAM);
    EXPECT_TRUE(starts_with_idr(p[0].data));  // the stream opens with an IDR picture and its parameter sets
    for (const auto &x : p) {
        EXPECT_EQ(x.head.command, uint32_t(STREAM_KIND_LIVE_VIDEO));
        EXPECT_EQ(x.head.reserved, uint32_t(live));
        EXPECT_EQ(x.head.size, x.data.size());
    }
    std::this_thread::sleep_for(200ms);
    // After the pause, the packets collected must equal the number the device counted for this
    // stream. Fewer would mean a loss, and more would mean delivery from something other than that
    // stream.
    EXPECT_EQ(got.of_type(PACKET_TYPE_STREAM).size(), devsim::started_streams(*dev).back().packets);
    EXPECT_EQ(client_stop_live_req(handle, live), DEVLINK_ERR_FAILED);  // no longer running
}

TEST_F(Streams, StartsRefusedByTheDevice) {
    // Wrapping each call in a std::function lets requests with different parameters share one loop
    // and one check.
    struct Case {
        const char *name;
        std::function<int()> start;
        int want;
    };
    const Case cases[] = {
        {"live channel 2", [&] { return client_live_req(handle, 2, 0, 1); }, DEVLINK_ERR_FAILED},
        {"live stream 5", [&] { return client_live_req(handle, 0, 5, 1); }, DEVLINK_ERR_FAILED},
        {"AI channel 3", [&] { return client_ai_start_send_data_req(handle, 3, 0); }, DEVLINK_ERR_FAILED},
        {"stop of an unknown live handle", [&] { return client_stop_live_req(handle, 999); }, DEVLINK_ERR_FAILED},
        {"stop of an unknown AI handle", [&] { return client_ai_stop_send_data_req(handle, 999); }, DEVLINK_ERR_FAILED},
        {"close of a talk never opened",
         [&] {
             int32_t r = 7;
             const int ret = client_close_talk_req(handle, 0, &r);
             // The result arrives twice, as the return value and through r. If the two differ, 100
             // is returned, which matches no wanted value; r starts at 7, so a result word that
             // was never written shows up as well.
             return ret == r ? ret : 100;
         },
         DEVLINK_ERR_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.start(), c.want);
    }
    // The device's limits: the fifth live stream and the third AI stream.
    std::vector<int> lives, ais;
    // i % 2 spreads the streams over channels 0 and 1, so the limit being reached is a total and
    // not one per channel. It also shows that the refused starts above used up no place.
    for (int i = 0; i < devsim::kMaxLiveStreams; ++i) lives.push_back(client_live_req(handle, i % 2, 1, 1));
    for (int h : lives) EXPECT_GE(h, 1);
    // Live, AI and playback each report their limit with a code of their own, so a caller can tell
    // which kind of stream is full.
    EXPECT_EQ(client_live_req(handle, 0, 1, 1), DEVLINK_ERR_LIVE_LIMIT);
    for (int i = 0; i < devsim::kMaxAiStreams; ++i) ais.push_back(client_ai_start_send_data_req(handle, 0, 1));
    EXPECT_EQ(client_ai_start_send_data_req(handle, 1, 1), DEVLINK_ERR_AIDATA_LIMIT);
    const int pb = client_playback_req(handle, 1, 2, 3, 4);
    EXPECT_GE(pb, 1);
    // The same request again while the first playback runs: a single one is enough to reach this
    // limit.
    EXPECT_EQ(client_playback_req(handle, 1, 2, 3, 4), DEVLINK_ERR_PLAYBACK_LIMIT);
    EXPECT_EQ(client_playback_ctrl_req(handle, 1, 0, 0), 0);
    EXPECT_EQ(client_stop_playback_req(handle, pb), 0);
    // The starts were not checked when they were made; a stop that succeeds for each handle shows
    // that they had worked.
    for (int h : ais) EXPECT_EQ(client_ai_stop_send_data_req(handle, h), 0);
    EXPECT_EQ(client_stop_live_req(handle, lives[0]), 0);
    // The rest end with the session.
    EXPECT_EQ(devsim::running_streams(*dev).size(), lives.size() - 1);
    // Closed here rather than in TearDown, so that the device can still be watched while it ends
    // the remaining live streams.
    ai_p2p_client_close(handle);
    EXPECT_TRUE(eventually([&] { return devsim::running_streams(*dev).empty(); }));
}

TEST_F(Streams, AiDataRecordsAtASteadyRate) {
    const int ai = client_ai_start_send_data_req(handle, 1, 6);
    ASSERT_GE(ai, 1);
    ASSERT_TRUE(eventually([&] { return got.of_type(PACKET_TYPE_STREAM).size() >= 4; }));
    EXPECT_EQ(client_ai_stop_send_data_req(handle, ai), 0);
    const auto p = got.of_type(PACKET_TYPE_STREAM);
    // Goes through all records collected, which may be more than the four waited for, since the
    // device keeps sending until the stop.
    for (size_t i = 0; i < p.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p[i].head.command, uint32_t(STREAM_KIND_AI_DATA));
        EXPECT_EQ(p[i].head.reserved, uint32_t(ai));
        // Has to hold before the memcpy below, which reads a full record from the vector.
        ASSERT_EQ(p[i].data.size(), sizeof(AI_DATA_RECORD_ST));
        AI_DATA_RECORD_ST r;
        // Copied out rather than cast, because a vector of bytes does not promise the alignment
        // the struct needs.
        std::memcpy(&r, p[i].data.data(), sizeof r);
        // Sequence numbers start at 0 and rise by one per record, so a lost, repeated or reordered
        // record breaks the match with i.
        EXPECT_EQ(r.sequence, i);
        EXPECT_EQ(r.channel, 1);
        EXPECT_EQ(r.kind, 6);
        // Records are kAiDataPeriodMs apart on the device's clock.
        EXPECT_GE(r.timestamp_ms + 5, i * devsim::kAiDataPeriodMs);
    }
}

TEST_F(Streams, PlaybackAndTalk) {
    const int pb = client_playback_req(handle, 0, 0, 0, 0);
    ASSERT_GE(pb, 1);
    ASSERT_TRUE(eventually([&] { return !got.of_type(PACKET_TYPE_STREAM).empty(); }, 20s));
    EXPECT_EQ(client_stop_playback_req(handle, pb), 0);
    const auto p = got.of_type(PACKET_TYPE_STREAM);
    // Playback shares the packet type with live video and AI data; the command field is what tells
    // them apart.
    EXPECT_EQ(p[0].head.command, uint32_t(STREAM_KIND_PLAYBACK_VIDEO));
    EXPECT_TRUE(starts_with_idr(p[0].data));

    TALK_OPEN_ST t{};
    EXPECT_EQ(client_open_talk_req(handle, 0, &t), 0);
    EXPECT_EQ(t.ret_code, 0);
    EXPECT_EQ(t.device[0], 8000);
    const uint8_t pcm[160] = {};
    EXPECT_EQ(client_senddata_talk_proc(handle, sizeof pcm, pcm), 0);
    // Starts at a value other than 0, so the check below proves that the call wrote the result.
    int32_t closed = 5;
    EXPECT_EQ(client_close_talk_req(handle, 0, &closed), 0);
    EXPECT_EQ(closed, 0);
    // The close may be answered before this record is looked at, but the audio is read on the
    // device's side, so the test polls for exactly one packet.
    EXPECT_TRUE(eventually([&] { return devsim::talk_audio_received(*dev).size() == 1; }));
}

}  // namespace

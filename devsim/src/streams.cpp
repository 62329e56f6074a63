// devsim module: live video, playback, AI data, talk and transparent data.
//
// Every started stream has its own sender thread.  A stream ends with its stop
// command or with its session: the session-end handler joins the senders of
// that session before the connection can be freed, so a sender never touches a
// freed Session.  Lock: StreamTable::mtx guards the stream table and the records; it
// is never held while a sender is joined or a packet is written.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "devsim.h"
#include "devsim_clip.h"
#include "devlink.h"
#include "modules.h"
#include "stop_signal.h"
#include "wire_device.h"

namespace devsim {

namespace {

// The gaps in the numbering leave room for the answers, which carry the request number plus one:
// live start 3 is answered as 4, talk open 508 as 509.
constexpr uint32_t kLiveStart = 3, kLiveStop = 5, kPlaybackStart = 7, kPlaybackStop = 9, kAiStart = 11, kAiStop = 13,
                   kPlaybackCtrl = 17, kTalkOpen = 508, kTalkClose = 510;
constexpr int kMainWidth = 1280, kMainHeight = 720;              // stream 0
constexpr int kSubWidth = 704, kSubHeight = 576;                 // stream 1 and playback
constexpr int32_t kTalkSampleRate = 8000, kTalkSampleBits = 16;  // the two device words of TALK_OPEN_ST

// One stream and its sender. The thread uses a plain pointer to this object, so whoever takes the
// stream out of the table must keep its shared_ptr until halt has joined the thread.
struct Stream {
    // Filled in by start before the thread exists; only packets changes afterwards, so the sender
    // reads handle, kind, channel and stream without m.
    StreamInfo info;  // packets guarded by m
    Session *session = nullptr;
    std::mutex m;
    StopSignal stop;
    std::thread thread;

    // Waits until t or the stop; true when stopped.
    bool stopped_by(std::chrono::steady_clock::time_point t) { return stop.wait_until(t); }
    // The stop has to be raised before the join: it cuts short the sender's wait for its next
    // deadline, so the join lasts no longer than a send already under way.
    void halt() {
        stop.raise();
        if (thread.joinable()) thread.join();
    }
};

}  // namespace

// State shared by the command handlers and the query functions below. An entry of running counts
// towards the limit of its kind; started is a log that also keeps ended streams, so its records
// outlive their Stream.
struct StreamTable {
    mutable std::mutex mtx;
    int b_frames = 0;  // of the video clips, from the device's configuration; set before any stream runs
    int next_handle = 1;
    std::map<int, std::shared_ptr<Stream>> running;  // by handle
    std::vector<StreamInfo> started;
    // Only the presence of the key counts: closing talk removes it, and so does the end of the
    // session.
    std::map<int, bool> talk_open;  // by session
    std::vector<StreamPacket> talk;
    std::vector<StreamPacket> transparent;
};

namespace {

StreamTable &table_of(const Device &d) { return *module_states(d).streams; }

// Word i of the payload, or -1 when the payload ends before it; word 1 needs 8 bytes. The 0/1
// checks and the stop commands rely on this: -1 is neither a valid choice nor a handle, since
// handles count up from 1.
int32_t word(const Request &r, size_t i) {
    return r.payload.size() >= (i + 1) * 4 ? wire::get_i32(r.payload.data() + i * 4) : -1;
}

void name_thread(const char *what, int handle) {
    // Linux takes thread names of at most 15 characters and a NUL and refuses longer ones, so
    // snprintf cuts the name to fit. "devsim-v" leaves room for seven digits.
    char name[16];
    std::snprintf(name, sizeof name, "devsim-%s%d", what, handle);
    pthread_setname_np(pthread_self(), name);
}

// Sends the clip in a loop, one access unit per packet, until a send fails or the stop is raised.
// Returning does not take the stream out of the table: it keeps its place in the limit until stop
// or session_ended removes it.
void send_video(Stream &s, int width, int height, int b_frames) {
    name_thread("v", s.info.handle);
    auto clip = h264_clip(width, height, kClipFrames, b_frames);
    if (!clip) return;
    const auto period = std::chrono::microseconds(1000000 / clip->fps);
    auto due = std::chrono::steady_clock::now();
    for (size_t n = 0;; ++n) {
        // The clip wraps around: with 50 access units, packet 50 carries unit 0 again.
        const auto &au = clip->access_units[n % clip->access_units.size()];
        if (!s.session->send_tagged_packet(PACKET_TYPE_STREAM, s.info.kind, uint32_t(s.info.handle), au.data(),
                                           au.size()))
            return;
        {
            // running_streams reads the count under this mutex while the sender is at work.
            std::lock_guard<std::mutex> g(s.m);
            ++s.info.packets;
        }
        // After a slow send the deadline may already have passed; the wait then returns at once
        // with the state of the stop, so the sender catches up and still ends when asked.
        due += period;  // absolute deadlines: the rate does not drift with the send time
        if (s.stopped_by(due)) return;
    }
}

void send_ai_data(Stream &s) {
    name_thread("ai", s.info.handle);
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    // Apart from the elapsed time the record follows from n and the stream: n = 41 gives 41, the
    // milliseconds, channel, stream, 2, 3621, 1, 0.
    for (uint32_t n = 0;; ++n) {
        const uint32_t elapsed_ms = uint32_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // AI_DATA_RECORD_ST, word by word, little-endian.
        const int32_t words[8] = {int32_t(n),     int32_t(elapsed_ms),    s.info.channel, s.info.stream,
                                  int32_t(n % 3), 3620 + int32_t(n % 40), int32_t(n % 2), 0};
        uint8_t bytes[sizeof(AI_DATA_RECORD_ST)];
        // The record is written as eight 4-byte words, so a change of the public struct's size
        // from 32 bytes must stop the build here.
        static_assert(sizeof bytes == sizeof words);
        for (int i = 0; i < 8; ++i) wire::put_u32(bytes + 4 * i, uint32_t(words[i]));
        if (!s.session->send_tagged_packet(PACKET_TYPE_STREAM, STREAM_KIND_AI_DATA, uint32_t(s.info.handle), bytes,
                                           sizeof bytes))
            return;
        {
            std::lock_guard<std::mutex> g(s.m);
            ++s.info.packets;
        }
        due += std::chrono::milliseconds(kAiDataPeriodMs);
        if (s.stopped_by(due)) return;
    }
}

// The handlers' logic over the shared table. start enters a stream and launches its sender; stop
// and session_ended each take streams out under the lock, then join them and save their counts
// without it.
class Streams {
public:
    explicit Streams(std::shared_ptr<StreamTable> st) : st_(std::move(st)) {}

    // Starts a stream of kind on s, or returns the device's refusal.
    Answer start(Session &s, uint32_t kind, int channel, int stream, int limit, int32_t refusal) {
        if (!s.logged_in()) return answer_code(-1);
        auto str = std::make_shared<Stream>();
        {
            // Counting and entering happen under one lock, so two sessions starting at the same
            // time cannot both take the last place. The limit is per kind over the whole device,
            // not per session.
            std::lock_guard<std::mutex> g(st_->mtx);
            int n = 0;
            for (auto &[h, r] : st_->running)
                if (r->info.kind == kind) ++n;
            if (n >= limit) return answer_code(refusal);
            // Handles come from one counter for all kinds and sessions; a refused start uses none
            // up.
            str->info = StreamInfo{st_->next_handle++, s.id(), kind, channel, stream, 0};
            str->session = &s;
            st_->running[str->info.handle] = str;
            st_->started.push_back(str->info);
        }
        Stream *raw = str.get();
        const int b = st_->b_frames;
        try {
            if (kind == STREAM_KIND_AI_DATA)
                str->thread = std::thread([raw] { send_ai_data(*raw); });
            else if (kind == STREAM_KIND_LIVE_VIDEO && stream == 0)
                str->thread = std::thread([raw, b] { send_video(*raw, kMainWidth, kMainHeight, b); });
            else
                str->thread = std::thread([raw, b] { send_video(*raw, kSubWidth, kSubHeight, b); });
        } catch (const std::system_error &) {
            // std::thread throws system_error when no thread can be made. The entry is already in
            // running and would otherwise hold a place in the limit with no sender behind it.
            std::lock_guard<std::mutex> g(st_->mtx);
            st_->running.erase(raw->info.handle);
            return answer_code(-1);
        }
        return answer_words({0, raw->info.handle});
    }

    Answer stop(Session &s, uint32_t kind, int handle) {
        std::shared_ptr<Stream> str;
        {
            std::lock_guard<std::mutex> g(st_->mtx);
            auto it = st_->running.find(handle);
            // A handle works only for its own kind and its own session, so a client cannot end
            // another's stream or end playback with the live stop command.
            if (it == st_->running.end() || it->second->info.kind != kind || it->second->info.session != s.id())
                return answer_code(-1);
            str = it->second;
            // Removal under the lock decides who joins: a second stop for the same handle finds
            // nothing and gets -1, so the thread is joined once.
            st_->running.erase(it);
        }
        // The lock is released by now because record_end takes it again, and std::mutex is not
        // recursive. The count is final only after halt.
        str->halt();
        record_end(*str);
        return answer_code(0);
    }

    // Must not return before every sender of s is joined, as each holds a plain pointer to the
    // session.
    void session_ended(Session &s) {
        std::vector<std::shared_ptr<Stream>> mine;
        {
            std::lock_guard<std::mutex> g(st_->mtx);
            for (auto it = st_->running.begin(); it != st_->running.end();) {
                if (it->second->session == &s) {
                    mine.push_back(it->second);
                    it = st_->running.erase(it);
                } else {
                    ++it;
                }
            }
            st_->talk_open.erase(s.id());
        }
        for (auto &str : mine) {
            str->halt();
            record_end(*str);
        }
    }

    Answer talk(Session &s, bool open) {
        std::lock_guard<std::mutex> g(st_->mtx);
        if (open) {
            st_->talk_open[s.id()] = true;
            return answer_words({0, kTalkSampleRate, kTalkSampleBits});
        }
        // erase returns how many keys it removed, so a close without an open, or a second close,
        // is answered with -1.
        const bool was = st_->talk_open.erase(s.id()) > 0;
        return answer_code(was ? 0 : -1);
    }

    // Keeps talk audio and transparent data for the query functions; other kinds of packet are
    // dropped without an answer.
    void packet(Session &s, const Request &r) {
        StreamPacket p{r.session, r.type, r.command, r.payload};
        if (r.type == PACKET_TYPE_STREAM && r.command == STREAM_KIND_TALK_AUDIO) {
            std::lock_guard<std::mutex> g(st_->mtx);
            st_->talk.push_back(std::move(p));
        } else if (r.type == PACKET_TYPE_TRANSPARENT && r.command == TRANSPARENT_KIND_DATA) {
            {
                // The data is stored before the echo goes out, so a client that has received its
                // echo can count on transparent_received holding it.
                std::lock_guard<std::mutex> g(st_->mtx);
                st_->transparent.push_back(p);
            }
            (void)s.send_packet(PACKET_TYPE_TRANSPARENT, TRANSPARENT_KIND_DATA, r.payload.data(), r.payload.size());
        }
    }

private:
    // Keeps the final packet count in the record of started streams.
    void record_end(Stream &str) {
        // started holds copies made with a count of 0, so the final number has to be carried over
        // by handle.
        std::lock_guard<std::mutex> g(st_->mtx);
        for (auto &i : st_->started)
            if (i.handle == str.info.handle) i.packets = str.info.packets;  // the sender has ended
    }

    std::shared_ptr<StreamTable> st_;
};

bool in_01(int32_t v) { return v == 0 || v == 1; }

}  // namespace

// Registers the handlers on d and returns the table they share. Each handler holds a reference to
// the same Streams object, which lives as long as they do.
std::shared_ptr<StreamTable> install_streams(Device &d) {
    auto st = std::make_shared<StreamTable>();
    st->b_frames = d.config().video_b_frames;
    auto m = std::make_shared<Streams>(st);

    d.on_command(kLiveStart, [m](Session &s, const Request &r) -> Answer {
        // A payload of only 4 bytes gives -1 for word 1 and is refused here, before any place is
        // taken.
        if (!in_01(word(r, 0)) || !in_01(word(r, 1))) return answer_code(-1);
        return m->start(s, STREAM_KIND_LIVE_VIDEO, word(r, 0), word(r, 1), kMaxLiveStreams, DEVLINK_ERR_LIVE_LIMIT);
    });
    d.on_command(kLiveStop,
                 [m](Session &s, const Request &r) { return m->stop(s, STREAM_KIND_LIVE_VIDEO, word(r, 0)); });
    // The record must have at least four words, though only the first is used; stream is fixed at
    // 1, which selects the smaller picture.
    d.on_command(kPlaybackStart, [m](Session &s, const Request &r) -> Answer {
        if (r.payload.size() < 16) return answer_code(-1);
        return m->start(s, STREAM_KIND_PLAYBACK_VIDEO, word(r, 0), 1, kMaxPlaybackStreams, DEVLINK_ERR_PLAYBACK_LIMIT);
    });
    d.on_command(kPlaybackStop,
                 [m](Session &s, const Request &r) { return m->stop(s, STREAM_KIND_PLAYBACK_VIDEO, word(r, 0)); });
    d.on_command(kPlaybackCtrl, [](Session &s, const Request &) { return answer_code(s.logged_in() ? 0 : -1); });
    d.on_command(kAiStart, [m](Session &s, const Request &r) -> Answer {
        if (!in_01(word(r, 0))) return answer_code(-1);
        return m->start(s, STREAM_KIND_AI_DATA, word(r, 0), word(r, 1), kMaxAiStreams, DEVLINK_ERR_AIDATA_LIMIT);
    });
    d.on_command(kAiStop, [m](Session &s, const Request &r) { return m->stop(s, STREAM_KIND_AI_DATA, word(r, 0)); });
    d.on_command(kTalkOpen, [m](Session &s, const Request &) { return m->talk(s, true); });
    d.on_command(kTalkClose, [m](Session &s, const Request &) { return m->talk(s, false); });
    d.on_packet(PACKET_TYPE_STREAM, [m](Session &s, const Request &r) { m->packet(s, r); });
    d.on_packet(PACKET_TYPE_TRANSPARENT, [m](Session &s, const Request &r) { m->packet(s, r); });
    d.on_session_end([m](Session &s) { m->session_ended(s); });
    return st;
}

std::vector<StreamPacket> talk_audio_received(const Device &d) {
    const StreamTable &st = table_of(d);
    std::lock_guard<std::mutex> g(st.mtx);
    return st.talk;
}

std::vector<StreamPacket> transparent_received(const Device &d) {
    const StreamTable &st = table_of(d);
    std::lock_guard<std::mutex> g(st.mtx);
    return st.transparent;
}

// The streams are collected under the table's lock and read afterwards under their own, so the two
// locks are never nested. A stream stopped in between still appears in the result.
std::vector<StreamInfo> running_streams(const Device &d) {
    const StreamTable &st = table_of(d);
    std::vector<std::shared_ptr<Stream>> now;
    {
        std::lock_guard<std::mutex> g(st.mtx);
        for (auto &[h, s] : st.running) now.push_back(s);
    }
    std::vector<StreamInfo> out;
    for (auto &s : now) {
        std::lock_guard<std::mutex> g(s->m);
        out.push_back(s->info);
    }
    return out;
}

// The count of a stream reads 0 here until the stream has ended; running_streams has the current
// one.
std::vector<StreamInfo> started_streams(const Device &d) {
    const StreamTable &st = table_of(d);
    std::lock_guard<std::mutex> g(st.mtx);
    return st.started;
}

}  // namespace devsim

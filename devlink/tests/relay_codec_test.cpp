// The relay service's pieces without devlink: its settings and codec by
// bytes, and the channel semantics of a Link over a real socket pair.
#include <sys/socket.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "p2p_service.h"
#include "ppcs_api.h"

namespace {

using namespace p2p_service;

TEST(RelaySettings, EndpointsAreLoopbackOnly) {
    struct Case {
        const char *text;
        bool ok;
        uint16_t port;
    };
    for (Case c : {Case{"127.0.0.1:32100", true, 32100}, Case{"127.1.2.3:1", true, 1},
                   Case{"127.255.255.254:65535", true, 65535}, Case{"10.0.0.1:80", false, 0},
                   Case{"192.168.1.19:32100", false, 0}, Case{"127.0.0.1", false, 0}, Case{"127.0.0.1:", false, 0},
                   Case{"127.0.0.1:0", false, 0}, Case{"127.0.0.1:65536", false, 0}, Case{"127.0.0.1:+5", false, 0},
                   Case{"localhost:80", false, 0}, Case{"127.0.0.1:123456", false, 0}, Case{"", false, 0}}) {
        SCOPED_TRACE(c.text);
        const auto e = parse_endpoint(c.text);
        ASSERT_EQ(e.has_value(), c.ok);
        if (e) { EXPECT_EQ(e->port, c.port); }
    }
}

TEST(RelaySettings, DeviceIdsAndTheirMask) {
    for (const char *ok : {"A", "VKCAM-004711-QWERT", "x_y.z"}) EXPECT_TRUE(valid_device_id(ok)) << ok;
    for (const std::string &bad :
         {std::string(), std::string("a b"), std::string("tab\tid"), std::string(64, 'a'), std::string("caf\xc3\xa9")})
        EXPECT_FALSE(valid_device_id(bad)) << bad;
    EXPECT_TRUE(valid_device_id(std::string(63, 'a')));
    const std::string id = "VKCAM-004711-QWERT";
    EXPECT_EQ(show_id(id).find("004711"), std::string::npos);
}

TEST(RelayCodec, HelloRoundTripAndBadHeads) {
    const Hello h{HelloKind::reg, "REALM", "DEV-1"};
    const auto b = encode_hello(h);
    ASSERT_EQ(b.size(), kHelloHead + 5 + 5);
    const auto s = decode_hello_head(b.data());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->kind, HelloKind::reg);
    EXPECT_EQ(s->realm_len, 5u);
    EXPECT_EQ(s->id_len, 5u);
    EXPECT_EQ(std::string(b.begin() + kHelloHead, b.begin() + kHelloHead + 5), "REALM");

    struct Bad {
        const char *what;
        size_t at;
        uint8_t value;
    };
    for (Bad c : {Bad{"magic", 0, 'X'}, Bad{"kind 0", 4, 0}, Bad{"kind 4", 4, 4}, Bad{"realm 0x100005", 10, 0x10},
                  Bad{"id 64", 12, 64}}) {
        SCOPED_TRACE(c.what);
        auto bad = b;
        bad[c.at] = c.value;
        EXPECT_FALSE(decode_hello_head(bad.data()));
    }
    auto longest = encode_hello(Hello{HelloKind::attach, std::string(kMaxRealmLen, 'R'), std::string(kMaxIdLen, 'I')});
    EXPECT_TRUE(decode_hello_head(longest.data()));
}

TEST(RelayCodec, FrameHeadBounds) {
    uint8_t head[kFrameHead];
    struct Case {
        uint8_t channel;
        uint32_t len;
        bool ok;
    };
    for (Case c : {Case{0, 0, true}, Case{2, kMaxFrame, true}, Case{3, 1, false}, Case{1, kMaxFrame + 1, false},
                   Case{0, 0xFFFFFFFFu, false}}) {
        encode_frame_head(c.channel, c.len, head);
        const auto f = decode_frame_head(head);
        ASSERT_EQ(f.has_value(), c.ok) << int(c.channel) << " " << c.len;
        if (f) {
            EXPECT_EQ(f->first, c.channel);
            EXPECT_EQ(f->second, c.len);
        }
    }
}

// Two Links joined by a socket pair: the two ends of one session.
struct Pair {
    std::shared_ptr<Link> a, b;
    Pair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        a = std::make_shared<Link>(sv[0]);
        b = std::make_shared<Link>(sv[1]);
        EXPECT_TRUE(a->start());
        EXPECT_TRUE(b->start());
    }
    // Bytes waiting on b's channel once n arrived, or after about two seconds.
    unsigned arrived(int ch, unsigned n) {
        unsigned r = 0;
        for (int i = 0; i < 400 && r < n; ++i) {
            if (b->check_buffer(ch, nullptr, &r) != 0) return 0;
            if (r < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return r;
    }
};

TEST(RelayLink, ChannelsKeepTheirOwnOrderedBytes) {
    Pair p;
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    EXPECT_EQ(p.a->write(2, big.data(), int(big.size())), int(big.size()));  // several frames
    EXPECT_EQ(p.a->write(0, "abc", 3), 3);
    char small[3];
    int size = 3;
    EXPECT_EQ(p.b->read(0, small, &size, 2000), 0);
    EXPECT_EQ(std::string(small, 3), "abc");
    std::vector<uint8_t> got(big.size());
    size = int(got.size());
    EXPECT_EQ(p.b->read(2, got.data(), &size, 5000), 0);
    EXPECT_EQ(got, big);
    unsigned w = 1, r = 1;
    EXPECT_EQ(p.b->check_buffer(1, &w, &r), 0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(p.b->check_buffer(3, &w, &r), ERROR_PPCS_INVALID_PARAMETER);
}

// Three writers, one per channel, with writes of many sizes: the socket pair
// fills, so writes go out in part from the writing thread and the rest
// through the queue, yet every channel reads back its own bytes in order.
TEST(RelayLink, WritersOnAllChannelsAtOnceKeepEachStreamWhole) {
    Pair p;
    constexpr size_t kEach = 6u << 20;
    std::vector<uint8_t> sent[kChannels];
    for (int c = 0; c < kChannels; ++c) {
        sent[c].resize(kEach);
        for (size_t i = 0; i < kEach; ++i) sent[c][i] = uint8_t(i * (c + 3) + (i >> 11));
    }
    std::vector<std::thread> writers;
    for (int c = 0; c < kChannels; ++c)
        writers.emplace_back([&, c] {
            static constexpr size_t kSizes[] = {1, 7, 4096, 4097, 65536, 65537, 200000, 300};
            for (size_t off = 0, k = 0; off < kEach; ++k) {
                const size_t n = std::min(kSizes[(k + size_t(c)) % std::size(kSizes)], kEach - off);
                ASSERT_EQ(p.a->write(c, sent[c].data() + off, int(n)), int(n));
                off += n;
            }
        });
    std::vector<std::thread> readers;
    std::vector<uint8_t> got[kChannels];
    for (int c = 0; c < kChannels; ++c)
        readers.emplace_back([&, c] {
            got[c].resize(kEach);
            for (size_t off = 0; off < kEach;) {
                int size = int(std::min<size_t>(100000, kEach - off));
                const int r = p.b->read(c, got[c].data() + off, &size, 5000);
                off += size_t(size);
                if (r != 0 && r != ERROR_PPCS_TIME_OUT) break;
                if (r == ERROR_PPCS_TIME_OUT && size == 0) break;
            }
        });
    for (auto &t : writers) t.join();
    for (auto &t : readers) t.join();
    for (int c = 0; c < kChannels; ++c) EXPECT_TRUE(got[c] == sent[c]) << "channel " << c;
    unsigned w = 1;
    EXPECT_TRUE(p.a->wait_write_below(0, 1, 5000));
    EXPECT_EQ(p.a->check_buffer(0, &w, nullptr), 0);
    EXPECT_EQ(w, 0u);
}

// A sink gets what already waited first, then every later byte as it comes,
// and read() finds nothing; a sink that says no ends the session.
TEST(RelayLink, SinkTakesWaitingBytesFirstThenTheRest) {
    Pair p;
    ASSERT_EQ(p.a->write(1, "abc", 3), 3);
    ASSERT_EQ(p.arrived(1, 3), 3u);
    std::mutex m;
    std::string got[kChannels];
    std::atomic<bool> refuse{false};
    p.b->set_sink([&](int ch, const uint8_t *d, size_t n) {
        std::lock_guard<std::mutex> g(m);
        got[ch].append(reinterpret_cast<const char *>(d), n);
        return !refuse.load();
    });
    const std::string big(150000, 'z');
    ASSERT_EQ(p.a->write(1, "def", 3), 3);
    ASSERT_EQ(p.a->write(2, big.data(), int(big.size())), int(big.size()));
    auto have = [&](int ch, size_t n) {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard<std::mutex> g(m);
                if (got[ch].size() >= n) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    ASSERT_TRUE(have(2, big.size()));
    ASSERT_TRUE(have(1, 6));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_EQ(got[1], "abcdef");
        EXPECT_TRUE(got[2] == big);
    }
    char buf[4];
    int size = 4;
    EXPECT_EQ(p.b->read(1, buf, &size, 10), ERROR_PPCS_TIME_OUT);
    EXPECT_EQ(size, 0);
    refuse.store(true);
    ASSERT_EQ(p.a->write(0, "x", 1), 1);
    EXPECT_TRUE(have(0, 1));
    for (int i = 0; i < 400 && p.b->state() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(p.b->state(), ERROR_PPCS_SESSION_CLOSED_CALLED);
    size = 1;
    EXPECT_EQ(p.a->read(0, buf, &size, 5000), ERROR_PPCS_SESSION_CLOSED_REMOTE);
}

// With a sink the reader thread waits in the socket itself: an end of
// either side still reaches it at once, and a close never waits for bytes.
TEST(RelayLink, SinkEndsOnEitherSidesClose) {
    for (const bool local : {false, true}) {
        SCOPED_TRACE(local ? "local close" : "remote close");
        Pair p;
        std::atomic<int> calls{0};
        p.b->set_sink([&](int, const uint8_t *, size_t) { return ++calls > 0; });
        ASSERT_EQ(p.a->write(0, "x", 1), 1);
        for (int i = 0; i < 400 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(calls.load(), 1);  // the reader is back in its wait
        const auto t0 = std::chrono::steady_clock::now();
        if (local) {
            p.b->close();
        } else {
            p.a->close();
            for (int i = 0; i < 400 && p.b->state() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(p.b->state(), local ? ERROR_PPCS_SESSION_CLOSED_CALLED : ERROR_PPCS_SESSION_CLOSED_REMOTE);
        p.b->close();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
}

TEST(RelayLink, ShortReadTimesOutWithWhatItHas) {
    Pair p;
    EXPECT_EQ(p.a->write(1, "12345", 5), 5);
    EXPECT_EQ(p.arrived(1, 5), 5u);
    char buf[8];
    int size = 8;
    EXPECT_EQ(p.b->read(1, buf, &size, 50), ERROR_PPCS_TIME_OUT);
    EXPECT_EQ(size, 5);
    size = 8;
    EXPECT_EQ(p.b->read(1, buf, &size, 10), ERROR_PPCS_TIME_OUT);  // nothing at all: still a time-out
    EXPECT_EQ(size, 0);
}

TEST(RelayLink, EndsAreReportedToBothSides) {
    Pair p;
    EXPECT_EQ(p.a->write(0, "xy", 2), 2);
    char buf[2];
    int size = 2;
    ASSERT_EQ(p.b->read(0, buf, &size, 2000), 0);
    p.a->close();
    EXPECT_EQ(p.a->state(), ERROR_PPCS_SESSION_CLOSED_CALLED);
    EXPECT_EQ(p.a->write(0, "z", 1), ERROR_PPCS_SESSION_CLOSED_CALLED);
    size = 2;
    EXPECT_EQ(p.b->read(0, buf, &size, 2000), ERROR_PPCS_SESSION_CLOSED_REMOTE);
    EXPECT_EQ(p.b->check_buffer(0, nullptr, nullptr), ERROR_PPCS_SESSION_CLOSED_REMOTE);
    EXPECT_EQ(p.b->write(0, "z", 1), ERROR_PPCS_SESSION_CLOSED_REMOTE);
}

}  // namespace

// --- reading threads that read the socket themselves ---

std::string drain(Link &l, int ch) {
    unsigned n = 0;
    if (l.check_buffer(ch, nullptr, &n) != 0 || n == 0) return {};
    std::string s(n, '\0');
    int size = int(n);
    EXPECT_EQ(l.read(ch, s.data(), &size, 1000), 0);
    return s;
}

// A thread waits on channel 0 (and so reads the socket) while frames of the
// other two channels come first, small and large mixed: each channel keeps
// its bytes in the order they were written.
TEST(RelayLinkRead, OtherChannelsKeepTheirOrderWhileAReaderWaits) {
    Pair p;
    std::string got0;
    std::thread waiter([&] {
        char buf[4];
        int size = 4;
        EXPECT_EQ(p.b->read(0, buf, &size, 10000), 0);
        got0.assign(buf, size_t(size));
    });
    std::string want[3];
    for (int i = 0; i < 300; ++i) {
        const int ch = 1 + i % 2;
        std::string piece = std::to_string(i) + (ch == 1 ? "a" : "b") + ";";
        if (i % 50 == 7) piece += std::string(70000 + size_t(i), char('A' + i % 26));  // frames of the large kind
        EXPECT_EQ(p.a->write(ch, piece.data(), int(piece.size())), int(piece.size()));
        want[ch] += piece;
    }
    EXPECT_EQ(p.a->write(0, "done", 4), 4);
    waiter.join();
    EXPECT_EQ(got0, "done");
    for (int ch = 1; ch <= 2; ++ch) {
        EXPECT_EQ(p.arrived(ch, unsigned(want[ch].size())), want[ch].size());
        EXPECT_EQ(drain(*p.b, ch), want[ch]) << "channel " << ch;
    }
}

// Threads on all three channels at once, each sending requests and waiting
// for their echoes, the echoing side reading with a thread per channel too:
// every thread gets exactly its own answers, in order, small and large.
TEST(RelayLinkRead, SeveralThreadsOnOneLinkGetTheirOwnAnswers) {
    Pair p;
    constexpr int kRounds = 400;
    auto size_of = [](int i) { return i % 97 == 3 ? size_t(20000 + i) : size_t(8 + i % 40); };
    std::vector<std::thread> threads;
    for (int ch = 0; ch < kChannels; ++ch)
        threads.emplace_back([&, ch] {  // the echoing side
            std::vector<uint8_t> buf;
            for (int i = 0; i < kRounds; ++i) {
                buf.resize(size_of(i));
                int size = int(buf.size());
                if (p.a->read(ch, buf.data(), &size, 10000) != 0) return ADD_FAILURE() << "echo read " << ch;
                EXPECT_EQ(p.a->write(ch, buf.data(), size), size);
            }
        });
    for (int ch = 0; ch < kChannels; ++ch)
        threads.emplace_back([&, ch] {
            std::vector<uint8_t> out, in;
            for (int i = 0; i < kRounds; ++i) {
                out.assign(size_of(i), uint8_t(ch * 50 + i));
                out[0] = uint8_t(ch);
                EXPECT_EQ(p.b->write(ch, out.data(), int(out.size())), int(out.size()));
                in.assign(out.size(), 0xEE);
                int size = int(in.size());
                if (p.b->read(ch, in.data(), &size, 10000) != 0) return ADD_FAILURE() << "answer " << ch << "/" << i;
                if (in != out) return ADD_FAILURE() << "channel " << ch << " round " << i << ": not its own answer";
            }
        });
    for (auto &t : threads) t.join();
    unsigned r = 1;
    for (int ch = 0; ch < kChannels; ++ch) {
        EXPECT_EQ(p.b->check_buffer(ch, nullptr, &r), 0);
        EXPECT_EQ(r, 0u);
    }
}

// The reader thread stays out of the socket for a moment after a read()
// waited for the peer, since its thread tends to wait again soon: bytes that
// nobody then reads for are still taken in soon after, small frames and a
// large one.
TEST(RelayLinkRead, BytesNobodyWaitsForAreTakenInSoonAfterAReadWaited) {
    Pair p;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::thread answer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the read below waits for it
            EXPECT_EQ(p.a->write(0, "ping", 4), 4);
        });
        char buf[4];
        int size = 4;
        EXPECT_EQ(p.b->read(0, buf, &size, 5000), 0);  // this thread led, waited and left
        answer.join();
        const std::string small = "s" + std::to_string(round), big(100000, char('a' + round));
        ASSERT_EQ(p.a->write(1, small.data(), int(small.size())), int(small.size()));
        ASSERT_EQ(p.a->write(2, big.data(), int(big.size())), int(big.size()));
        EXPECT_EQ(p.arrived(1, unsigned(small.size())), small.size());
        EXPECT_EQ(p.arrived(2, unsigned(big.size())), big.size());
        EXPECT_EQ(drain(*p.b, 1), small);
        EXPECT_EQ(drain(*p.b, 2), big);
    }
}

// A thread waiting for bytes learns of the session's end at once, whichever
// side ends it, and a local close never waits for the waiting thread's time-out.
TEST(RelayLinkRead, EndReachesAWaitingReaderPromptly) {
    struct Case {
        const char *what;
        bool local;
        int result;
    };
    for (Case c : {Case{"remote close", false, ERROR_PPCS_SESSION_CLOSED_REMOTE},
                   Case{"local close", true, ERROR_PPCS_SESSION_CLOSED_CALLED}}) {
        SCOPED_TRACE(c.what);
        Pair p;
        std::atomic<int> result{1};
        std::atomic<int> waiting{0};
        std::vector<std::thread> readers;
        for (int ch = 0; ch < kChannels; ++ch)
            readers.emplace_back([&, ch] {
                char buf[12];
                int size = 12;
                ++waiting;
                const int r = p.b->read(ch, buf, &size, 20000);
                if (ch == 0) result = r;
                EXPECT_EQ(size, 0);
            });
        while (waiting.load() < kChannels) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // all inside their waits
        const auto t0 = std::chrono::steady_clock::now();
        if (c.local)
            p.b->close();
        else
            p.a->close();
        for (auto &t : readers) t.join();
        // The transport's bound for noticing an end is 50 ms; this only checks
        // that nobody waited for the 20 s time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_EQ(result.load(), c.result);
        EXPECT_EQ(p.b->state(), c.result);
    }
}

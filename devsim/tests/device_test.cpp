// The stand-in device seen from a raw socket: the bytes it puts on the wire,
// its login check, its command table and its faults; and the same device seen
// through a relayed session.
#include <atomic>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "devlink.h"
#include "devsim.h"
#include "p2p_service.h"
#include "wire_device.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace wire = devsim::wire;

// Sixteen bytes, as the offsets used in these tests show: magic at 0, type at 2, command at 4,
// payload size at 8, and four closing bytes of 0xff. Numbers are little-endian, so a size of 16
// would stand as 10 00 00 00.
const Bytes kHeartbeat = {0x66, 0x88, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};
const std::string kPrefix = "Tp0123456Z";
const std::string kRelayRealm = "DEVSIM-TEST-REALM";
const std::string kRelayId = "DEVSIM-RELAYED-1";

// The size field is taken from the payload itself, so header and body agree here. A test that
// needs a header that disagrees with its body has to encode one on its own.
Bytes packet(uint16_t type, uint32_t command, const Bytes &payload) {
    const auto head = wire::encode_header(wire::make_header(type, command, uint32_t(payload.size())));
    Bytes all(head.begin(), head.end());
    all.insert(all.end(), payload.begin(), payload.end());
    return all;
}

// A client that speaks raw bytes, to see exactly what the device sends: over
// TCP, or over a relayed session, where the device's bytes come on channel 0.
class Raw {
public:
    // A failed handshake leaves ok_ false and link_ empty. On success the descriptor goes to the
    // Link and fd_ stays -1, so the destructor closes nothing for a relayed client.
    Raw(const p2p_service::Endpoint &relay, const std::string &id) {
        int result = 0;
        const int fd =
            p2p_service::relay_handshake(relay, {p2p_service::HelloKind::connect, kRelayRealm, id}, 3000, &result);
        if (fd < 0) return;
        link_ = std::make_unique<p2p_service::Link>(fd);
        ok_ = link_->start();
    }
    // The port is the same for every device, so only the address tells two devices apart. A
    // successful connect means the kernel completed the connection; the device may not have
    // accepted it yet.
    explicit Raw(const std::string &addr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(devsim::kDevicePort);
        inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Raw() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }
    p2p_service::Link *link() { return link_.get(); }

    // Up to n bytes, waiting at most `wait` in total.  Fewer on close or time-out.
    Bytes read(size_t n, std::chrono::milliseconds wait = 3000ms) {
        if (link_) {
            Bytes out(n);
            // size carries the wanted count in and the received count out; the resize below cuts
            // off what did not arrive.
            int size = int(n);
            link_->read(0, out.data(), &size, unsigned(wait.count()));
            out.resize(size_t(size));
            // Any nonzero state counts as the end of the session. It is taken afresh on each read,
            // so it can be true even when this read returned bytes.
            eof_ = link_->state() != 0;
            return out;
        }
        Bytes out;
        // One deadline covers the whole loop, so a device that sends a byte at a time cannot
        // stretch the wait with each piece.
        const auto end = std::chrono::steady_clock::now() + wait;
        while (out.size() < n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A time-out leaves eof_ alone, so a quiet device and a closed connection stay
            // distinguishable.
            if (poll(&p, 1, int(left.count())) <= 0) break;
            uint8_t buf[4096];
            // Taking no more than was asked for leaves the next packet in the socket.
            // next_non_alive depends on this when it reads a header and then exactly its payload.
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            // Zero is an orderly close and a negative result an error such as a reset; both count
            // as the end. It shows only when a read goes past the last byte, so tests of a close
            // ask for more than they expect.
            if (r <= 0) {
                eof_ = true;
                break;
            }
            // Counts the recv calls that returned data, over TCP alone. TCP may join what was sent
            // separately, so the count is no exact number of the device's writes.
            ++pieces_;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    bool eof() const { return eof_; }
    int pieces() const { return pieces_; }

    void send(uint16_t type, uint32_t command, const Bytes &payload) { send_bytes(packet(type, command, payload)); }
    // Bytes as they are, on a channel of a relayed session.
    void send_bytes(const Bytes &all, int channel = 0) {
        if (link_) {
            // A failed assertion returns from this helper only; the calling test goes on.
            ASSERT_EQ(link_->write(channel, all.data(), int(all.size())), int(all.size()));
            return;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error result; a SIGPIPE would
        // by default end the whole test program.
        ASSERT_EQ(::send(fd_, all.data(), all.size(), MSG_NOSIGNAL), ssize_t(all.size()));
    }

    // Reads packets until one that is not a heartbeat; returns its header and payload.
    bool next_non_alive(wire::Head &h, Bytes &payload, std::chrono::milliseconds wait = 3000ms) {
        // The wait applies to each read, not to the search, so this bound is what stops the loop
        // on a device that sends heartbeats forever.
        for (int i = 0; i < 100; ++i) {
            Bytes head = read(16, wait);
            if (head.size() != 16) return false;
            h = *wire::decode_header(head);
            // With a foreign magic the size field means nothing, so no payload is read and the
            // caller's payload keeps what it held.
            if (h.flag != wire::kMagic) return true;
            // A heartbeat's payload is read as well, although it is then dropped; left in the
            // stream, its bytes would be taken for the next header.
            payload = read(h.size, wait);
            if (h.type != PACKET_TYPE_ALIVE) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    // When set, reads and writes go through the session and fd_ is unused.
    std::unique_ptr<p2p_service::Link> link_;
    bool ok_ = false;
    bool eof_ = false;
    int pieces_ = 0;
};

// Builds the 60-byte login payload: user name at 0, encrypted password at 24, the five letters in
// clear at 48, zeros elsewhere. The device knows the prefix from its configuration and gets the
// letters from the record, so a client may choose other letters at each login.
Bytes login_record(const std::string &user, const std::string &password, const std::string &prefix,
                   const char letters[6] = "QWERT") {
    Bytes rec(60, 0);
    // At most 23 of the field's 24 bytes are filled, so the name stays zero-terminated.
    std::memcpy(rec.data(), user.data(), std::min<size_t>(user.size(), 23));
    // The client side's encryption, by OpenSSL: one AES-128 block under
    // prefix + letters, the password zero-filled to 16 bytes.
    uint8_t key[16] = {}, plain[16] = {}, cipher[16] = {};
    // Ten bytes of prefix and five letters make 15, and the sixteenth key byte stays zero:
    // "Tp0123456Z" and "QWERT" give "Tp0123456ZQWERT" and a zero. A shorter prefix moves the
    // letters forward.
    std::memcpy(key, prefix.data(), std::min<size_t>(prefix.size(), 10));
    std::memcpy(key + std::min<size_t>(prefix.size(), 10), letters, 5);
    // A longer password loses everything after its sixteenth byte here, before encryption.
    std::memcpy(plain, password.data(), std::min<size_t>(password.size(), 16));
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr);
    // Without padding the one full block comes out of EncryptUpdate and nothing is left over, so
    // no final call is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, cipher, &n, plain, 16);
    EVP_CIPHER_CTX_free(ctx);
    std::memcpy(rec.data() + 24, cipher, 16);
    std::memcpy(rec.data() + 48, letters, 5);
    return rec;
}

class DeviceTest : public ::testing::Test {
protected:
    // Each call takes a fresh address, so a test must keep the Config, or ask the device, to know
    // where to connect. Heartbeats every 100 ms will fall between answers; tests that compare raw
    // bytes raise the interval first.
    devsim::Config config() {
        devsim::Config c;
        c.address = devsim::free_loopback_address();
        c.user = "admin";
        c.password = "secret";
        c.key_prefix = kPrefix;
        c.heartbeat_ms = 100;
        return c;
    }
    // The assertion ends only this helper, so a test whose device failed to start runs on and
    // fails at its first exchange.
    void start(devsim::Config c) {
        dev = std::make_unique<devsim::Device>(c);
        ASSERT_EQ(dev->start(), 0);
    }
    // Sends one request and returns the answer's header and payload.
    std::pair<wire::Head, Bytes> ask(Raw &r, uint32_t command, const Bytes &req) {
        r.send(PACKET_TYPE_COMMAND, command, req);
        wire::Head h{};
        Bytes p;
        // Heartbeats that arrive before the answer are skipped. With no answer p stays empty,
        // which ret_code turns into a value that no test expects, so the caller's own check fails
        // too.
        EXPECT_TRUE(r.next_non_alive(h, p));
        return {h, p};
    }
    std::unique_ptr<devsim::Device> dev;
};

// A payload too short to hold a code gives 99999, so a missing answer cannot pass for the success
// code 0.
int32_t ret_code(const Bytes &p) { return p.size() >= 4 ? wire::get_i32(p.data()) : 99999; }

// The device registered with a relay of its own, for relayed sessions.
class RelayedTest : public DeviceTest {
protected:
    // The agent comes last because it needs both others: the running device it serves and the
    // relay's endpoint. The endpoint is asked for after the relay's start, since only 0 was given
    // as the port.
    void start_relayed(devsim::Config c) {
        start(c);
        relay = std::make_unique<p2p_service::Relay>();
        ASSERT_EQ(relay->start(c.address, 0), 0);
        agent = std::make_unique<devsim::RelayAgent>(
            *dev, devsim::RelayConfig{p2p_service::to_string(relay->endpoint()), kRelayId, kRelayRealm});
        ASSERT_EQ(agent->start(), 0);
    }
    void stop_relayed() {
        agent.reset();  // before the device it serves
        relay.reset();
        dev.reset();
    }
    // A test may already have called stop_relayed; resetting an empty pointer does nothing, so the
    // second call is harmless.
    void TearDown() override { stop_relayed(); }
    // Polls for about three seconds, 300 times 10 ms, and then looks once more. The condition may
    // run many times, so it must only observe. It serves for state that the device changes on its
    // own time after the client has acted.
    static bool eventually(const std::function<bool()> &f) {
        for (int i = 0; i < 300; ++i) {
            if (f()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return f();
    }
    std::unique_ptr<p2p_service::Relay> relay;
    std::unique_ptr<devsim::RelayAgent> agent;
};

TEST(FreeLoopback, DistinctNeverTheDefaultAndBindable) {
    std::set<std::string> seen;
    // Nothing is bound between these calls, so the addresses must differ because the function
    // remembers what it gave out, not because this test occupies them.
    for (int i = 0; i < 20; ++i) {
        const std::string a = devsim::free_loopback_address();
        EXPECT_NE(a, "127.0.0.1");
        EXPECT_EQ(a.rfind("127.", 0), 0u) << a;
        EXPECT_TRUE(seen.insert(a).second) << a;
    }
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    // Constructing two devices on one address is fine; the conflict appears at start, which
    // reports it as a negative errno value.
    devsim::Device a(c), b(c);
    ASSERT_EQ(a.start(), 0);
    EXPECT_EQ(b.start(), -EADDRINUSE);
    // A taken address is never handed out again.
    for (int i = 0; i < 5; ++i) EXPECT_NE(devsim::free_loopback_address(), c.address);
}

TEST(FaultNames, RoundTrip) {
    // The list is kept by hand: a new fault is tested only once it is added here.
    for (auto f : {devsim::Fault::none, devsim::Fault::silent, devsim::Fault::one_heartbeat, devsim::Fault::wrong_magic,
                   devsim::Fault::oversize, devsim::Fault::bad_answer_number, devsim::Fault::never_answer,
                   devsim::Fault::close_mid_answer, devsim::Fault::slow_drip, devsim::Fault::alive_with_size}) {
        auto back = devsim::fault_from_name(devsim::fault_name(f));
        ASSERT_TRUE(back.has_value()) << devsim::fault_name(f);
        EXPECT_EQ(*back, f);
    }
    EXPECT_FALSE(devsim::fault_from_name("bogus").has_value());
    // The round trip would hold for any consistent spelling, so this pins one name as text.
    EXPECT_EQ(*devsim::fault_from_name("bad-answer"), devsim::Fault::bad_answer_number);
}

TEST(FileFaultNames, EachNameSetsItsFault) {
    using L = devsim::BlockLie;
    using A = devsim::UploadAnswer;
    // The checks capture nothing, so they convert to plain function pointers.
    struct Case {
        const char *text;
        bool (*check)(const devsim::FileFaults &);
    };
    // Numbers may be decimal or hexadecimal: 0x6 must arrive as 6, bits 1 and 2. Names with a
    // value must store that value as well as choose the fault.
    const Case cases[] = {
        {"stall-after=0", [](const devsim::FileFaults &f) { return f.stall_after_bytes == 0; }},
        {"close-after=65536", [](const devsim::FileFaults &f) { return f.close_after_bytes == 65536; }},
        {"block-delay=20", [](const devsim::FileFaults &f) { return f.block_delay_ms == 20; }},
        {"foreign-handle", [](const devsim::FileFaults &f) { return f.foreign_handle; }},
        {"stale-request-id", [](const devsim::FileFaults &f) { return f.stale_request_id; }},
        {"out-of-order", [](const devsim::FileFaults &f) { return f.block_lie == L::out_of_order; }},
        {"repeated", [](const devsim::FileFaults &f) { return f.block_lie == L::repeated; }},
        {"zero-count", [](const devsim::FileFaults &f) { return f.block_lie == L::zero_count; }},
        {"first-not-zero", [](const devsim::FileFaults &f) { return f.block_lie == L::first_not_zero; }},
        {"oversize-block", [](const devsim::FileFaults &f) { return f.block_lie == L::oversize; }},
        {"skip-files=0x6", [](const devsim::FileFaults &f) { return f.mult_skip_mask == 6u; }},
        {"upload-answer-after-last",
         [](const devsim::FileFaults &f) { return f.upload_answer == A::after_last_block; }},
        {"upload-answer-late=900",
         [](const devsim::FileFaults &f) { return f.upload_answer == A::late && f.upload_answer_delay_ms == 900; }},
        {"upload-refuse", [](const devsim::FileFaults &f) { return f.upload_answer == A::refuse; }},
    };
    for (const Case &c : cases) {
        // A fresh object for each name, so a setting left by an earlier case cannot satisfy this
        // check.
        devsim::FileFaults f;
        ASSERT_TRUE(devsim::apply_file_fault(f, c.text)) << c.text;
        EXPECT_TRUE(c.check(f)) << c.text;
    }
    // One example for each kind of error: an unknown name, a missing value, an empty one, a
    // negative one, trailing characters, a value given to a plain switch, and a number beyond 32
    // bits, whose unsigned limit is 4294967295.
    for (const char *bad : {"bogus", "stall-after", "stall-after=", "stall-after=-1", "stall-after=1x", "repeated=1",
                            "block-delay=99999999999"}) {
        devsim::FileFaults f;
        EXPECT_FALSE(devsim::apply_file_fault(f, bad)) << bad;
    }
}

TEST(StateDir, PrivateDirRemovedGivenDirKept) {
    std::filesystem::path priv;
    {
        // With no state directory configured the device makes its own and reports it through
        // config(). The inner scope ends the device before the check that the directory is gone.
        devsim::Device d(devsim::Config{});
        priv = d.config().state_dir;
        // An empty path does not exist either, so without this check the later test for removal
        // could pass with no directory ever made.
        ASSERT_FALSE(priv.empty());
        EXPECT_TRUE(std::filesystem::is_directory(d.file_root()));
    }
    EXPECT_FALSE(std::filesystem::exists(priv));

    // mkdtemp writes the final name into this array, so it has to be writable and not a string
    // literal.
    char tmpl[] = "/tmp/devsim-given-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    {
        devsim::Config c;
        c.state_dir = tmpl;
        devsim::Device d(c);
        EXPECT_EQ(d.file_root().parent_path(), std::filesystem::path(tmpl));
    }
    EXPECT_TRUE(std::filesystem::exists(tmpl));
    // The device leaves a given directory in place, so the test clears it away.
    std::filesystem::remove_all(tmpl);
}

TEST_F(DeviceTest, HeartbeatAtOnceThenPeriodically) {
    auto c = config();
    c.heartbeat_ms = 60000;  // only the one sent at accept can arrive
    start(c);
    Raw r(c.address);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.read(16, 1000ms), kHeartbeat);

    // The new device gets a new address and its own counters, so the client still open on the
    // first one does not show in connections() below.
    dev.reset();
    c.address = devsim::free_loopback_address();
    c.heartbeat_ms = 50;
    start(c);
    Raw r2(c.address);
    // One heartbeat at accept and three at 50 ms spacing need about 150 ms, far inside the wait.
    const Bytes got = r2.read(16 * 4, 3000ms);
    ASSERT_EQ(got.size(), 64u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Bytes(got.begin() + 16 * i, got.begin() + 16 * (i + 1)), kHeartbeat);
    EXPECT_EQ(dev->connections(), 1u);
}

TEST_F(DeviceTest, AnswersEveryRequestWithNPlusOne) {
    start(config());
    Raw r(dev->address());
    // None of these requests follows a login, so the device answers them on a connection that has
    // not logged in. Request 83, for one, must come back as 84 with code 0.
    for (uint32_t n : {1001u, 83u, 400u, 915u}) {  // 1001: no module handles it
        auto [h, p] = ask(r, n, {1, 2, 3, 4});
        EXPECT_EQ(h.flag, wire::kMagic);
        EXPECT_EQ(h.type, PACKET_TYPE_COMMAND);
        EXPECT_EQ(h.command, n + 1);
        EXPECT_EQ(h.reserved, wire::kReservedSent);
        EXPECT_EQ(ret_code(p), 0);
    }
    const auto rec = dev->received();
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec[1].command, 83u);
    EXPECT_EQ(rec[1].payload, (Bytes{1, 2, 3, 4}));
    // Sessions are numbered from 1 in each device.
    EXPECT_EQ(rec[1].session, 1);
}

TEST_F(DeviceTest, HandlersScriptsAndSilentHandlers) {
    start(config());
    // The answer echoes the request's length, which proves that the handler saw this request:
    // three bytes of payload give the words -16 and 3.
    dev->on_command(83, [](devsim::Session &, const devsim::Request &req) {
        return devsim::Answer(devsim::answer_words({-16, int32_t(req.payload.size())}));
    });
    // An empty Answer sends no packet at all, unlike an answer with an empty payload.
    dev->on_command(85, [](devsim::Session &, const devsim::Request &) { return devsim::Answer(); });
    // Set after the handler for the same command, to show that a scripted answer goes first and
    // the handler takes over once it is used up. The code -7 goes out as f9 ff ff ff, followed by
    // the two text bytes.
    dev->script_answer(83, devsim::answer_record(-7, "xy", 2));
    Raw r(dev->address());

    auto [h1, p1] = ask(r, 83, {9});
    EXPECT_EQ(p1, (Bytes{0xf9, 0xff, 0xff, 0xff, 'x', 'y'}));  // the one-shot script wins once
    auto [h2, p2] = ask(r, 83, {9, 9, 9});
    EXPECT_EQ(p2, devsim::answer_words({-16, 3}));

    // The same command again on the same connection, after the handler was
    // replaced and after an answer was scripted: each change is seen at once.
    dev->on_command(
        83, [](devsim::Session &, const devsim::Request &) { return devsim::Answer(devsim::answer_code(-17)); });
    EXPECT_EQ(ask(r, 83, {}).second, devsim::answer_code(-17));
    dev->script_answer(83, devsim::answer_code(-18));
    EXPECT_EQ(ask(r, 83, {}).second, devsim::answer_code(-18));
    EXPECT_EQ(ask(r, 83, {}).second, devsim::answer_code(-17));

    // A handler that answers nothing: the next answer belongs to the next request.
    r.send(PACKET_TYPE_COMMAND, 85, {});
    auto [h3, p3] = ask(r, 81, {});
    // Had the device answered 85 after all, that packet would be read first and show 86 here.
    EXPECT_EQ(h3.command, 82u);
}

TEST_F(DeviceTest, OtherPacketTypesGoToPacketHandlers) {
    start(config());
    // Atomic because the handler runs outside the test's own thread.
    std::atomic<int> blocks{0};
    dev->on_packet(PACKET_TYPE_FILE, [&](devsim::Session &, const devsim::Request &r) {
        if (r.payload.size() == 5) ++blocks;
    });
    Raw r(dev->address());
    r.send(PACKET_TYPE_ALIVE, 0, {});
    r.send(PACKET_TYPE_FILE, 2, {1, 2, 3, 4, 5});
    auto [h, p] = ask(r, 81, {});  // a round trip orders the checks after the block
    EXPECT_EQ(blocks.load(), 1);
    const auto rec = dev->received();
    // The file packet and the command are left, in order of arrival.
    ASSERT_EQ(rec.size(), 2u);  // heartbeats are not recorded
    EXPECT_EQ(rec[0].type, PACKET_TYPE_FILE);

    dev->clear_received();
    // The earlier records are cleared first, so anything found after the next round trip must have
    // been recorded while recording was off.
    dev->set_recording(false);
    ask(r, 81, {});
    EXPECT_TRUE(dev->received().empty());
}

TEST_F(DeviceTest, LoginChecksUserPasswordAndUserLimit) {
    auto c = config();
    c.max_users = 2;
    start(c);
    // The codes tell two refusals apart: -3 for a name, password or record that does not fit, -2
    // for a full user table.
    struct Case {
        const char *user, *password;
        std::string prefix;
        int32_t want;
    } cases[] = {
        {"admin", "secret", kPrefix, 0},
        {"admin", "secreT", kPrefix, -3},
        {"root", "secret", kPrefix, -3},
        {"admin", "secret", "Tp0123456Y", -3},  // a client with another prefix cannot log in
        {"admin", "", kPrefix, -3},
    };
    // Counts sessions whose end the device has handled. The limit checks below need all five
    // earlier users gone; one still counted would take one of the two places.
    std::atomic<int> ended{0};
    dev->on_session_end([&](devsim::Session &) { ++ended; });
    for (const auto &k : cases) {
        Raw r(dev->address());
        auto [h, p] = ask(r, 1, login_record(k.user, k.password, k.prefix));
        EXPECT_EQ(h.command, 2u);
        EXPECT_EQ(ret_code(p), k.want) << k.user << "/" << k.password;
    }
    // A closed connection's user counts until the device has seen the close.
    for (int i = 0; i < 500 && ended.load() < int(std::size(cases)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(ended.load(), int(std::size(cases)));
    // With a limit of two, a and b fill the table and third is refused despite correct
    // credentials. The differing letters of a and b give different keys for the same password. The
    // last request shows the order of the checks: the table is still full, yet a ten-byte record
    // gets -3 and not -2.
    Raw a(dev->address()), b(dev->address()), third(dev->address());
    EXPECT_EQ(ret_code(ask(a, 1, login_record("admin", "secret", kPrefix, "AAAAA")).second), 0);
    EXPECT_EQ(ret_code(ask(b, 1, login_record("admin", "secret", kPrefix, "ZZZZZ")).second), 0);
    EXPECT_EQ(ret_code(ask(third, 1, login_record("admin", "secret", kPrefix)).second), -2);
    EXPECT_EQ(ret_code(ask(a, 1, login_record("admin", "secret", kPrefix)).second), 0);  // a re-login is no new user
    EXPECT_EQ(ret_code(ask(third, 1, Bytes(10, 0)).second), -3);                         // short record
}

TEST_F(DeviceTest, LongPasswordComparesItsFirstSixteen) {
    auto c = config();
    // Twenty characters, of which the client can send sixteen, so the device has to compare
    // against "abcdefghijklmnop". The second login differs in the sixteenth character, which still
    // counts.
    c.password = "abcdefghijklmnopqrst";
    start(c);
    Raw r(dev->address());
    EXPECT_EQ(ret_code(ask(r, 1, login_record("admin", "abcdefghijklmnopXXXX", kPrefix)).second), 0);
    EXPECT_EQ(ret_code(ask(r, 1, login_record("admin", "abcdefghijklmnoX", kPrefix)).second), -3);
}

// The bytes each fault puts on the wire.
TEST_F(DeviceTest, FaultBytes) {
    auto c = config();
    // Just the heartbeat at accept can arrive. A periodic one could otherwise land where the
    // answer's header is expected.
    c.heartbeat_ms = 60000;
    struct Case {
        devsim::Fault f;
        const char *what;
    } cases[] = {{devsim::Fault::wrong_magic, "magic"},     {devsim::Fault::oversize, "size"},
                 {devsim::Fault::bad_answer_number, "715"}, {devsim::Fault::close_mid_answer, "half"},
                 {devsim::Fault::never_answer, "none"},     {devsim::Fault::silent, "silent"},
                 {devsim::Fault::one_heartbeat, "one"},     {devsim::Fault::slow_drip, "drip"}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // The fault belongs to the configuration a device starts with, so each case gets a new
        // device, at a new address.
        c.address = devsim::free_loopback_address();
        c.fault = k.f;
        start(c);
        Raw r(c.address);
        // A silent device uses up the whole wait, so its wait is kept short; the others return as
        // soon as 16 bytes are there.
        const Bytes first = r.read(16, k.f == devsim::Fault::silent ? 300ms : 2000ms);
        if (k.f == devsim::Fault::silent) {
            EXPECT_TRUE(first.empty());
        } else if (k.f == devsim::Fault::wrong_magic) {
            ASSERT_EQ(first.size(), 16u);
            EXPECT_NE(wire::get_u16(first.data()), wire::kMagic);
        } else {
            EXPECT_EQ(first, kHeartbeat);
        }
        // The header must have come in more than one read, although it is whole in the end.
        if (k.f == devsim::Fault::slow_drip) { EXPECT_GT(r.pieces(), 1); }
        r.send(PACKET_TYPE_COMMAND, 81, {1, 2, 3, 4});  // a set: its answer is ret_code alone
        const Bytes head = r.read(16, 500ms);
        switch (k.f) {
            case devsim::Fault::oversize:
                ASSERT_EQ(head.size(), 16u);
                EXPECT_EQ(wire::get_u32(head.data() + 8), 6000001u);
                break;
            case devsim::Fault::bad_answer_number:
                ASSERT_EQ(head.size(), 16u);
                // The number is wrong, 715 where 82 would be due, but the packet is otherwise in
                // order: its code still reads 0.
                EXPECT_EQ(wire::get_u32(head.data() + 4), 715u);
                EXPECT_EQ(ret_code(r.read(4)), 0);
                break;
            case devsim::Fault::close_mid_answer:
                ASSERT_EQ(head.size(), 16u);
                // Two of the code's four bytes arrive before the close. Asking for all four makes
                // the read run into the end of the stream, which is what sets eof.
                EXPECT_EQ(r.read(4, 1000ms).size(), 2u);
                EXPECT_TRUE(r.eof());
                break;
            case devsim::Fault::never_answer:
            case devsim::Fault::silent:
            case devsim::Fault::one_heartbeat:
                // These three differ in their heartbeats, checked above, and agree in leaving the
                // request unanswered.
                EXPECT_TRUE(head.empty());
                break;
            case devsim::Fault::slow_drip:
                ASSERT_EQ(head.size(), 16u);
                EXPECT_EQ(wire::get_u32(head.data() + 4), 82u);
                break;
            default:
                ASSERT_EQ(head.size(), 16u);
        }
        dev.reset();
    }
}

TEST_F(DeviceTest, AliveWithSizeCarriesItsTrailer) {
    auto c = config();
    c.fault = devsim::Fault::alive_with_size;
    start(c);
    Raw r(c.address);
    // A header of 16 bytes and a payload of 16, read as one run, so a second heartbeat stays out
    // of the comparison.
    const Bytes got = r.read(32, 2000ms);
    ASSERT_EQ(got.size(), 32u);
    EXPECT_EQ(wire::get_u16(got.data()), wire::kMagic);
    EXPECT_EQ(wire::get_u16(got.data() + 2), PACKET_TYPE_ALIVE);
    EXPECT_EQ(wire::get_u32(got.data() + 8), 16u);
    EXPECT_EQ(Bytes(got.begin() + 16, got.end()), Bytes(16, 0xEE));
}

// A download's stop is answered while the download still runs, as a camera
// answers it, and no block of that download follows the answer.
TEST_F(DeviceTest, DownloadStopIsAnsweredAtOnceAndEndsItsBlocks) {
    struct Case {
        const char *name;
        uint32_t start, stop;
    };
    const Case cases[] = {{"single file", 21, 23}, {"multi-file", 300, 302}};
    constexpr int kBlocks = 40;
    start(config());
    {
        std::ofstream f(dev->file_root() / "big.bin", std::ios::binary);
        const std::string block(FILE_BLOCK_SIZE, 'b');
        for (int i = 0; i < kBlocks; ++i) f << block;
    }
    devsim::FileFaults slow;
    slow.block_delay_ms = 100;  // the whole file takes four seconds
    devsim::set_file_faults(*dev, slow);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes req;
        if (c.start == 21) {
            req.assign(sizeof(FILE_TRANSFER_REQ_ST), 0);
            // The path is copied without its terminator; the zero-filled record supplies it. The
            // leading slash stands for the device's file root, where big.bin was written.
            std::memcpy(req.data() + offsetof(FILE_TRANSFER_REQ_ST, dev_path), "/big.bin", 8);
        } else {
            // The multi-file request is a fixed part followed by one entry for each file, so it is
            // sized for one entry.
            req.assign(sizeof(MULT_FILES_REQ_ST) + sizeof(MULT_FILE_ENTRY_ST), 0);
            wire::put_u32(req.data(), 1);       // one file
            wire::put_u32(req.data() + 4, 77);  // request id
            std::memcpy(req.data() + sizeof(MULT_FILES_REQ_ST) + offsetof(MULT_FILE_ENTRY_ST, dev_data), "/big.bin", 8);
        }
        Raw r(dev->address());
        auto [ah, ap] = ask(r, c.start, req);
        ASSERT_EQ(ah.command, c.start + 1);
        ASSERT_EQ(ret_code(ap), 0);
        // Both kinds of download put the handle right after the return code, and the stop must
        // name it.
        const int32_t handle = wire::get_i32(ap.data() + 4);
        wire::Head h{};
        Bytes p;
        // Waiting for the first block makes sure that the stop arrives during the transfer and not
        // before it.
        ASSERT_TRUE(r.next_non_alive(h, p));
        EXPECT_EQ(h.type, PACKET_TYPE_FILE);

        r.send(PACKET_TYPE_COMMAND, c.stop, devsim::answer_words({handle}));
        // Starts at 1 for the block read above. The loop counts further blocks until another
        // packet type comes; ++blocks is nonzero, so it counts without ending the loop.
        int blocks = 1;
        do { ASSERT_TRUE(r.next_non_alive(h, p)); } while (h.type == PACKET_TYPE_FILE && ++blocks);
        EXPECT_EQ(h.command, c.stop + 1);
        EXPECT_EQ(ret_code(p), 0);
        EXPECT_LT(blocks, kBlocks);  // the stop did not wait for the file
        // A round trip: a block sent after the stop's answer would come first.
        EXPECT_EQ(ask(r, 81, {}).first.command, 82u);

        // A download still running when its client goes is halted with the session.
        ASSERT_EQ(ret_code(ask(r, c.start, req).second), 0);
    }
}

TEST_F(DeviceTest, DropAndStopCloseEveryConnection) {
    start(config());
    Raw a(dev->address()), b(dev->address());
    // The first heartbeat proves that the device has accepted the connection. Without these reads
    // the count below could be taken while one is still waiting in the kernel.
    a.read(16);
    b.read(16);
    EXPECT_EQ(dev->total_connections(), 2u);
    dev->drop_connections();
    // Far more than the device will send, so the read goes on until the close or the time-out.
    a.read(1 << 20, 2000ms);
    EXPECT_TRUE(a.eof());
    // Dropping connections does not stop the device from listening, so a new client still gets in.
    Raw c(dev->address());
    c.read(16);
    dev->stop();
    EXPECT_FALSE(dev->running());
    c.read(1 << 20, 2000ms);
    EXPECT_TRUE(c.eof());
    EXPECT_EQ(dev->start(), 0);  // the address is free again at once
}

// Every fault shapes a relayed session's bytes exactly as a TCP client's.
TEST_F(RelayedTest, FaultsGiveTheSameBytesAsOverTcp) {
    auto c = config();
    // A periodic heartbeat could fall into one of the two exchanges and not the other, and the
    // bytes would differ by timing alone.
    c.heartbeat_ms = 60000;
    const devsim::Fault faults[] = {devsim::Fault::none,
                                    devsim::Fault::wrong_magic,
                                    devsim::Fault::oversize,
                                    devsim::Fault::bad_answer_number,
                                    devsim::Fault::close_mid_answer,
                                    devsim::Fault::alive_with_size,
                                    devsim::Fault::one_heartbeat,
                                    devsim::Fault::never_answer};
    for (const devsim::Fault f : faults) {
        SCOPED_TRACE(devsim::fault_name(f));
        c.address = devsim::free_loopback_address();
        c.fault = f;
        start_relayed(c);
        // These two send nothing after the heartbeat, so the full wait would be spent for nothing.
        const bool quiet = f == devsim::Fault::one_heartbeat || f == devsim::Fault::never_answer;
        // Runs the same steps on either client and returns the bytes together with the
        // end-of-stream flag, so a close must match as well. The 20 bytes of the second read are a
        // header and a four-byte code.
        auto exchange = [&](Raw &r) {
            EXPECT_TRUE(r.ok());
            Bytes got = r.read(f == devsim::Fault::alive_with_size ? 32 : 16, 2000ms);
            r.send(PACKET_TYPE_COMMAND, 81, {1, 2, 3, 4});  // a set: its answer is ret_code alone
            const Bytes rest = r.read(20, quiet ? 300ms : 2000ms);
            got.insert(got.end(), rest.begin(), rest.end());
            return std::make_pair(got, r.eof());
        };
        Raw tcp(c.address), relayed(relay->endpoint(), kRelayId);
        const auto want = exchange(tcp);
        // Two empty results would compare equal, so the TCP side must have delivered at least a
        // header. A fault that sends nothing cannot join the list for this reason.
        EXPECT_GE(want.first.size(), 16u);
        EXPECT_EQ(exchange(relayed), want);
        stop_relayed();
    }
}

// Login state, the record of requests, heartbeats, the counts and the end
// handlers, and each way a relayed session ends: the device drops it, the
// client closes it, the agent stops.
TEST_F(RelayedTest, SessionIsAConnectionOfTheDevice) {
    auto c = config();
    // With room for one user, each login below shows whether the place is taken or free.
    c.max_users = 1;
    start_relayed(c);
    std::atomic<int> ends{0};
    dev->on_session_end([&](devsim::Session &) { ++ends; });
    Raw a(relay->endpoint(), kRelayId);
    ASSERT_TRUE(a.ok());
    const Bytes two = a.read(32, 2000ms);  // the first heartbeat and a periodic one
    ASSERT_EQ(two.size(), 32u);
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 16), kHeartbeat);
    EXPECT_EQ(Bytes(two.begin() + 16, two.end()), kHeartbeat);
    EXPECT_TRUE(eventually([&] { return dev->connections() == 1; }));
    EXPECT_EQ(dev->total_connections(), 1u);
    EXPECT_EQ(agent->sessions(), 1u);

    EXPECT_EQ(ret_code(ask(a, 1, login_record("admin", "secret", kPrefix)).second), 0);
    const auto rec = dev->received();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].command, 1u);
    EXPECT_EQ(rec[0].session, 1);
    Raw tcp(c.address);  // the relayed user counts against the limit
    EXPECT_EQ(ret_code(ask(tcp, 1, login_record("admin", "secret", kPrefix)).second), -2);

    // Ends both open connections, the relayed one and the TCP one, which is why two ends are
    // expected next. The agent stays registered, so b can still connect.
    dev->drop_connections();
    a.read(1 << 16, 2000ms);
    EXPECT_TRUE(a.eof());
    EXPECT_TRUE(eventually([&] { return ends == 2 && dev->connections() == 0 && agent->sessions() == 0; }));

    Raw b(relay->endpoint(), kRelayId);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.read(16, 2000ms), kHeartbeat);
    EXPECT_EQ(ret_code(ask(b, 1, login_record("admin", "secret", kPrefix)).second), 0);  // the old login is gone
    // The client ends this session itself, and the device must notice that without a drop of its
    // own.
    b.link()->close();
    EXPECT_TRUE(eventually([&] { return ends == 3 && dev->connections() == 0; }));

    Raw d(relay->endpoint(), kRelayId);
    // The session must be up before the agent stops, or there would be nothing for the stop to
    // end.
    EXPECT_EQ(d.read(16, 2000ms), kHeartbeat);
    agent->stop();
    d.read(1 << 16, 2000ms);
    EXPECT_TRUE(d.eof());
    EXPECT_TRUE(eventually([&] { return ends == 4 && dev->connections() == 0; }));
    // a, tcp, b and d: the total keeps counting sessions that have ended, while connections() has
    // gone back to 0.
    EXPECT_EQ(dev->total_connections(), 4u);
}

// A packet split over many frames and one on another channel between its
// pieces: each is handled whole, the short one first.
TEST_F(RelayedTest, PacketsOfEachChannelAreAssembledWhole) {
    start_relayed(config());
    Raw a(relay->endpoint(), kRelayId);
    ASSERT_TRUE(a.ok());
    Bytes big(150000);
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so lost or swapped
    // pieces show. Byte 0 is 0, but byte 256 is 1792 + 1, which is 1 in eight bits.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7 + i / 251);
    constexpr uint16_t kOtherType = 0x4242;  // no handler: only recorded
    const Bytes whole = packet(kOtherType, 5, big);
    // The cut falls inside the payload: 70001 of 150016 bytes go now and 80015 later.
    a.send_bytes(Bytes(whole.begin(), whole.begin() + 70001));
    // If the device joined the channels into one stream, this packet would vanish into the big
    // one's payload. Its answer is read from channel 0, although the request went out on channel
    // 1.
    a.send_bytes(packet(PACKET_TYPE_COMMAND, 81, {1, 2, 3, 4}), 1);
    wire::Head h{};
    Bytes p;
    ASSERT_TRUE(a.next_non_alive(h, p));
    EXPECT_EQ(h.command, 82u);
    a.send_bytes(Bytes(whole.begin() + 70001, whole.end()));
    // No answer marks the arrival of the big packet, so the record is watched instead.
    EXPECT_TRUE(eventually([&] { return dev->received().size() == 2; }));
    const auto rec = dev->received();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[0].command, 81u);
    EXPECT_EQ(rec[1].type, kOtherType);
    EXPECT_EQ(rec[1].payload, big);
    // A header the device cannot take ends the session.
    wire::Head bad = wire::make_header(kOtherType, 5, 0);
    // Set after make_header, one byte over the limit. No payload follows, so the header alone must
    // end the session.
    bad.size = wire::kMaxPayload + 1;
    const auto bad_head = wire::encode_header(bad);
    a.send_bytes(Bytes(bad_head.begin(), bad_head.end()));
    a.read(1 << 16, 2000ms);
    EXPECT_TRUE(a.eof());
}

}  // namespace

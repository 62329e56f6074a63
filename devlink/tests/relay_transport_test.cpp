// The relayed transport end to end: devlink started with DS_P2P_SHANGYUN
// reaches a devsim by its device ID through the loopback relay of
// p2p_service; a raw device peer (the service's device side without devsim)
// shows how packets are taken from the channels.
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "p2p_service.h"

namespace {

using namespace harness;
namespace fs = std::filesystem;

constexpr const char *kRealm = "KEMBCDLBGBCNNCHCNBDHBMBHBEJNEDJFDGLDCBGPNKOOLJHFHCJPKOJCDNFKEPNBCKKLPOCCIPCBJOJMLAOL";
constexpr const char *kDeviceId = "VKCAM-004711-QWERT";

int init_relayed(const char *service = kRealm) {
    p2p_init_param p{};
    p.type = DS_P2P_SHANGYUN;
    std::snprintf(p.p2p_init_string, sizeof p.p2p_init_string, "%s", service);
    return ai_p2p_client_init(&p);
}

std::vector<uint8_t> packet(uint16_t type, uint32_t command, const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> b(16 + payload.size());
    const uint32_t words[4] = {0x8866u | uint32_t(type) << 16, command, uint32_t(payload.size()), 0};
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 4; ++i) b[size_t(4 * w + i)] = uint8_t(words[w] >> (8 * i));
    std::copy(payload.begin(), payload.end(), b.begin() + 16);
    return b;
}

// A relay on the device's loopback address, the device, and its registration.
class Relayed : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = device_config();
        dev = start_device(cfg);
        ASSERT_EQ(relay.start(cfg.address, 0), 0);
        relay_text = p2p_service::to_string(relay.endpoint());
        setenv("DEVLINK_P2P_RELAY", relay_text.c_str(), 1);
        agent = std::make_unique<devsim::RelayAgent>(*dev, devsim::RelayConfig{relay_text, kDeviceId, kRealm});
        ASSERT_EQ(agent->start(), 0);
    }
    // The callbacks' user data outlives the library, which TearDown stops.
    Callbacks &cb() { return cb_store.emplace_back(); }
    void TearDown() override {
        ai_p2p_client_deinit();
        agent.reset();
        relay.stop();
        unsetenv("DEVLINK_P2P_RELAY");
    }
    int connect_by_id(Callbacks &cbs, const char *id = kDeviceId) {
        return ai_p2p_client_connect(id, &data_cb, &disconnect_cb, &cbs);
    }
    void login(int h) { EXPECT_EQ(client_auth_login_req(h, login_record("admin", "pass1234")), 0); }

    devsim::Config cfg;
    std::unique_ptr<devsim::Device> dev;
    p2p_service::Relay relay;
    std::string relay_text;
    std::unique_ptr<devsim::RelayAgent> agent;
    std::deque<Callbacks> cb_store;
};

TEST_F(Relayed, ConnectByDeviceIdLogsInAndRunsCommands) {
    LogCapture log;
    ASSERT_EQ(init_relayed(), 0);
    Callbacks &cbs = cb();
    const int h = connect_by_id(cbs);
    ASSERT_GE(h, 1000);
    EXPECT_LT(h, 1000000);  // handle / 1000000 names the relayed transport
    login(h);
    TIME_GET_ST t{};
    EXPECT_EQ(client_get_time_req(h, 0, &t), 0);
    EXPECT_EQ(t.ret_code, 0);
    DEV_INFO_ST info{};
    EXPECT_EQ(client_get_dev_info_req(h, 0, &info), 0);
    EXPECT_EQ(info.ret_code, 0);
    EXPECT_EQ(agent->sessions(), 1u);

    // A second session to the same device by ID, and a direct one by address
    // beside them: the dotted address still goes by TCP.
    Callbacks &cbs2 = cb(), &cbs3 = cb();
    const int h2 = connect_by_id(cbs2);
    ASSERT_GE(h2, 1000);
    EXPECT_NE(h2, h);
    login(h2);
    const int h3 = ai_p2p_client_connect(cfg.address.c_str(), &data_cb, &disconnect_cb, &cbs3);
    EXPECT_GE(h3, 2001000);
    login(h3);
    EXPECT_TRUE(eventually([&] { return dev->connections() == 3; }));

    EXPECT_EQ(ai_p2p_client_close(h), 0);
    EXPECT_EQ(cbs.dis.count.load(), 1);
    EXPECT_EQ(cbs.dis.last_handle.load(), h);
    EXPECT_EQ(ai_p2p_client_close(h), -1);  // gone from the table
    EXPECT_EQ(client_get_time_req(h, 0, &t), -1);
    EXPECT_EQ(client_get_time_req(h2, 0, &t), 0);  // the other session is untouched
    EXPECT_TRUE(eventually([&] { return agent->sessions() == 1; }));
    EXPECT_EQ(cbs2.dis.count.load(), 0);

    // Neither the device ID nor the service string reaches the log.
    EXPECT_TRUE(log.contains("New p2p client connect"));
    for (const auto &l : log.lines()) {
        EXPECT_EQ(l.find(kDeviceId), std::string::npos) << l;
        EXPECT_EQ(l.find(kRealm), std::string::npos) << l;
    }
    EXPECT_EQ(ai_p2p_client_deinit(), 0);  // while the callbacks' user data still lives
    EXPECT_EQ(cbs2.dis.count.load(), 1);
    EXPECT_EQ(cbs3.dis.count.load(), 1);
}

std::vector<char> pattern(size_t n, unsigned seed) {
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = char((i * 131 + seed) ^ (i >> 9));
    return v;
}

std::vector<char> read_whole(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Files move byte for byte both ways: small ones and ones large enough that
// the service queues behind a full socket and the device's side gets packets
// in pieces.
TEST_F(Relayed, FilesTravelBothWaysByteExact) {
    ASSERT_EQ(init_relayed(), 0);
    Callbacks &cbs = cb();
    const int h = connect_by_id(cbs);
    ASSERT_GE(h, 0);
    login(h);
    const fs::path local = fs::temp_directory_path() / ("relay_ft_" + std::to_string(::getpid()));
    for (const size_t size : {size_t(300000), size_t(24) << 20}) {
        SCOPED_TRACE(size);
        const std::vector<char> src = pattern(size, unsigned(size));
        const auto store = devsim::store_path(*dev, "/data/relay.bin");
        ASSERT_TRUE(store);
        fs::create_directories(store->parent_path());
        std::ofstream(*store, std::ios::binary).write(src.data(), std::streamsize(src.size()));
        FILE_TRANSFER_REQ_ST req{};
        std::snprintf(req.local_path, sizeof req.local_path, "%s", local.c_str());
        std::snprintf(req.dev_path, sizeof req.dev_path, "%s", "/data/relay.bin");
        const int fh = client_start_file_read_req(h, req);
        ASSERT_GE(fh, 0);
        int status = 0, percent = 0;
        EXPECT_TRUE(eventually(
            [&] {
                return client_get_file_read_status(h, fh, &status, &percent) == 0 && status != FILE_TRANSFER_RUNNING &&
                       status != 0;
            },
            30000ms));
        EXPECT_EQ(status, FILE_TRANSFER_FINISHED);
        EXPECT_EQ(client_stop_file_read_req(h, fh), 0);
        EXPECT_TRUE(read_whole(local) == src);

        // The same size back up, other bytes.
        const std::vector<char> up = pattern(size, unsigned(size) + 7);
        std::ofstream(local, std::ios::binary | std::ios::trunc).write(up.data(), std::streamsize(up.size()));
        std::snprintf(req.dev_path, sizeof req.dev_path, "%s", "/data/up.bin");
        ASSERT_EQ(client_start_file_write_req(h, req), 0);
        EXPECT_TRUE(eventually(
            [&] {
                return client_get_file_write_status(h, &status, &percent) == 0 &&
                       (status == FILE_TRANSFER_FINISHED || status == FILE_TRANSFER_FAILED);
            },
            30000ms));
        EXPECT_EQ(status, FILE_TRANSFER_FINISHED);
        EXPECT_EQ(client_stop_file_write_req(h, 0), 0);
        EXPECT_TRUE(read_whole(*devsim::store_path(*dev, "/data/up.bin")) == up);
    }
    fs::remove(local);
    EXPECT_EQ(ai_p2p_client_deinit(), 0);
}

TEST_F(Relayed, UnknownDeviceAndForeignServiceStringFail) {
    LogCapture log;
    ASSERT_EQ(init_relayed(), 0);
    Callbacks &cbs = cb();
    // Not dotted IPv4 addresses: they are device IDs, and no such device is online.
    for (const char *id : {"VKCAM-000000-NOONE", "192.168.1.256", "1.2.3", "1.2.3.4.5"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(connect_by_id(cbs, id), -1);
    }
    EXPECT_TRUE(log.contains("ERROR_PPCS_DEVICE_NOT_ONLINE"));
    EXPECT_EQ(connect_by_id(cbs, "bad id with blanks"), -1);
    EXPECT_TRUE(log.contains("ERROR_PPCS_INVALID_ID"));
    EXPECT_EQ(cbs.dis.count.load(), 0);
    EXPECT_EQ(dev->total_connections(), 0u);
    ai_p2p_client_deinit();

    // The same ID under another service string is another device.
    ASSERT_EQ(init_relayed("ABCDEFGHIJKLMNOP"), 0);
    EXPECT_EQ(connect_by_id(cbs), -1);
    ai_p2p_client_deinit();

    // Without a relay to reach.
    relay.stop();
    ASSERT_EQ(init_relayed(), 0);
    EXPECT_EQ(connect_by_id(cbs), -1);
    EXPECT_TRUE(log.contains("ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE"));
}

TEST_F(Relayed, RelayLossEndsTheSessionOnceAndTheDeviceComesBack) {
    ASSERT_EQ(init_relayed(), 0);
    Callbacks &cbs = cb();
    const int h = connect_by_id(cbs);
    ASSERT_GE(h, 0);
    login(h);
    const uint16_t port = relay.endpoint().port;
    relay.stop();
    EXPECT_TRUE(eventually([&] { return cbs.dis.count.load() == 1; }));
    TIME_GET_ST t{};
    EXPECT_EQ(client_get_time_req(h, 0, &t), -1);
    EXPECT_EQ(ai_p2p_client_close(h), -1);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(cbs.dis.count.load(), 1);  // once, not once per channel

    // The relay returns on its port; the device registers again by itself.
    p2p_service::Relay again;
    ASSERT_EQ(again.start(cfg.address, port), 0);
    EXPECT_TRUE(eventually([&] { return again.registered() == 1; }, 5000ms));
    Callbacks &cbs2 = cb();
    const int h2 = connect_by_id(cbs2);
    ASSERT_GE(h2, 0);
    login(h2);
    EXPECT_EQ(ai_p2p_client_close(h2), 0);
    EXPECT_EQ(cbs2.dis.count.load(), 1);
}

// A caller waiting for an answer that never comes is ended by the link's
// end, not by a time-out of its own.
TEST_F(Relayed, DeviceClosingEndsTheSessionOnce) {
    ASSERT_EQ(init_relayed(), 0);
    Callbacks &cbs = cb();
    const int h = connect_by_id(cbs);
    ASSERT_GE(h, 0);
    login(h);
    dev->set_fault(devsim::Fault::never_answer);
    std::atomic<int> in_flight{1};
    std::thread caller([&] {
        TIME_GET_ST t{};
        in_flight = client_get_time_req(h, 0, &t);
    });
    std::this_thread::sleep_for(100ms);  // the command is on its way
    const auto t0 = std::chrono::steady_clock::now();
    dev->drop_connections();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // generous: nothing waited for a time-out
    EXPECT_EQ(in_flight.load(), -1);
    EXPECT_TRUE(eventually([&] { return cbs.dis.count.load() == 1; }));
    TIME_GET_ST t{};
    EXPECT_EQ(client_get_time_req(h, 0, &t), -1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cbs.dis.count.load(), 1);
}

// The waiting caller reads its own answer on a relayed session too: callers
// on several threads of one session each get theirs.
TEST_F(Relayed, CommandsFromSeveralThreadsOnOneSessionGetTheirOwnAnswers) {
    ASSERT_EQ(init_relayed(), 0);
    Callbacks &cbs = cb();
    const int h = connect_by_id(cbs);
    ASSERT_GE(h, 0);
    login(h);
    std::atomic<int> failed{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                if ((i + t) % 2) {
                    TIME_GET_ST time{};
                    if (client_get_time_req(h, 0, &time) != 0 || time.ret_code != 0) ++failed;
                } else {
                    DEV_INFO_ST info{};
                    if (client_get_dev_info_req(h, 0, &info) != 0 || info.ret_code != 0) ++failed;
                }
            }
        });
    for (auto &c : callers) c.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(cbs.dis.count.load(), 0);
}

TEST_F(Relayed, TwentyFifthRelayedSessionFailsAndLeavesTheOthers) {
    ASSERT_EQ(init_relayed(), 0);
    std::vector<Callbacks *> cbs;
    std::vector<int> handles;
    for (int i = 0; i < 24; ++i) {
        cbs.push_back(&cb());
        const int h = connect_by_id(*cbs.back());
        ASSERT_GE(h, 1000) << i;
        handles.push_back(h);
    }
    Callbacks &extra = cb();
    EXPECT_EQ(connect_by_id(extra), -1);  // relayed sessions never take a direct-TCP slot
    // The refused session was closed at once: the device sees it end.
    EXPECT_TRUE(eventually([&] { return agent->sessions() == 24; }));
    const int direct = ai_p2p_client_connect(cfg.address.c_str(), &data_cb, &disconnect_cb, &extra);
    EXPECT_GE(direct, 2001000);
    TIME_GET_ST t{};
    login(handles.front());
    login(handles.back());
    EXPECT_EQ(client_get_time_req(handles.back(), 0, &t), 0);
    for (auto &c : cbs) EXPECT_EQ(c->dis.count.load(), 0);
    EXPECT_EQ(ai_p2p_client_deinit(), 0);
    for (auto &c : cbs) EXPECT_EQ(c->dis.count.load(), 1);
}

TEST_F(Relayed, InitAndDeinitRepeat) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(init_relayed(), 0);
        EXPECT_EQ(init_relayed(), -1);  // already started
        Callbacks &cbs = cb();
        const int h = connect_by_id(cbs);
        ASSERT_GE(h, 1000);
        ASSERT_LT(h, 1000000);
        login(h);
        EXPECT_EQ(ai_p2p_client_deinit(), 0);
        EXPECT_EQ(cbs.dis.count.load(), 1);  // deinit ends the open session once
        EXPECT_EQ(ai_p2p_client_close(h), -1);
    }
    EXPECT_TRUE(eventually([&] { return agent->sessions() == 0; }));
}

TEST(RelayedInit, RefusesWithoutServiceStringOrLoopbackRelay) {
    LogCapture log;
    EXPECT_EQ(init_relayed(""), -1);
    setenv("DEVLINK_P2P_RELAY", "10.1.2.3:32100", 1);  // never anything but loopback
    EXPECT_EQ(init_relayed(), -1);
    EXPECT_TRUE(log.contains("PPCS_Initialize failed!! ret=-5: ERROR_PPCS_INVALID_PARAMETER"));
    setenv("DEVLINK_P2P_RELAY", "127.0.0.1:notaport", 1);
    EXPECT_EQ(init_relayed(), -1);
    unsetenv("DEVLINK_P2P_RELAY");
    // Nothing was left half-started.
    EXPECT_EQ(init_relayed(), 0);
    EXPECT_EQ(ai_p2p_client_deinit(), 0);
    for (const auto &l : log.lines()) EXPECT_EQ(l.find(kRealm), std::string::npos) << l;
}

// Scenarios that wait out the protocol's periods (label slow).
class SlowRelayed : public Relayed {};

// Relayed channels have no authentication or silence time-out: a device that
// sends nothing keeps its session past the direct transport's 1 s limit.
TEST_F(SlowRelayed, SilentDeviceIsNotDroppedForSilence) {
    dev->set_fault(devsim::Fault::silent);
    ASSERT_EQ(init_relayed(), 0);
    Callbacks &cbs = cb();
    const int h = connect_by_id(cbs);
    ASSERT_GE(h, 0);
    std::this_thread::sleep_for(1800ms);
    EXPECT_EQ(cbs.dis.count.load(), 0);
    EXPECT_EQ(ai_p2p_client_close(h), 0);  // still in the table
    EXPECT_EQ(cbs.dis.count.load(), 1);
}

// A raw device peer: the service's device side without devsim.
class RawPeer : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string addr = devsim::free_loopback_address();
        ASSERT_EQ(relay.start(addr, 0), 0);
        setenv("DEVLINK_P2P_RELAY", p2p_service::to_string(relay.endpoint()).c_str(), 1);
        reg = std::make_unique<p2p_service::DeviceRegistration>(relay.endpoint(), kRealm, "RAW-PEER-1",
                                                                [this](std::shared_ptr<p2p_service::Link> l) {
                                                                    std::lock_guard<std::mutex> g(m);
                                                                    link = std::move(l);
                                                                });
        ASSERT_EQ(reg->start(), 0);
        ASSERT_EQ(init_relayed(), 0);
        h = ai_p2p_client_connect("RAW-PEER-1", &data_cb, &disconnect_cb, &cbs);
        ASSERT_GE(h, 0);
        ASSERT_TRUE(eventually([&] { return peer() != nullptr; }));
    }
    void TearDown() override {
        ai_p2p_client_deinit();
        if (auto l = peer()) l->close();
        reg.reset();
        relay.stop();
        unsetenv("DEVLINK_P2P_RELAY");
    }
    std::shared_ptr<p2p_service::Link> peer() {
        std::lock_guard<std::mutex> g(m);
        return link;
    }
    void send(int ch, const std::vector<uint8_t> &b, size_t from, size_t to) {
        ASSERT_EQ(peer()->write(ch, b.data() + from, int(to - from)), int(to - from));
    }

    p2p_service::Relay relay;
    std::unique_ptr<p2p_service::DeviceRegistration> reg;
    std::mutex m;
    std::shared_ptr<p2p_service::Link> link;
    Callbacks cbs;
    int h = -1;
};

TEST_F(RawPeer, PacketSplitAcrossPausesIsReadWholeOnEveryChannel) {
    const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE(ch);
        const int before = cbs.data.count.load();
        const auto p = packet(PACKET_TYPE_STREAM, 1, payload);
        // 11 bytes wait on the channel: not a packet yet, nothing is delivered.
        send(ch, p, 0, 11);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(cbs.data.count.load(), before);
        send(ch, p, 11, 20);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(cbs.data.count.load(), before);
        send(ch, p, 20, p.size());
        ASSERT_TRUE(eventually([&] { return cbs.data.count.load() == before + 1; }));
        const auto got = cbs.data.snapshot().back();
        EXPECT_EQ(got.head.type, PACKET_TYPE_STREAM);
        EXPECT_EQ(got.payload, payload);
    }
    EXPECT_EQ(cbs.dis.count.load(), 0);
}

class SlowRawPeer : public RawPeer {};

TEST_F(SlowRawPeer, ClientHeartbeatsReachTheDeviceOnChannelZero) {
    // The heartbeat thread beats every 3 s; collect what arrives on channel 0.
    std::vector<uint8_t> head(16);
    int size = 16;
    const int r = peer()->read(0, head.data(), &size, 7000);
    ASSERT_EQ(r, 0);
    const auto want = packet(PACKET_TYPE_ALIVE, 0, {});
    EXPECT_TRUE(std::equal(want.begin(), want.begin() + 12, head.begin()));  // magic, type, command, size 0
}

TEST_F(RawPeer, BrokenFramingEndsTheSessionOnce) {
    auto bad = packet(PACKET_TYPE_STREAM, 1, {1, 2});
    bad[0] = 0x77;  // wrong magic
    send(1, bad, 0, bad.size());
    EXPECT_TRUE(eventually([&] { return cbs.dis.count.load() == 1; }));
    EXPECT_TRUE(eventually([&] { return peer()->state() != 0; }));  // the client closed its end
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(cbs.dis.count.load(), 1);
}

}  // namespace

// vesk discover inside network namespaces of its own (the LAN search is
// multicast: it never runs on the host's interfaces); skipped without root.
#include "cli_fixture.h"
#include "lan_search_netns.h"

namespace {

using namespace vesk_test;
using nlohmann::json;

// Puts two simulated devices with their search responders on one side of a private network and
// runs the discover command on the other, first for JSON, then for plain lines, then with nobody
// left to answer. Where the namespaces cannot be made or entered the test is skipped, not failed.
TEST(CliDiscover, DevicesOfTheNetworkAsJsonAndLines) {
    std::string why;
    auto net = lantest::TestNet::make({"10.77.0.21", "10.77.0.22"}, why);
    if (!net) GTEST_SKIP() << why;
    lantest::NsThread device_side(net->device_ns);
    if (!device_side.entered()) GTEST_SKIP() << "cannot enter the namespace";
    std::vector<std::unique_ptr<devsim::Device>> devices;
    std::vector<std::unique_ptr<devsim::LanSearchResponder>> responders;
    for (const char *a : {"10.77.0.21", "10.77.0.22"}) {
        devsim::Config c;
        c.address = a;
        devices.push_back(std::make_unique<devsim::Device>(c));
        devsim::LanSearchConfig lc;
        lc.name = std::string("camera-") + a;
        responders.push_back(std::make_unique<devsim::LanSearchResponder>(*devices.back(), lc));
        int started = -1;
        // A socket belongs to the network namespace of the thread that opens it, so both starts
        // run on the namespace's thread. If the device fails to start, started stays -1.
        device_side.run([&] {
            if (devices.back()->start() == 0) started = responders.back()->start();
        });
        ASSERT_EQ(started, 0) << a;
    }
    const std::vector<std::string> in_ns = {"ip", "netns", "exec", net->client_ns};
    Child j({"discover", "--json"}, {}, in_ns);
    const Result r = j.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    const json list = json::parse(r.out);
    ASSERT_EQ(list.size(), 2u);
    std::set<std::string> addresses;
    for (const auto &d : list) {
        addresses.insert(d["address"].get<std::string>());
        EXPECT_EQ(d["name"], "camera-" + d["address"].get<std::string>());
        EXPECT_FALSE(d["id"].get<std::string>().empty());
        EXPECT_FALSE(d["mac"].get<std::string>().empty());
        EXPECT_EQ(d["network_mode"], "static");
    }
    EXPECT_EQ(addresses, (std::set<std::string>{"10.77.0.21", "10.77.0.22"}));

    Child lines({"discover"}, {}, in_ns);
    const Result l = lines.wait();
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(std::count(l.out.begin(), l.out.end(), '\n'), 2);

    // The responders refer to the devices and so go first; the devices keep running but no longer
    // answer a search.
    responders.clear();
    Child none({"discover"}, {}, in_ns);
    const Result n = none.wait();
    EXPECT_EQ(n.status, 1);
    EXPECT_NE(n.err.find("no device answered"), std::string::npos) << n.err;
    devices.clear();
}

}  // namespace

// The lan_search example end to end: devsim programs answering the search in
// each way, on two networks, and the example run inside the client namespace
// of a test network (root only; skipped otherwise).  Never on the host: the
// example sends multicast out of every interface it sees.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lan_search_netns.h"

namespace {

TEST(LanSearchExample, ListsEveryDeviceOfBothNetworksOnce) {
    std::string why;
    auto net =
        lantest::TestNet::make_links({{"10.77.0.1", {"10.77.0.9", "10.77.0.10"}}, {"10.78.0.1", {"10.78.0.9"}}}, why);
    if (!net) GTEST_SKIP() << why;
    struct Device {
        const char *address;
        const char *answer;
        size_t ns;
    };
    const Device devices[] = {{"10.77.0.9", "group", 0}, {"10.77.0.10", "unicast", 0}, {"10.78.0.9", "both", 1}};
    std::vector<std::unique_ptr<lantest::NsProgram>> running;
    for (const Device &d : devices) {
        running.push_back(std::make_unique<lantest::NsProgram>(
            net->device_namespaces[d.ns], std::vector<std::string>{DEVSIM_PROGRAM, "--address", d.address,
                                                                   "--lan-search", "--lan-answer", d.answer}));
        ASSERT_TRUE(running.back()->started());
        ASSERT_EQ(running.back()->line(), std::string("devsim ready on ") + d.address + ":51168");
    }

    lantest::NsProgram example(net->client_ns, {LAN_SEARCH_EXAMPLE, "--send-multicast"});
    ASSERT_TRUE(example.started());
    const std::string out = example.rest();
    EXPECT_EQ(example.wait(), 0) << out;
    EXPECT_NE(out.find("3 devices found\n"), std::string::npos) << out;
    // Descending address text, each device once.
    const size_t first = out.find("[0] 10.78.0.9\n"), second = out.find("[1] 10.77.0.9\n"),
                 third = out.find("[2] 10.77.0.10\n");
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_NE(second, std::string::npos) << out;
    EXPECT_NE(third, std::string::npos) << out;
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(out.find("[3]"), std::string::npos) << out;
    EXPECT_NE(out.find("    id        DSIM-10.78.0.9\n"), std::string::npos) << out;

    // A network change to the device of the second network: acknowledged, and
    // the next search lists it under its new address.
    lantest::NsProgram change(net->client_ns, {LAN_SEARCH_EXAMPLE, "--send-multicast", "--set-network",
                                               "DSIM-10.78.0.9", "10.78.0.50", "255.255.255.0", "10.78.0.1"});
    const std::string changed = change.rest();
    EXPECT_EQ(change.wait(), 0) << changed;
    EXPECT_NE(changed.find("DSIM-10.78.0.9 acknowledged address 10.78.0.50"), std::string::npos) << changed;
    lantest::NsProgram after(net->client_ns, {LAN_SEARCH_EXAMPLE, "--send-multicast"});
    const std::string listed = after.rest();
    EXPECT_EQ(after.wait(), 0) << listed;
    EXPECT_NE(listed.find("] 10.78.0.50\n"), std::string::npos) << listed;
    lantest::NsProgram unknown(net->client_ns, {LAN_SEARCH_EXAMPLE, "--send-multicast", "--set-network", "NO-SUCH-ID",
                                                "10.78.0.51", "255.255.255.0", "10.78.0.1"});
    EXPECT_NE(unknown.rest().find("no device with id NO-SUCH-ID answered"), std::string::npos);
    EXPECT_EQ(unknown.wait(), 1);

    // Nothing answering: status 1.
    running.clear();
    lantest::NsProgram alone(net->client_ns, {LAN_SEARCH_EXAMPLE, "--send-multicast"});
    EXPECT_NE(alone.rest().find("no device answered"), std::string::npos);
    EXPECT_EQ(alone.wait(), 1);
}

// Without --send-multicast nothing is sent: it only says so.  Safe on the
// host, but run in a namespace of its own all the same.
TEST(LanSearchExample, SendsNothingUnlessTold) {
    std::string why;
    auto net = lantest::TestNet::make({}, why);
    if (!net) GTEST_SKIP() << why;
    lantest::NsProgram example(net->client_ns, {LAN_SEARCH_EXAMPLE});
    ASSERT_TRUE(example.started());
    EXPECT_EQ(example.rest(), "");
    EXPECT_EQ(example.wait(), 64);
}

}  // namespace

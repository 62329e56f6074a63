// The SDK's device search through the flat functions and VESKTempSDK, against
// devsim responders answering by multicast inside network namespaces the test
// makes (root only; skipped otherwise).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devsim.h"
#include "lan_search_netns.h"
#include "vesk_client.h"

namespace {

// Runs the SDK's search inside the client namespace and checks the record it fills. The networked
// tests share one order: build the links, return if the test was skipped, add the devices, search
// through client_side, assert on count and entries. Entries belong to the record until the release
// call empties it, so they are read before that. The last tests need no links and cover releasing
// empty records and which class a virtual call reaches.
class DeviceSearch : public lantest::NetFixture {
protected:
    // A device with the given name, answering the search the given way, in device namespace ns.
    void add_named(const std::string &address, const std::string &name,
                   devsim::LanAnswer answer = devsim::LanAnswer::unicast, size_t ns = 0) {
        // The other fields keep LanSearchConfig's defaults, and the fixed texts, ports and
        // addresses expected of each entry rest on those.
        devsim::LanSearchConfig lc;
        lc.name = name;
        lc.answer = answer;
        add_device(address, lc, ns);
    }
};

TEST_F(DeviceSearch, ThreeDevicesAsEntriesInDevlinksOrder) {
    make({"10.77.0.9", "10.77.0.10", "10.77.0.3"});
    // A skip raised inside make ends only that helper, so the test body has to return by itself
    // before it uses client_side.
    if (IsSkipped()) return;
    add_named("10.77.0.10", "camera-hall");
    add_named("10.77.0.3", "camera-gate");
    // A name that fills all 32 bytes of its field, without a terminating zero.
    add_named("10.77.0.9", std::string(32, 'N'));
    vesk_search_t s{};
    // The lambda stores its result here; starting from -2 makes the assertion fail if the lambda
    // never runs.
    int rc = -2;
    client_side->run([&] { rc = vesk_client_capi_search_device(&s); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(s.count, 3u);
    ASSERT_NE(s.entries, nullptr);
    // This matches descending order of the addresses as text, not as numbers: in the last part '9'
    // comes before '3', and '3' before the '1' of "10".
    const char *order[] = {"10.77.0.9", "10.77.0.3", "10.77.0.10"};
    const char *names[] = {nullptr, "camera-gate", "camera-hall"};
    for (int i = 0; i < 3; ++i) {
        const vesk_search_entry_t &e = s.entries[i];
        SCOPED_TRACE(order[i]);
        EXPECT_STREQ(e.net_text2, order[i]);
        EXPECT_STREQ(e.text0, "");
        EXPECT_EQ(std::string(e.text4), std::string("DSIM-") + order[i]);  // devsim's id at 36
        EXPECT_STREQ(e.text3, "VK-T1");                                    // at 68
        EXPECT_STREQ(e.text5, "V1.0.0 build 20201215");                    // at 100
        EXPECT_STREQ(e.text6, "HW-2.1");                                   // at 132
        EXPECT_STREQ(e.text7, "DSIM-000123-KQWTZ");                        // at 164
        EXPECT_STREQ(e.text2, "thermal-1");                                // at 196
        EXPECT_EQ(e.byte1, 1);
        EXPECT_EQ(e.byte2, 2);
        EXPECT_EQ(e.word1, 80);
        EXPECT_EQ(e.word2, 51168);
        EXPECT_EQ(e.mode, 0);
        EXPECT_STREQ(e.net_text1, "02:00:5e:10:20:30");
        EXPECT_STREQ(e.net_text3, "255.0.0.0");  // devsim's netmask at 104
        EXPECT_STREQ(e.net_text4, "127.0.0.1");  // devsim's gateway at 136
        EXPECT_STREQ(e.text8, "2020-12-15");
        EXPECT_STREQ(e.text9, "UTC+8");
        EXPECT_EQ(e.byte3, 3);
        if (names[i]) { EXPECT_STREQ(e.text1, names[i]); }
    }
    // Comparing the whole string catches both a lost character and a copy that runs on into the
    // next field, since the 32 sent bytes hold no zero to stop at.
    EXPECT_EQ(std::string(s.entries[0].text1), std::string(31, 'N')) << "a full field is cut to 31 characters";
    EXPECT_EQ(vesk_client_capi_search_release(&s), 0);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.entries, nullptr);
    // A second release succeeds because the first left count 0 and a null pointer.
    EXPECT_EQ(vesk_client_capi_search_release(&s), 0);
}

// Two networks, devices answering to the searcher, to the group and both
// ways: one entry each, in devlink's order, whichever way the answers came.
TEST_F(DeviceSearch, EveryWayOfAnsweringOnTwoNetworksGivesOneEntryEach) {
    using devsim::LanAnswer;
    make_links({{"10.77.0.1", {"10.77.0.9", "10.77.0.10"}}, {"10.78.0.1", {"10.78.0.9"}}});
    if (IsSkipped()) return;
    add_named("10.77.0.9", "by-group", LanAnswer::group, 0);
    add_named("10.77.0.10", "by-unicast", LanAnswer::unicast, 0);
    add_named("10.78.0.9", "both-ways", LanAnswer::both, 1);
    vesk_search_t s{};
    int rc = -2;
    client_side->run([&] { rc = vesk_client_capi_search_device(&s); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(s.count, 3u);
    // The text order spans both networks: "10.78" sorts ahead of "10.77", so the device added last
    // comes first.
    const char *order[][2] = {{"10.78.0.9", "both-ways"}, {"10.77.0.9", "by-group"}, {"10.77.0.10", "by-unicast"}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(s.entries[i].net_text2, order[i][0]);
        EXPECT_STREQ(s.entries[i].text1, order[i][1]);
    }
    EXPECT_EQ(vesk_client_capi_search_release(&s), 0);
}

TEST_F(DeviceSearch, ClassSearchesWithoutClientOrLogin) {
    make({"10.77.0.9"});
    if (IsSkipped()) return;
    add_device("10.77.0.9");
    VESKTempSDK sdk;  // never initialised, no client record
    vesk_search_t s{};
    int rc = -2;
    client_side->run([&] { rc = sdk.vesk_client_search_device(&s); });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(s.count, 1u);
    EXPECT_STREQ(s.entries[0].net_text2, "10.77.0.9");
    EXPECT_EQ(sdk.vesk_client_search_release(&s), 0);
    EXPECT_EQ(s.entries, nullptr);
}

TEST_F(DeviceSearch, NobodyAnsweringLeavesTheRecordAlone) {
    make({});
    if (IsSkipped()) return;
    // The count of 7 and the marker's address show whether a failed search writes to the record.
    // The record must not be released here, as entries points to a stack object.
    vesk_search_entry_t marker{};
    vesk_search_t s{7, &marker};
    int rc = -2;
    client_side->run([&] { rc = vesk_client_capi_search_device(&s); });
    EXPECT_EQ(rc, VESK_ERR_FAILED);
    EXPECT_EQ(s.count, 7u);
    EXPECT_EQ(s.entries, &marker);
}

// What needs no network at all.
TEST(DeviceSearchRecord, ReleaseOfEmptyOrMissingRecords) {
    vesk_search_t empty{};
    EXPECT_EQ(vesk_client_capi_search_release(&empty), 0);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.entries, nullptr);
    EXPECT_EQ(vesk_client_capi_search_release(nullptr), 0);
    vesk_search_entry_t e{};
    // The count decides whether anything is freed, not the pointer. This pointer refers to a stack
    // object, so freeing it would be an error.
    vesk_search_t no_count{0, &e};
    EXPECT_EQ(vesk_client_capi_search_release(&no_count), 0);
    EXPECT_EQ(no_count.entries, &e) << "count 0: nothing to free";
    EXPECT_EQ(vesk_client_capi_search_device(nullptr), VESK_ERR_FAILED);
}

TEST(DeviceSearchRecord, PlainClientRefusesAndOverridesReplaceOnlyTheirBinding) {
    VESKClient plain;
    vesk_search_t s{};
    EXPECT_EQ(plain.vesk_client_search_device(&s), VESK_ERR_FAILED);
    EXPECT_EQ(plain.vesk_client_search_release(&s), VESK_ERR_FAILED);

    struct Mine : VESKTempSDK {
        int searched = 0;
        // The comma operator counts the call and then yields 42, a value that shows this override
        // answered.
        int vesk_client_search_device(vesk_search_t *) override { return ++searched, 42; }
    } mine;
    // Calling through the base reference reaches the override only by virtual dispatch, as a
    // caller holding a VESKClient would.
    VESKClient &as_base = mine;
    EXPECT_EQ(as_base.vesk_client_search_device(&s), 42);
    EXPECT_EQ(mine.searched, 1);
    vesk_search_t empty{};
    EXPECT_EQ(as_base.vesk_client_search_release(&empty), 0) << "release still the SDK's";
}

}  // namespace

// The answer checks of the command set on their own: what a hostile or
// truncated answer may claim and what the copy then takes.
#include <gtest/gtest.h>

#include "commands.h"

namespace {

using devlink::bytes_received;
using devlink::entries_received;

TEST(CommandsCodec, ListEntriesAreCutToWholeEntriesReceived) {
    const struct {
        size_t len, header, entry;
        int32_t count;
        size_t want;
    } cases[] = {
        {0, 12, 856, 3, 0},                        // nothing at all
        {8, 12, 856, 3, 0},                        // shorter than the header
        {12, 12, 856, 0, 0},                       // empty list
        {12, 12, 856, 3, 0},                       // count with no entries
        {12 + 856 * 3, 12, 856, 3, 3},             // exact
        {12 + 856 * 3 - 1, 12, 856, 3, 2},         // last entry one byte short
        {12 + 856 * 3 + 855, 12, 856, 3, 3},       // trailing partial bytes ignored
        {12 + 856 * 3, 12, 856, 2, 2},             // fewer announced than carried
        {12 + 856 * 3, 12, 856, -1, 0},            // negative count
        {12 + 856 * 3, 12, 856, INT32_MAX, 3},     // absurd count
        {32 + 856, 32, 856, 1, 1},                 // by-page header
        {5000000, 12, 16, INT32_MAX, (5000000 - 12) / 16},  // largest answer stored
        {100, 12, 0, 5, 0},                        // no entry size
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << "/" << c.header << "/" << c.entry << "/" << c.count);
        EXPECT_EQ(entries_received(c.len, c.header, c.entry, c.count), c.want);
    }
}

TEST(CommandsCodec, PictureSizeIsCutToBytesReceived) {
    const struct {
        size_t len, header;
        int32_t size;
        size_t want;
    } cases[] = {
        {12 + 4000, 12, 5000, 4000}, {12 + 4000, 12, 4000, 4000}, {12 + 4000, 12, 10, 10},
        {12, 12, 100, 0},            {4, 12, 100, 0},             {12 + 50, 12, 0, 0},
        {12 + 50, 12, -1, 0},        {552 + 30, 552, 100, 30},    {552 + 30, 552, INT32_MIN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.len << "/" << c.header << "/" << c.size);
        EXPECT_EQ(bytes_received(c.len, c.header, c.size), c.want);
    }
}

}  // namespace

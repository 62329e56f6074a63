// Every result code either library returns has a name and a one-line meaning.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vesk_client.h"

namespace {

// A row ties one number to the name each library must return for it. Both names are spelled out
// because one cannot be built from the other by swapping the prefix: -5 is
// DEVLINK_ERR_AIDATA_LIMIT in one library and VESK_ERR_RANGE in the other.
struct Named {
    int code;
    const char *devlink_name;
    const char *vesk_name;
};

// The numbering has gaps. -13 and -14 are expected to read as unknown further down, so a code
// added here must leave that list.
constexpr Named kKnown[] = {
    {0, "DEVLINK_OK", "VESK_OK"},
    {-1, "DEVLINK_ERR_FAILED", "VESK_ERR_FAILED"},
    {-2, "DEVLINK_ERR_USER_LIMIT", "VESK_ERR_USER_LIMIT"},
    {-3, "DEVLINK_ERR_LOGIN", "VESK_ERR_LOGIN"},
    {-4, "DEVLINK_ERR_LIVE_LIMIT", "VESK_ERR_LIVE_LIMIT"},
    {-5, "DEVLINK_ERR_AIDATA_LIMIT", "VESK_ERR_RANGE"},
    {-6, "DEVLINK_ERR_PLAYBACK_LIMIT", "VESK_ERR_PLAYBACK_LIMIT"},
    {-7, "DEVLINK_ERR_FILE_OPEN", "VESK_ERR_FILE_OPEN"},
    {-8, "DEVLINK_ERR_NO_FILE", "VESK_ERR_NO_FILE"},
    {-9, "DEVLINK_ERR_TRANSFER_LIMIT", "VESK_ERR_TRANSFER_LIMIT"},
    {-10, "DEVLINK_ERR_WRITE_OPEN", "VESK_ERR_WRITE_OPEN"},
    {-11, "DEVLINK_ERR_PICTURE", "VESK_ERR_PICTURE"},
    {-12, "DEVLINK_ERR_MEMORY", "VESK_ERR_MEMORY"},
    {-15, "DEVLINK_ERR_TASK", "VESK_ERR_TASK"},
    {-16, "DEVLINK_ERR_NOT_SUPPORTED", "VESK_ERR_NOT_SUPPORTED"},
    {-17, "DEVLINK_ERR_TOO_LARGE", "VESK_ERR_TOO_LARGE"},
    {-101, "DEVLINK_ERR_UPGRADE_FILE", "VESK_ERR_UPGRADE_FILE"},
    {-110, "DEVLINK_ERR_TIMEOUT", "VESK_ERR_TIMEOUT"},
    {-125, "DEVLINK_ERR_CANCELLED", "VESK_ERR_CANCELLED"},
};

// "NAME: meaning" with a meaning of its own.
void expect_full_text(const char *full, const std::string &name) {
    // Building a std::string from a null pointer is undefined, so the helper returns here; the
    // caller's loop still goes on to the next code.
    ASSERT_NE(full, nullptr);
    const std::string text = full;
    // With a start position of 0, rfind can match only at the front, which makes this a prefix
    // test.
    ASSERT_EQ(text.rfind(name + ": ", 0), 0u) << text;
    // 2 covers the ": " and 5 sets the least meaning: for VESK_OK (7 characters) the text must be
    // longer than 14.
    EXPECT_GT(text.size(), name.size() + 2 + 5) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(ResultCodes, EveryCodeHasItsNameAndAMeaningInBothLibraries) {
    for (const auto &k : kKnown) {
        SCOPED_TRACE(k.code);
        EXPECT_STREQ(devlink_errname(k.code), k.devlink_name);
        EXPECT_STREQ(vesk_errname(k.code), k.vesk_name);
        expect_full_text(devlink_strerror(k.code), k.devlink_name);
        expect_full_text(vesk_strerror(k.code), k.vesk_name);
    }
}

TEST(ResultCodes, MacrosCarryTheDocumentedValues) {
    EXPECT_EQ(VESK_ERR_TIMEOUT, DEVLINK_ERR_TIMEOUT);
    EXPECT_EQ(VESK_ERR_CANCELLED, DEVLINK_ERR_CANCELLED);
    // The one value here whose two names differ beyond the prefix.
    EXPECT_EQ(VESK_ERR_RANGE, -5);
    EXPECT_EQ(DEVLINK_ERR_TIMEOUT, -110);
    EXPECT_EQ(DEVLINK_ERR_CANCELLED, -125);
}

TEST(ResultCodes, CountsAreSuccessAndUnknownCodesSaySo) {
    // Positive results are counts or sizes, so they take the success name.
    EXPECT_STREQ(vesk_errname(42), "VESK_OK");
    EXPECT_STREQ(devlink_errname(2001000), "DEVLINK_OK");
    // The last entry is INT_MIN. Written as -2147483648 it would have a wider type than int, and
    // the braced list would no longer deduce one element type.
    for (int code : {-13, -14, -18, -99, -1000, -2147483647 - 1}) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(devlink_errname(code), "DEVLINK_ERR_UNKNOWN");
        EXPECT_STREQ(vesk_errname(code), "VESK_ERR_UNKNOWN");
        expect_full_text(vesk_strerror(code), "VESK_ERR_UNKNOWN");
        expect_full_text(devlink_strerror(code), "DEVLINK_ERR_UNKNOWN");
    }
    expect_full_text(devlink_strerror(-1005), "DEVLINK_ERR_SOCKET_INIT");
}

}  // namespace

// The P2P service initialisation string setting: the environment's value
// when it has the right form, the build's otherwise.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sdk_internal.h"

namespace {

// The cases change the environment within one process, so the function has to read it on each
// call; a value kept from the first call would fail the later cases.
TEST(SdkServiceString, EnvironmentOverridesOnlyWhenWellFormed) {
    const std::string build = VESK_BUILD_P2P_SERVICE_STRING;
    // The lengths below are built around 84, so 83 and 85 miss it by one on either side.
    ASSERT_EQ(build.size(), 84u);
    const std::string good(84, 'K');
    struct Case {
        const char *what;
        const char *env;  // null: unset
        std::string want;
    };
    // The last three have the right length and one wrong final character, so a check of the length
    // or of the first characters alone would let them through.
    const std::string short_one(83, 'A'), long_one(85, 'A'), with_q = std::string(83, 'A') + "Q",
                                                             lower = std::string(83, 'A') + "a",
                                                             with_digit = std::string(83, 'P') + "1";
    const Case cases[] = {
        {"unset", nullptr, build},
        {"empty", "", build},
        {"84 letters A to P", good.c_str(), good},
        {"83 letters", short_one.c_str(), build},
        {"85 letters", long_one.c_str(), build},
        {"a Q", with_q.c_str(), build},
        {"a lower-case letter", lower.c_str(), build},
        {"a digit", with_digit.c_str(), build},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.env)
            ::setenv("VESK_P2P_SERVICE_STRING", k.env, 1);
        else
            ::unsetenv("VESK_P2P_SERVICE_STRING");
        testing::internal::CaptureStderr();
        EXPECT_EQ(vesk::p2p_service_string(), k.want);
        // A refused value is reported without being shown.
        const std::string err = testing::internal::GetCapturedStderr();
        // Empty values are skipped because an empty text is found in any string.
        if (k.env && k.env[0]) { EXPECT_EQ(err.find(k.env), std::string::npos); }
    }
    ::unsetenv("VESK_P2P_SERVICE_STRING");
}

}  // namespace

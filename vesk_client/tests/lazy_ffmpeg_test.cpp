// FFmpeg is loaded by the first decoder open, not at start-up: a program that
// only logs in and asks the device for its information never maps it, and
// one that opens the decoders gets the libraries the SDK was built against.
// The program under test runs in a process of its own (this one links devsim,
// which encodes with FFmpeg).
#include <sys/wait.h>

#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/version.h>
}

#include "sdk_harness.h"

namespace {

TEST(LazyFfmpeg, OnlyTheDecoderLoadsFfmpeg) {
    auto dev = sdk_harness::start_device();
    const std::string cmd = std::string(VESK_LAZY_FFMPEG_PROBE) + " " + dev->address() + " " +
                            sdk_harness::kUser + " " + sdk_harness::kPassword + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // The libavcodec of the SDK's headers, by its soname.
    EXPECT_NE(out.find("libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)), std::string::npos) << out;
}

}  // namespace

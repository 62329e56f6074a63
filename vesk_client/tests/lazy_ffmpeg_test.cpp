// FFmpeg is loaded by the first decoder open, not at start-up: a program that
// only logs in and asks the device for its information never maps it, and
// one that opens the decoders gets the libraries the SDK was built against;
// where one of them is missing the open fails, the log names it, and the
// program carries on.  The program under test runs in a process of its own
// (this one links devsim, which encodes with FFmpeg).
#include <sys/wait.h>

#include <cstdio>
#include <string>

extern "C" {
#include <libavcodec/version.h>
#include <libswscale/version.h>
}

#include "sdk_harness.h"

// A program with ASan linked in statically defines dlopen itself, ahead of
// anything preloaded.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_DLOPEN_IN_PROGRAM 1
#endif
#endif

namespace {

struct ProbeRun {
    int status;
    std::string out;
};

ProbeRun run_probe(const std::string &preload, const std::string &address) {
    const std::string env = preload.empty() ? "" : "LD_PRELOAD=" + preload + " ";
    const std::string cmd = env + VESK_LAZY_FFMPEG_PROBE + " " + address + " " + sdk_harness::kUser + " " +
                            sdk_harness::kPassword + " 2>&1";
    ProbeRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    const int status = pclose(p);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

TEST(LazyFfmpeg, OnlyTheDecoderLoadsFfmpeg) {
    struct Case {
        const char *name;
        std::string preload;
        int status;
        std::string seen;  // in the probe's output
    };
    const Case cases[] = {
        {"FFmpeg present", "", 0, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)},
        {"libswscale missing", VESK_REFUSE_SWSCALE, 1,
         "cannot load libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR)},
    };
    auto dev = sdk_harness::start_device();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
#ifdef VESK_DLOPEN_IN_PROGRAM
        if (!c.preload.empty()) continue;
#endif
        const ProbeRun r = run_probe(c.preload, dev->address());
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.seen), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("before decoding"), std::string::npos) << r.out;
    }
}

}  // namespace

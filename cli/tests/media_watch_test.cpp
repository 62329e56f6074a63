// vesk record, live and watch against devsim's live stream and captures.
#include <cstdio>
#include <set>
#include <sstream>

#include "cli_fixture.h"
#include "devsim_clip.h"

namespace {

using namespace vesk_test;
using nlohmann::json;
namespace fs = std::filesystem;

// What ffprobe reads from a file's first video stream: "codec,width,height,frames".
std::string probe(const fs::path &file) {
    // The path sits in single quotes so the shell takes spaces in it as they are. -count_frames
    // makes ffprobe read the whole stream, so nb_read_frames is a real count and not a figure from
    // the container's header.
    const std::string cmd =
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
        file.string() + "'";
    // When popen fails the pointer is null, pclose is not called, and the result is an empty
    // string that matches no expectation below.
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p.get())) out += buf;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class CliMedia : public CliTest {};

TEST_F(CliMedia, RecordGivesAnH264Mp4OfTheClipsSize) {
    TestDevice dev;
    const fs::path mp4 = dir / "clip.mp4";
    const Result r = run({"record", dev.address, "--seconds", "2", mp4.string(), "--json"}, login());
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    const int frames = j["frames"];
    // Two seconds of a 25 fps stream, cut where the packets arrived.
    EXPECT_GE(frames, 2 * devsim::kClipFps - 5);
    EXPECT_LE(frames, 2 * devsim::kClipFps + 5);
    // ffprobe's own count must equal the number the command reported, so a frame lost on the way
    // to the file shows even inside the 45 to 55 allowed above.
    EXPECT_EQ(probe(mp4), "h264,1280,720," + std::to_string(frames));
    EXPECT_FALSE(fs::exists(mp4.string() + ".part.mp4"));
}

TEST_F(CliMedia, LiveWritesDecodedPictures) {
    TestDevice dev;
    const Result r = run({"live", dev.address, "--frames", "3", "--out", (dir / "live").string(), "--json"}, login());
    ASSERT_EQ(r.status, 0) << r.err;
    const json files = json::parse(r.out)["files"];
    // The loop below would pass on an empty list, so the count is settled first.
    ASSERT_EQ(files.size(), 3u);
    for (const auto &f : files) EXPECT_EQ(probe(f.get<std::string>()), "png,1280,720,1");
}

TEST_F(CliMedia, WatchPrintsEachNewCaptureOnceAcrossADeviceRestart) {
    devsim::Config c;
    c.new_capture_every_s = 1;
    // Held by pointer so the device can be destroyed and built again in mid-test.
    auto dev = std::make_unique<TestDevice>(c);
    // Copied out because dev is reset below, and the second device must take the same address.
    const std::string address = dev->address;
    Child watch({"watch", address, "--kind", "all", "--every", "1", "--download", (dir / "w").string(), "--http-port",
                 std::to_string(kHttpPort)},
                login());
    // Counts newlines, so a line still being written is not taken for a finished one.
    auto lines = [&] {
        const std::string out = watch.out_so_far();
        return size_t(std::count(out.begin(), out.end(), '\n'));
    };
    ASSERT_TRUE(eventually([&] { return lines() >= 2; }, 15000)) << watch.out_so_far();
    dev.reset();  // the device goes away and comes back on the same address
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Taken only after the device has been gone for a while, so late lines from before the stop
    // are part of the baseline and not mistaken for captures after the restart.
    const size_t before_restart = lines();
    dev = std::make_unique<TestDevice>(c, address);
    ASSERT_TRUE(eventually([&] { return lines() >= before_restart + 2; }, 20000)) << watch.out_so_far();
    watch.interrupt();
    const Result r = watch.wait();
    // SIGINT must lead to an orderly exit: had the signal killed the program, the status would be
    // 128 + 2 = 130.
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> seen;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const json j = json::parse(line);
        EXPECT_EQ(j["device"], address);
        EXPECT_TRUE(j.contains("temperature"));
        // insert reports false for a path already in the set, which is how a capture printed twice
        // is caught.
        EXPECT_TRUE(seen.insert(j["picture1"].get<std::string>()).second) << "repeated: " << line;
        for (const auto &f : j["files"]) EXPECT_TRUE(fs::is_regular_file(dir / "w" / f.get<std::string>())) << f;
    }
    // At least two lines before the restart and two more after it, all with different paths.
    EXPECT_GE(seen.size(), 4u);
    EXPECT_NE(r.err.find("connected again"), std::string::npos) << r.err;
}

}  // namespace

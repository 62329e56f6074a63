// The capture store as the device keeps it: three days of deterministic
// captures of every kind, each with two real JPEG pictures in the file tree.
#include <turbojpeg.h>

#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "devsim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives no bytes, which jpeg_size then reports as (0, 0), so a
// missing picture fails the size checks.
Bytes read_file(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Width and height of a JPEG, or (0, 0) when it does not decode.
std::pair<int, int> jpeg_size(const Bytes &jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, cs = 0;
    std::vector<uint8_t> rgb;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs) == 0) {
        // Three bytes per RGB pixel; the cast comes first so that the product is computed in
        // size_t, not int.
        rgb.resize(size_t(w) * h * 3);
        // Decoding the whole picture, not just its header, also catches a damaged body behind a
        // good header. The pitch of 0 means rows without padding.
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) w = h = 0;
    }
    tjDestroy(tj);
    return {w, h};
}

TEST(CaptureStore, ThreeDaysOfEveryKindWithDecodablePictures) {
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    devsim::Device dev(c);
    const auto all = devsim::captures_of(dev);
    // Three days of 15 captures: 6 + 3 + 4 + 2 of the four kinds counted below.
    ASSERT_EQ(all.size(), 45u);

    const int32_t today = devsim::local_day_start(std::time(nullptr));
    std::map<int32_t, int> per_kind_today;
    std::set<int32_t> days;
    std::set<std::string> paths;
    int32_t last = INT32_MIN;
    for (const auto &k : all) {
        // Equal times are allowed; starting from INT32_MIN lets the first capture pass.
        EXPECT_GE(k.time, last);  // in time order
        last = k.time;
        // Capture times are local wall clock counted as UTC, so cutting off the remainder gives
        // the local day's start: 435600 becomes 432000.
        days.insert(k.time - k.time % 86400);
        if (k.time >= today) ++per_kind_today[k.kind];
        // Checks both directions: abnormal captures lie above 37.3, and no other kind does.
        EXPECT_EQ(k.temperature > 37.3f, k.kind == devsim::kCaptureAbnormal) << k.temperature;
        for (const auto &p : {k.picture1, k.picture2}) {
            EXPECT_LT(p.size(), 264u);
            EXPECT_EQ(p.rfind("/record/sd01/kelvane/data/", 0), 0u);
            // insert reports false for a path already in the set, so no two pictures may share a
            // file, even across captures.
            EXPECT_TRUE(paths.insert(p).second) << p;
        }
        // The leading slash is dropped because joining an absolute path to file_root would replace
        // the root instead of extending it.
        EXPECT_EQ(jpeg_size(read_file(dev.file_root() / k.picture1.substr(1))), std::make_pair(96, 96));
        EXPECT_EQ(jpeg_size(read_file(dev.file_root() / k.picture2.substr(1))), std::make_pair(160, 120));
    }
    EXPECT_EQ(days, (std::set<int32_t>{today - 2 * 86400, today - 86400, today}));
    EXPECT_EQ(per_kind_today[devsim::kCaptureNormal], 6);
    EXPECT_EQ(per_kind_today[devsim::kCaptureAbnormal], 3);
    EXPECT_EQ(per_kind_today[devsim::kCaptureNoMask], 4);
    EXPECT_EQ(per_kind_today[devsim::kCaptureKind7], 2);

    const auto snap = devsim::snapshot_jpeg(dev);
    EXPECT_EQ(jpeg_size(snap), std::make_pair(320, 240));
}

// Two devices built from one configuration must agree on times, paths and the bytes of the second
// picture, so nothing random or specific to the device may enter them.
TEST(CaptureStore, SameCapturesOnEveryDeviceOfTheDay) {
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    devsim::Device a(c), b(c);
    const auto x = devsim::captures_of(a), y = devsim::captures_of(b);
    // Fatal on purpose: the loop indexes y by the size of x.
    ASSERT_EQ(x.size(), y.size());
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].time, y[i].time);
        EXPECT_EQ(x[i].picture1, y[i].picture1);
        EXPECT_EQ(read_file(a.file_root() / x[i].picture2.substr(1)),
                  read_file(b.file_root() / y[i].picture2.substr(1)));
    }
}

TEST(CaptureStore, LocalDayStartCountsLocalWallClockAsUtc) {
    const int64_t now = std::time(nullptr);
    const time_t t = now;
    std::tm tm{};
    localtime_r(&t, &tm);
    const int32_t start = devsim::local_day_start(now);
    EXPECT_EQ(start % 86400, 0);
    // Adding the zone offset turns now into local wall clock counted as UTC, so the difference is
    // the time since local midnight: 01:30:05 gives 5405.
    EXPECT_EQ(now + tm.tm_gmtoff - start, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
}

}  // namespace

namespace {

TEST(CaptureStore, TenThousandLargeCapturesADayMadeQuickly) {
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    c.captures_per_day = 10000;
    c.large_pictures = true;
    devsim::Device dev(c);
    const auto all = devsim::captures_of(dev);
    // The setting is per day, so three days make 30000.
    ASSERT_EQ(all.size(), 30000u);
    const int32_t today = devsim::local_day_start(std::time(nullptr));
    int today_count = 0;
    // Each comparison adds 0 or 1; the upper bound keeps out captures stamped after today.
    for (const auto &k : all) today_count += k.time >= today && k.time < today + 86400;
    EXPECT_EQ(today_count, 10000);
    // Only the last capture's pictures are read, which keeps the test short; the size bounds below
    // are in bytes.
    const Bytes frame = read_file(dev.file_root() / all.back().picture1.substr(1));
    const Bytes crop = read_file(dev.file_root() / all.back().picture2.substr(1));
    EXPECT_EQ(jpeg_size(frame), std::make_pair(1280, 720));
    EXPECT_EQ(jpeg_size(crop), std::make_pair(160, 160));
    EXPECT_GT(frame.size(), 40000u);
    EXPECT_LT(frame.size(), 90000u);
    EXPECT_GT(crop.size(), 4000u);
    EXPECT_LT(crop.size(), 14000u);
}

TEST(CaptureStore, NewCaptureOfNowAtThePeriod) {
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    c.new_capture_every_s = 1;
    devsim::Device dev(c);
    const size_t before = devsim::captures_of(dev).size();
    std::vector<devsim::CaptureInfo> all;
    // Polls for up to about 5 seconds for two captures at a period of one second, and ends as soon
    // as both are there.
    for (int i = 0; i < 50 && all.size() < before + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        all = devsim::captures_of(dev);
    }
    ASSERT_GE(all.size(), before + 2);
    const time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // The newest capture is last and carries local wall clock time, hence the offset. The 3
    // seconds allow for the period and the polling; the 64-bit casts keep the subtraction from
    // overflowing.
    EXPECT_LE(std::abs(int64_t(all.back().time) - int64_t(now + tm.tm_gmtoff)), 3);
    EXPECT_EQ(jpeg_size(read_file(dev.file_root() / all.back().picture1.substr(1))), std::make_pair(96, 96));
}

}  // namespace

// A client's lifecycle against devsim's faults: downloads that replace the
// local file only when whole, the stall limit and cancellation of transfers.
#include <mutex>

#include "sdk_harness.h"

using namespace sdk_harness;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

TEST(SdkTimeLimits, DefaultsAndRefusals) {
    Sdk sdk;
    Client c(vesk_client_capi_alloc());
    ASSERT_TRUE(c);
    EXPECT_EQ(vesk_client_capi_get_command_deadline(c.get()), 0);  // the endless wait stays the default
    EXPECT_EQ(vesk_client_capi_get_stall_limit(c.get()), VESK_DEFAULT_STALL_LIMIT_MS);
    EXPECT_EQ(vesk_client_capi_set_command_deadline(c.get(), -1), -5);
    EXPECT_EQ(vesk_client_capi_set_stall_limit(c.get(), -1), -5);
    EXPECT_EQ(vesk_client_capi_set_command_deadline(c.get(), 250), 0);
    EXPECT_EQ(vesk_client_capi_set_stall_limit(c.get(), 0), 0);
    EXPECT_EQ(vesk_client_capi_get_command_deadline(c.get()), 250);
    EXPECT_EQ(vesk_client_capi_get_stall_limit(c.get()), 0);
    EXPECT_EQ(vesk_client_capi_set_command_deadline(nullptr, 1), -1);
    EXPECT_EQ(vesk_client_capi_get_command_deadline(nullptr), -1);
    EXPECT_EQ(vesk_client_capi_set_stall_limit(nullptr, 1), -1);
    EXPECT_EQ(vesk_client_capi_get_stall_limit(nullptr), -1);
    EXPECT_EQ(vesk_client_capi_cancel(nullptr), -1);
    EXPECT_EQ(vesk_client_capi_cancel(c.get()), 0);  // nothing running: no effect
}

class SdkDownloads : public testing::Test {
protected:
    Sdk sdk;
    std::unique_ptr<devsim::Device> dev = start_device();
    Client c = connected_client(*dev);
    TempDir tmp;

    std::string device_file(const std::string &name, const std::vector<uint8_t> &bytes) {
        write_file(dev->file_root() / ("life/" + name), bytes);
        return "/life/" + name;
    }
    // Runs fn on another thread once the side file of local has bytes in it.
    std::thread when_bytes_arrive(const fs::path &side, std::function<void()> fn) {
        return std::thread([side, fn] {
            if (eventually([&] {
                    std::error_code ec;
                    return fs::file_size(side, ec) > 0 && !ec;
                }))
                fn();
        });
    }
};

TEST_F(SdkDownloads, WholeDownloadReplacesTheLocalFileAndLeavesNoSideFile) {
    const auto bytes = random_bytes(200000, 21);
    const std::string dpath = device_file("whole.bin", bytes);
    const auto local = tmp / "whole";
    write_file(local, random_bytes(500000, 22));  // an older, longer copy
    ASSERT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str()), 0);
    EXPECT_EQ(read_file(local), bytes);
    EXPECT_FALSE(fs::exists(tmp / "whole.part"));
    // A name too long for ".part" takes a fresh side name in the same directory.
    const std::string base(255 - tmp.path.string().size() - 1 - 2, 'n');
    const auto longer = tmp / base;
    ASSERT_EQ(longer.string().size(), 253u);
    ASSERT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), longer.c_str()), 0);
    EXPECT_EQ(read_file(longer), bytes);
    size_t entries = 0;
    for (auto &e : fs::directory_iterator(tmp.path)) entries += e.path().filename().string().rfind(".vdl-", 0) == 0;
    EXPECT_EQ(entries, 0u);
}

// A download that ends badly half-way leaves the earlier copy as it was and
// no side file: the link lost, the device silent (the stall limit), the
// caller's cancel.
TEST_F(SdkDownloads, InterruptedDownloadKeepsTheEarlierCopy) {
    constexpr int64_t kSize = 8 * 65536;
    struct Case {
        const char *what;
        devsim::FileFaults faults;
        int stall_limit_ms;
        bool cancel;
        int expected;  // 1: any failure
        double within_s;
        bool stays_logged_in;
    };
    auto faults = [](int64_t close_after, int64_t stall_after, int delay_ms) {
        devsim::FileFaults f;
        f.close_after_bytes = close_after;
        f.stall_after_bytes = stall_after;
        f.block_delay_ms = delay_ms;
        return f;
    };
    const Case cases[] = {
        {"link lost at 50%", faults(kSize / 2, -1, 0), VESK_DEFAULT_STALL_LIMIT_MS, false, 1, 10.0, false},
        {"silent at 50%", faults(-1, kSize / 2, 0), 1500, false, VESK_ERR_TIMEOUT, 6.0, true},
        {"cancelled", faults(-1, -1, 150), VESK_DEFAULT_STALL_LIMIT_MS, true, VESK_ERR_CANCELLED, 3.0, true},
    };
    const auto old_copy = random_bytes(1000, 23);
    const std::string dpath = device_file("half.bin", random_bytes(size_t(kSize), 24));
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (!vesk_client_capi_isconnect(c.get())) ASSERT_EQ(vesk_client_capi_reconnect(c.get()), 0);
        const auto local = tmp / "half";
        write_file(local, old_copy);
        devsim::set_file_faults(*dev, k.faults);
        ASSERT_EQ(vesk_client_capi_set_stall_limit(c.get(), k.stall_limit_ms), 0);
        std::thread canceller;
        std::atomic<Clock::rep> cancelled_at{0};
        if (k.cancel)
            canceller = when_bytes_arrive(tmp / "half.part", [&] {
                cancelled_at = Clock::now().time_since_epoch().count();
                vesk_client_capi_cancel(c.get());
            });
        const auto t0 = Clock::now();
        const int rc = vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str());
        const double took = seconds_since(t0);
        if (canceller.joinable()) canceller.join();
        if (k.expected == 1)
            EXPECT_LT(rc, 0);
        else
            EXPECT_EQ(rc, k.expected);
        EXPECT_LT(took, k.within_s);
        if (k.stall_limit_ms != VESK_DEFAULT_STALL_LIMIT_MS) EXPECT_GE(took, k.stall_limit_ms / 1000.0 - 0.1);
        EXPECT_EQ(read_file(local), old_copy);
        EXPECT_FALSE(fs::exists(tmp / "half.part"));
        if (k.stays_logged_in) EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
        devsim::set_file_faults(*dev, devsim::FileFaults{});
    }
    // The client works on: a whole download after all of them.
    ASSERT_EQ(vesk_client_capi_set_stall_limit(c.get(), VESK_DEFAULT_STALL_LIMIT_MS), 0);
    if (!vesk_client_capi_isconnect(c.get())) ASSERT_EQ(vesk_client_capi_reconnect(c.get()), 0);
    EXPECT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), (tmp / "half").c_str()), 0);
    EXPECT_EQ(fs::file_size(tmp / "half"), size_t(kSize));
}

// A cancel from another thread in the middle of a 100 MiB download.
TEST_F(SdkDownloads, CancelDuringA100MiBDownload) {
    constexpr size_t kSize = 100u << 20;
    std::vector<uint8_t> big(kSize);
    for (size_t i = 0; i < kSize; ++i) big[i] = uint8_t(i * 2654435761u >> 24);
    const std::string dpath = device_file("big.bin", big);
    big.clear();
    big.shrink_to_fit();
    dev->set_recording(false);
    const auto local = tmp / "big";
    const auto old_copy = random_bytes(4096, 25);
    write_file(local, old_copy);
    std::atomic<Clock::rep> cancelled_at{0};
    std::thread canceller = when_bytes_arrive(tmp / "big.part", [&] {
        cancelled_at = Clock::now().time_since_epoch().count();
        vesk_client_capi_cancel(c.get());
    });
    const int rc = vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str());
    const auto returned = Clock::now();
    canceller.join();
    ASSERT_NE(cancelled_at.load(), 0);
    EXPECT_EQ(rc, VESK_ERR_CANCELLED);
    // devsim answers the stop only after the blocks already on their way:
    // a generous bound, well under the 30 s stall limit.
    EXPECT_LT(std::chrono::duration<double>(returned - Clock::time_point(Clock::duration(cancelled_at.load()))).count(),
              15.0);
    EXPECT_EQ(read_file(local), old_copy);
    EXPECT_FALSE(fs::exists(tmp / "big.part"));
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
}

}  // namespace

// Whole-file transfers through the SDK against devsim's file store: real
// files down and up, the firmware upgrade flow and its refusals, transfers
// that end failed, over-long paths, and the local file size.
#include <mutex>

#include "sdk_harness.h"

using namespace sdk_harness;

namespace {

class SdkFiles : public DeviceFilesTest {
protected:
    fs::path stored(const std::string &device_path) const {
        auto p = devsim::store_path(*dev, device_path);
        EXPECT_TRUE(p.has_value()) << device_path;
        return p.value_or(fs::path());
    }
};

TEST_F(SdkFiles, DownloadWholeFiles) {
    // Sizes around the 64 KiB block.
    const size_t sizes[] = {1000, 65535, 65536, 65537, 300000};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        const auto bytes = random_bytes(n, uint32_t(n));
        const std::string dpath = device_file("down" + std::to_string(n) + ".bin", bytes);
        const auto local = tmp / ("down" + std::to_string(n));
        ASSERT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str()), 0);
        EXPECT_EQ(read_file(local), bytes);
        // The device was asked for the file information (mode 1) first.
        const auto info = received(*dev, kCmdFileInfo);
        ASSERT_FALSE(info.empty());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(info.back().payload.data())), dpath);
        EXPECT_EQ(word_at(info.back().payload, 128), 1);
    }
}

TEST_F(SdkFiles, DownloadACapturedPicture) {
    int count = 0;
    ASSERT_EQ(vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, 0, 0x7FFFFFFF, &count), 0);
    ASSERT_GT(count, 0);
    const auto *e = static_cast<const CAPTURE_FACE_ST *>(c->capture_result.items);
    const auto local = tmp / "face.jpg";
    ASSERT_EQ(vesk_client_capi_download_file(c.get(), e->picture1_path, local.c_str()), 0);
    const auto jpeg = read_file(local);
    ASSERT_GE(jpeg.size(), 4u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
}

TEST_F(SdkFiles, DownloadRefusals) {
    const auto local = tmp / "x";
    // No such device file: the start is refused with the device's code.
    EXPECT_LT(vesk_client_capi_download_file(c.get(), "/sdktest/missing.bin", local.c_str()), 0);
    // A local file that cannot be created.
    const std::string dpath = device_file("small.bin", random_bytes(100, 1));
    EXPECT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), "/nonexistent-dir/x"), VESK_ERR_FILE_OPEN);
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
}

// Every block fails to reach the local file (the disk is full): the transfer
// ends with status 5 and the download says so.
TEST_F(SdkFiles, DownloadIntoAFullDiskFails) {
    const std::string dpath = device_file("big.bin", random_bytes(300000, 2));
    EXPECT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), "/dev/full"), VESK_ERR_FAILED);
    EXPECT_TRUE(vesk_client_capi_isconnect(c.get()));
    // The slot was stopped: the next download works.
    const auto local = tmp / "after";
    EXPECT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str()), 0);
    EXPECT_EQ(fs::file_size(local), 300000u);
}

// A slow device: the file takes several poll periods, and the download
// waits for all of it.
TEST_F(SdkFiles, DownloadFromASlowDevice) {
    const auto bytes = random_bytes(3 * 65536 + 10, 11);
    const std::string dpath = device_file("slow.bin", bytes);
    devsim::FileFaults f;
    f.block_delay_ms = 600;
    devsim::set_file_faults(*dev, f);
    const auto local = tmp / "slow";
    ASSERT_EQ(vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str()), 0);
    EXPECT_EQ(read_file(local), bytes);
}

// The link goes down in the middle of a download: a failure, never 0, and no
// half file where the local file should be.
TEST_F(SdkFiles, DownloadCutByLinkLoss) {
    const std::string dpath = device_file("cut.bin", random_bytes(5 * 65536, 12));
    devsim::FileFaults f;
    f.close_after_bytes = 2 * 65536;
    devsim::set_file_faults(*dev, f);
    const auto local = tmp / "cut";
    EXPECT_LT(vesk_client_capi_download_file(c.get(), dpath.c_str(), local.c_str()), 0);
    EXPECT_FALSE(fs::exists(local));
    EXPECT_FALSE(fs::exists(tmp / "cut.part"));
    EXPECT_TRUE(eventually([&] { return !vesk_client_capi_isconnect(c.get()); }));
}

TEST_F(SdkFiles, UploadWholeFiles) {
    // 66036 bytes: percent reads 100 after the first block, one block early.
    const size_t sizes[] = {1000, 65536 + 500};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        const auto bytes = random_bytes(n, uint32_t(n) + 7);
        const auto local = tmp / ("up" + std::to_string(n));
        write_file(local, bytes);
        const std::string dpath = "/sdktest/up" + std::to_string(n) + ".bin";
        ASSERT_EQ(vesk_client_capi_upload_file(c.get(), dpath.c_str(), local.c_str()), 0);
        EXPECT_EQ(read_file(stored(dpath)), bytes);
        EXPECT_FALSE(received(*dev, kCmdFileWriteStop).empty());
    }
}

TEST_F(SdkFiles, UploadRefusals) {
    // A missing local file: devlink refuses the start.
    EXPECT_LT(vesk_client_capi_upload_file(c.get(), "/sdktest/u.bin", (tmp / "missing").c_str()), 0);
    // Not logged in: refused without sending anything (not reported as done).
    Client wrong = make_client(*dev, kUser, "wrong");
    ASSERT_EQ(vesk_client_capi_connect(wrong.get()), VESK_ERR_LOGIN);
    const auto local = tmp / "u";
    write_file(local, random_bytes(100, 3));
    dev->clear_received();
    EXPECT_EQ(vesk_client_capi_upload_file(wrong.get(), "/sdktest/u.bin", local.c_str()), VESK_ERR_FAILED);
    EXPECT_TRUE(received(*dev, kCmdFileWriteStart).empty());
}

TEST_F(SdkFiles, OverlongPathsAreRefusedBeforeSending) {
    const auto local = tmp / "p";
    write_file(local, random_bytes(100, 4));
    const std::string dev127 = "/" + std::string(126, 'd'), dev128 = "/" + std::string(127, 'd');
    const std::string dev256 = "/" + std::string(255, 'd'), local256 = "/" + std::string(255, 'l');
    struct Case {
        const char *what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"download: device path of 128",
         [&] { return vesk_client_capi_download_file(c.get(), dev128.c_str(), local.c_str()); }},
        {"download: local path of 256",
         [&] { return vesk_client_capi_download_file(c.get(), dev127.c_str(), local256.c_str()); }},
        {"download: null device path", [&] { return vesk_client_capi_download_file(c.get(), nullptr, local.c_str()); }},
        {"upload: device path of 256",
         [&] { return vesk_client_capi_upload_file(c.get(), dev256.c_str(), local.c_str()); }},
        {"upload: local path of 256",
         [&] { return vesk_client_capi_upload_file(c.get(), dev127.c_str(), local256.c_str()); }},
        {"upload: null local path", [&] { return vesk_client_capi_upload_file(c.get(), dev127.c_str(), nullptr); }},
        {"upgrade: local path of 256", [&] { return vesk_client_capi_software_update(c.get(), local256.c_str()); }},
        {"upgrade: null path", [&] { return vesk_client_capi_software_update(c.get(), nullptr); }},
    };
    dev->clear_received();
    for (const Case &k : cases) EXPECT_EQ(k.call(), VESK_ERR_RANGE) << k.what;
    EXPECT_TRUE(dev->received().empty());
}

TEST_F(SdkFiles, FirmwareUpgrade) {
    const auto firmware = random_bytes(150000, 5);
    const auto local = tmp / "fw.bin";
    write_file(local, firmware);
    ASSERT_EQ(vesk_client_capi_software_update(c.get(), local.c_str()), 0);

    // Announced with its size and first 64 bytes.
    const auto prep = received(*dev, kCmdUpgradePrepare);
    ASSERT_EQ(prep.size(), 1u);
    ASSERT_EQ(prep[0].payload.size(), 68u);
    EXPECT_EQ(word_at(prep[0].payload, 0), 150000);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.begin() + 64, prep[0].payload.begin() + 4));
    // Uploaded whole as upgrade.bin, then installed from there.
    const auto up = received(*dev, kCmdUpgrade);
    ASSERT_EQ(up.size(), 1u);
    const std::string path(reinterpret_cast<const char *>(up[0].payload.data()));
    EXPECT_EQ(path.size() >= 12 ? path.substr(path.size() - 12) : path, "/upgrade.bin");
    EXPECT_EQ(read_file(stored(path)), firmware);
    EXPECT_EQ(devsim::upgrades_installed(*dev), 1);
}

TEST_F(SdkFiles, FirmwareUpgradeRefusals) {
    const auto empty = tmp / "empty.bin";
    write_file(empty, {});
    dev->clear_received();
    EXPECT_EQ(vesk_client_capi_software_update(c.get(), empty.c_str()), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_software_update(c.get(), (tmp / "missing.bin").c_str()), VESK_ERR_FAILED);
    EXPECT_TRUE(dev->received().empty());

    // The device refuses to install what arrived.
    const auto local = tmp / "fw.bin";
    write_file(local, random_bytes(5000, 6));
    dev->script_answer(kCmdUpgrade, devsim::answer_code(VESK_ERR_UPGRADE_FILE));
    EXPECT_EQ(vesk_client_capi_software_update(c.get(), local.c_str()), VESK_ERR_UPGRADE_FILE);
}

// The link goes down while the upgrade file is on its way: the upload ends
// with status 5 and no upgrade command follows.
TEST_F(SdkFiles, FirmwareUpgradeWhoseUploadFails) {
    const auto local = tmp / "fw.bin";
    write_file(local, random_bytes(4 * 65536, 7));
    std::atomic<bool> dropped{false};
    std::mutex dropper_mtx;  // the handler runs on devsim's connection thread
    std::thread dropper;
    dev->on_packet(PACKET_TYPE_FILE, [&](devsim::Session &, const devsim::Request &) {
        if (dropped.exchange(true)) return;
        std::lock_guard<std::mutex> g(dropper_mtx);
        dropper = std::thread([this] { dev->drop_connections(); });
    });
    EXPECT_LT(vesk_client_capi_software_update(c.get(), local.c_str()), 0);
    {
        std::lock_guard<std::mutex> g(dropper_mtx);
        if (dropper.joinable()) dropper.join();
    }
    EXPECT_TRUE(dropped.load());
    EXPECT_TRUE(received(*dev, kCmdUpgrade).empty());
}

TEST(SdkFileSize, LocalFiles) {
    TempDir tmp;
    write_file(tmp / "k", random_bytes(1000, 8));
    write_file(tmp / "e", {});
    EXPECT_EQ(vesk_client_capi_file_size((tmp / "k").c_str()), 1000);
    EXPECT_EQ(vesk_client_capi_file_size((tmp / "e").c_str()), 0);
    EXPECT_EQ(vesk_client_capi_file_size((tmp / "missing").c_str()), 0);
    EXPECT_EQ(vesk_client_capi_file_size(nullptr), 0);
}

}  // namespace

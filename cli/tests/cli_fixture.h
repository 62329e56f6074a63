// A stand-in device (devsim, in-process, on its own loopback address) with
// its HTTP picture server, a scratch folder, and the vesk program's
// environment for it.
#pragma once

#include <sodium.h>

#include <set>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_common.h"
#include "devsim.h"
#include "vesk_runner.h"

namespace vesk_test {

constexpr uint16_t kHttpPort = 8080;  // unprivileged: each device has its own address

struct TestDevice {
    std::unique_ptr<devsim::Device> device;
    std::unique_ptr<devsim::HttpPictureServer> http;
    std::string address;

    explicit TestDevice(devsim::Config c = {}, std::string at = "") {
        c.address = at.empty() ? devsim::free_loopback_address() : at;
        device = std::make_unique<devsim::Device>(c);
        EXPECT_EQ(device->start(), 0);
        device->set_recording(false);
        http = devsim::install_http_pictures(*device, kHttpPort);
        EXPECT_TRUE(http);
        address = c.address;
    }
    uint64_t picture_requests() const { return http->requests() + devsim::picture_reads(*device); }
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        char tmpl[] = "/tmp/vesk_cli_test.XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static std::map<std::string, std::string> login() { return {{"VESK_PASSWORD", "admin"}}; }

    std::filesystem::path dir;
};

inline std::string read_text(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string sha256_hex(const std::string &bytes) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Regular files under root, side files and manifests included, relative.
inline std::vector<std::string> files_under(const std::filesystem::path &root) {
    std::vector<std::string> out;
    std::error_code ec;
    // The tree may change while it is read (an export still renaming its side
    // files): nothing here may touch a file a second time, or throw.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (std::error_code gone; it->is_regular_file(gone))
            out.push_back(it->path().lexically_relative(root).string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vesk_test

// Shared pieces of the SDK tests: the SDK started for one test, a devsim on
// its own loopback address, client records that close and free themselves,
// small waits and file helpers.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devsim.h"
#include "vesk_client.h"

namespace sdk_harness {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr const char *kUser = "admin";
inline constexpr const char *kPassword = "pass1234";

// Command numbers as the device sees them.
enum DeviceCommand : uint32_t {
    kCmdLogin = 1,
    kCmdFileInfo = 19,
    kCmdFileReadStart = 21,
    kCmdFileWriteStart = 25,
    kCmdFileWriteStop = 27,
    kCmdDevInfo = 53,
    kCmdUpgrade = 59,
    kCmdFaceSearch = 75,
    kCmdUpgradePrepare = 700,
    kCmdPeopleCount = 902,
    kCmdModuleInfo = 914,
};

// The SDK started (and the log switched off, to standard output) for one scope.
struct Sdk {
    Sdk() {
        vesk_client_log(nullptr, false);
        EXPECT_EQ(vesk_client_init(), 0);
    }
    ~Sdk() {
        vesk_client_log(nullptr, false);
        vesk_client_uninit();
    }
};

inline std::unique_ptr<devsim::Device> start_device(std::string user = kUser, std::string password = kPassword) {
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    c.user = std::move(user);
    c.password = std::move(password);
    auto d = std::make_unique<devsim::Device>(c);
    EXPECT_EQ(d->start(), 0);
    return d;
}

struct ClientCloser {
    void operator()(vesk_client_s *c) const {
        vesk_client_capi_close(c);
        vesk_client_capi_free(c);
    }
};
using Client = std::unique_ptr<vesk_client_s, ClientCloser>;

inline void set_text(char *field, size_t size, const std::string &text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size));
}

// A fresh record aimed at the device, not yet connected.
inline Client make_client(const devsim::Device &d, const std::string &user = kUser,
                          const std::string &password = kPassword) {
    Client c(vesk_client_capi_alloc());
    if (!c) return c;
    set_text(c->address, sizeof c->address, d.address());
    set_text(c->username, sizeof c->username, user);
    set_text(c->password, sizeof c->password, password);
    return c;
}

// A record connected and logged in to the device.
inline Client connected_client(const devsim::Device &d) {
    Client c = make_client(d);
    EXPECT_EQ(vesk_client_capi_connect(c.get()), 0);
    return c;
}

// Polls cond every 10 ms up to limit.
inline bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

// Requests the device received with this command number.
inline std::vector<devsim::Request> received(const devsim::Device &d, uint32_t command) {
    std::vector<devsim::Request> out;
    for (auto &r : d.received())
        if (r.command == command && r.type == 2) out.push_back(r);
    return out;
}

inline int32_t word_at(const std::vector<uint8_t> &bytes, size_t off) {
    int32_t v = 0;
    if (off + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + off, 4);
    return v;
}

// A private directory removed at the end of the scope.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vesk_sdk_test_XXXXXX").string();
        if (char *p = ::mkdtemp(tmpl.data())) path = p;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path operator/(const std::string &name) const { return path / name; }
};

inline std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v) b = static_cast<uint8_t>(gen());
    return v;
}

inline void write_file(const fs::path &p, const std::vector<uint8_t> &bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::string read_text(const fs::path &p) {
    auto v = read_file(p);
    return std::string(v.begin(), v.end());
}

// Counts a client's disconnect notices and stream packets (its user_data).
struct Events {
    std::atomic<int> disconnects{0};
    std::atomic<int> last_disconnect_handle{0};
    std::atomic<int> packets{0};
    std::atomic<uint32_t> last_command{0};
    std::atomic<uint16_t> last_type{0};
    std::vector<uint8_t> last_payload;  // written on the receive thread before packets is raised

    static int on_disconnect(int handle, void *self) {
        auto *e = static_cast<Events *>(self);
        e->last_disconnect_handle = handle;
        ++e->disconnects;
        return 0;
    }
    static int on_data(int, PACKET_HEAD_ST head, void *payload, int size, void *self) {
        auto *e = static_cast<Events *>(self);
        e->last_type = head.type;
        e->last_command = head.command;
        const auto *p = static_cast<const uint8_t *>(payload);
        e->last_payload.assign(p, p + size);
        ++e->packets;
        return 0;
    }
    void attach(vesk_client_s *c) {
        c->data_callback = &Events::on_data;
        c->disconnect_callback = &Events::on_disconnect;
        c->user_data = this;
    }
};

// A logged-in client of a fresh device, and a private directory, for the
// file-transfer tests.
class DeviceFilesTest : public testing::Test {
protected:
    Sdk sdk;
    std::unique_ptr<devsim::Device> dev = start_device();
    Client c = connected_client(*dev);
    TempDir tmp;

    // Puts a file into the device's store; returns its device path.
    std::string device_file(const std::string &name, const std::vector<uint8_t> &bytes) {
        write_file(dev->file_root() / ("sdktest/" + name), bytes);
        return "/sdktest/" + name;
    }
};

}  // namespace sdk_harness

// Fixture of the settings and calibration tests: a devsim on its own loopback
// address, the SDK started, one client connected and logged in.  Device
// records are seeded and read back through devlink's own get and set
// functions on the client's handle, so a check never relies on the SDK's
// conversion code; the requests the device received show what was sent.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devlink.h"
#include "devsim.h"
#include "vesk_client.h"

namespace settings_test {

// Command numbers the checks look for in what the device received.
enum Command : uint32_t {
    kAiStart = 11,
    kFtpGet = 63,
    kFtpSet = 65,
    kMailGet = 67,
    kMailSet = 69,
    kTimeGet = 83,
    kTimeSet = 85,
    kNetSet = 400,
    kNetGet = 402,
    kRestore = 408,
    kIoGet = 452,
    kIoSet = 454,
    kVideoGet = 488,
    kVideoSet = 490,
    kAudioGet = 492,
    kAudioSet = 494,
    kAiConfigGet = 702,
    kAiConfigSet = 704,
    kTempGet = 720,
    kTempSet = 722,
    kPlaySound = 904,
    kCalTrigger = 906,
    kCalRestore = 908,
    kCalTerminate = 910,
    kCalState = 912,
};

template <class T>
T read_at(const std::vector<uint8_t> &bytes, size_t off) {
    T v{};
    if (off + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + off, sizeof v);
    return v;
}

class DeviceSettings : public ::testing::Test {
protected:
    void SetUp() override {
        devsim::Config cfg;
        cfg.address = devsim::free_loopback_address();
        cfg.user = "admin";
        cfg.password = "pass1234";
        device_ = std::make_unique<devsim::Device>(cfg);
        ASSERT_EQ(device_->start(), 0);
        ASSERT_EQ(vesk_client_init(), 0);
        client_ = vesk_client_capi_alloc();
        ASSERT_NE(client_, nullptr);
        std::snprintf(client_->address, sizeof client_->address, "%s", cfg.address.c_str());
        std::snprintf(client_->username, sizeof client_->username, "%s", cfg.user.c_str());
        std::snprintf(client_->password, sizeof client_->password, "%s", cfg.password.c_str());
        ASSERT_EQ(vesk_client_capi_connect(client_), 0);
        ASSERT_TRUE(vesk_client_capi_isconnect(client_));
        device_->clear_received();
    }

    void TearDown() override {
        if (client_ != nullptr) {
            vesk_client_capi_close(client_);
            vesk_client_capi_free(client_);
        }
        vesk_client_uninit();
        device_.reset();
    }

    int handle() const { return client_->handle; }
    devsim::Device &device() { return *device_; }

    // Payloads of the requests with this number, in the order received.
    std::vector<std::vector<uint8_t>> requests(uint32_t command) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &r : device_->received())
            if (r.command == command) out.push_back(r.payload);
        return out;
    }
    size_t count(uint32_t command) const { return requests(command).size(); }
    std::vector<uint8_t> last_request(uint32_t command) const {
        auto all = requests(command);
        return all.empty() ? std::vector<uint8_t>{} : all.back();
    }

    // A second client record logged in to the same device (freed by the caller
    // with vesk_client_capi_close and vesk_client_capi_free).
    vesk_client_s *connect_another() {
        vesk_client_s *c = vesk_client_capi_alloc();
        if (c == nullptr) return nullptr;
        std::memcpy(c->address, client_->address, sizeof c->address);
        std::memcpy(c->username, client_->username, sizeof c->username);
        std::memcpy(c->password, client_->password, sizeof c->password);
        EXPECT_EQ(vesk_client_capi_connect(c), 0);
        return c;
    }

    // Runs body with the SDK log on and going to a fresh file; what it wrote.
    static std::string logged(const std::function<void()> &body) {
        const std::string path = ::testing::TempDir() + "vesk_settings_" + std::to_string(::getpid()) + ".log";
        std::remove(path.c_str());
        vesk_client_log(path.c_str(), true);
        body();
        vesk_client_log(nullptr, false);
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        std::remove(path.c_str());
        return text.str();
    }

    // ---- the device's records through devlink --------------------------------
    TEMPERATURE_PARAM_ST temperature() {
        TEMPERATURE_PARAM_ST t{};
        EXPECT_EQ(client_get_temperature_param_req(handle(), 0, &t), 0);
        return t;
    }
    void put_temperature(TEMPERATURE_PARAM_ST t) {
        t.ret_code = 0;
        ASSERT_EQ(client_set_temperature_param_req(handle(), t), 0);
    }
    // A temperature record with every field distinct, in the given unit.
    static TEMPERATURE_PARAM_ST temperature_seed(uint8_t unit) {
        TEMPERATURE_PARAM_ST t{};
        const bool c = unit == 0;
        t.temp_8 = c ? 30.5f : 86.9f;
        t.alarm_threshold = c ? 37.5f : 99.5f;
        t.temp_16 = c ? 20.25f : 68.45f;
        t.value_20 = 20.0f;
        t.temp_24 = c ? 36.0f : 96.8f;
        t.calibrate_ref = c ? 35.0f : 95.0f;
        t.temp_32 = c ? 0.0f : 32.0f;
        t.temp_36 = c ? -10.0f : 14.0f;
        t.unit = unit;
        t.device_4 = 0x5A;
        for (size_t i = 0; i < sizeof t.device_65; ++i) t.device_65[i] = static_cast<uint8_t>(i + 1);
        return t;
    }

    std::unique_ptr<devsim::Device> device_;
    vesk_client_s *client_ = nullptr;
};

}  // namespace settings_test

// A logged-in handle on a devsim of its own, for the command-set tests.
#pragma once

#include <cstring>
#include <vector>

#include "harness.h"

namespace cmdtest {

using Bytes = std::vector<uint8_t>;

inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

inline Bytes words(std::initializer_list<int32_t> w) {
    Bytes b(w.size() * 4);
    size_t i = 0;
    for (int32_t v : w) std::memcpy(b.data() + 4 * i++, &v, 4);
    return b;
}

inline void put_word(Bytes &b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

template <class T>
Bytes bytes_of(const T &v, size_t n = sizeof(T)) {
    Bytes b(n);
    std::memcpy(b.data(), &v, n);
    return b;
}

template <class T>
T record_from(const Bytes &b) {
    T v{};
    std::memcpy(&v, b.data(), std::min(b.size(), sizeof v));
    return v;
}

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(harness::init(), 0);
        dev = harness::start_device(harness::device_config());
        h = harness::connect(*dev);
        ASSERT_GE(h, 0);
        ASSERT_EQ(client_auth_login_req(h, harness::login_record("admin", "pass1234")), 0);
        dev->clear_received();
    }
    void TearDown() override {
        if (h >= 0) ai_p2p_client_close(h);
        ai_p2p_client_deinit();
        dev.reset();
    }
    // Requests of type 2 the device received since the last clear.
    std::vector<devsim::Request> commands() const {
        std::vector<devsim::Request> out;
        for (auto &r : dev->received())
            if (r.type == PACKET_TYPE_COMMAND) out.push_back(r);
        return out;
    }

    std::unique_ptr<devsim::Device> dev;
    int h = -1;
};

}  // namespace cmdtest

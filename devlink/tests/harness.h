// Shared pieces of the devlink tests: the library started for one test, log
// capture, a devsim on its own loopback address, and small waits.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devlink.h"
#include "devsim.h"

namespace harness {

using namespace std::chrono_literals;

// Collects devlink's log lines for the life of the object.
class LogCapture {
public:
    LogCapture() { devlink_set_log_callback(&LogCapture::cb, this); }
    ~LogCapture() { devlink_set_log_callback(nullptr, nullptr); }
    bool contains(const std::string &s) const {
        std::lock_guard<std::mutex> g(m_);
        for (auto &l : lines_)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }

private:
    static void cb(const char *line, void *self) {
        auto *c = static_cast<LogCapture *>(self);
        std::lock_guard<std::mutex> g(c->m_);
        c->lines_.emplace_back(line);
    }
    mutable std::mutex m_;
    std::vector<std::string> lines_;
};

inline int init(int type = DS_P2P_SELF) {
    p2p_init_param p{};
    p.type = type;
    return ai_p2p_client_init(&p);
}

// devlink started with the direct transport for one scope.
struct Library {
    Library() { EXPECT_EQ(init(), 0); }
    ~Library() { ai_p2p_client_deinit(); }
};

inline devsim::Config device_config() {
    devsim::Config c;
    c.address = devsim::free_loopback_address();
    c.user = "admin";
    c.password = "pass1234";
    return c;
}

inline std::unique_ptr<devsim::Device> start_device(const devsim::Config &c) {
    auto d = std::make_unique<devsim::Device>(c);
    EXPECT_EQ(d->start(), 0);
    return d;
}

inline LOGIN_REQ_ST login_record(const std::string &user, const std::string &password) {
    LOGIN_REQ_ST r{};
    std::strncpy(r.username, user.c_str(), sizeof r.username - 1);
    std::strncpy(r.password, password.c_str(), sizeof r.password - 1);
    return r;
}

// Counts disconnect callbacks of the sessions it is given as user data.
struct Disconnects {
    std::atomic<int> count{0};
    std::atomic<int> last_handle{0};
    static int cb(int handle, void *self) {
        auto *d = static_cast<Disconnects *>(self);
        d->last_handle = handle;
        ++d->count;
        return 0;
    }
};

// Records what the data callback is given; answers with `result`.
struct DataSink {
    struct Packet {
        PACKET_HEAD_ST head;
        std::vector<uint8_t> payload;
    };
    std::atomic<int> count{0};
    std::atomic<int> result{0};
    mutable std::mutex m;
    std::vector<Packet> packets;  // guarded by m
    static int cb(int, PACKET_HEAD_ST head, void *data, int len, void *self) {
        auto *s = static_cast<DataSink *>(self);
        {
            std::lock_guard<std::mutex> g(s->m);
            const auto *p = static_cast<const uint8_t *>(data);
            s->packets.push_back({head, std::vector<uint8_t>(p, p + len)});
        }
        ++s->count;
        return s->result.load();
    }
    std::vector<Packet> snapshot() const {
        std::lock_guard<std::mutex> g(m);
        return packets;
    }
};

// The user data of both callbacks is one object, as the SDK's client record is.
struct Callbacks {
    DataSink data;
    Disconnects dis;
};

inline int connect(const devsim::Device &d, Disconnects *dis = nullptr) {
    return ai_p2p_client_connect(d.address().c_str(), nullptr, dis ? &Disconnects::cb : nullptr, dis);
}

inline int data_cb(int h, PACKET_HEAD_ST head, void *data, int len, void *self) {
    return DataSink::cb(h, head, data, len, &static_cast<Callbacks *>(self)->data);
}
inline int disconnect_cb(int h, void *self) { return Disconnects::cb(h, &static_cast<Callbacks *>(self)->dis); }

inline int connect(const devsim::Device &d, Callbacks &cbs) {
    return ai_p2p_client_connect(d.address().c_str(), &data_cb, &disconnect_cb, &cbs);
}

// Polls cond every 10 ms up to limit.
inline bool eventually(const std::function<bool()> &cond, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return cond();
}

inline double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace harness

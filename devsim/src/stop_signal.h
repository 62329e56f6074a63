// The stop request of a module's sender thread (a stream, a download): the
// sender's pauses end at it, so a stop never waits out a pause.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace devsim {

class StopSignal {
public:
    // Waits until t or the stop; true when stopped.
    bool wait_until(std::chrono::steady_clock::time_point t) {
        std::unique_lock<std::mutex> lk(m_);
        return cv_.wait_until(lk, t, [&] { return raised_; });
    }
    bool wait_for(std::chrono::milliseconds d) { return wait_until(std::chrono::steady_clock::now() + d); }
    bool raised() {
        std::lock_guard<std::mutex> g(m_);
        return raised_;
    }
    void raise() {
        {
            std::lock_guard<std::mutex> g(m_);
            raised_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex m_;  // a leaf lock
    std::condition_variable cv_;
    bool raised_ = false;  // guarded by m_
};

}  // namespace devsim

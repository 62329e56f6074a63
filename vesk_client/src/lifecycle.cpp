// A client's lifecycle: its time limits and the cancellation of its
// transfers.  The threads and locks are described in lifecycle.h.
#include "lifecycle.h"

#include <algorithm>

#include "sdk_internal.h"

namespace vesk {

TransferWatch::TransferWatch(vesk_client_s *c)
    : life_(life(c)), limit_ms_(life_.stall_limit_ms.load()), last_change_(std::chrono::steady_clock::now()) {
    std::lock_guard<std::mutex> g(life_.wait_mtx);
    gen_ = life_.cancel_gen;
}

bool TransferWatch::wait(std::chrono::milliseconds period) {
    auto until = std::chrono::steady_clock::now() + period;
    if (limit_ms_ > 0) until = std::min(until, last_change_ + std::chrono::milliseconds(limit_ms_));
    std::unique_lock<std::mutex> lk(life_.wait_mtx);
    return !life_.wait_cv.wait_until(lk, until, [&] { return life_.cancel_gen != gen_; });
}

bool TransferWatch::stalled(int64_t progress) {
    const auto now = std::chrono::steady_clock::now();
    if (progress != last_progress_) {
        last_progress_ = progress;
        last_change_ = now;
        return false;
    }
    return limit_ms_ > 0 && now - last_change_ >= std::chrono::milliseconds(limit_ms_);
}

bool TransferWatch::cancelled() {
    std::lock_guard<std::mutex> g(life_.wait_mtx);
    return life_.cancel_gen != gen_;
}

}  // namespace vesk

extern "C" {

VESK_API int vesk_client_capi_set_command_deadline(vesk_client_s *client, int ms) {
    if (!client) return -1;
    if (ms < 0) return vesk::kBadArgument;
    vesk::life(client).deadline_ms.store(ms);
    const int32_t h = vesk::client_handle(client);
    if (h >= 0) (void)devlink_set_command_deadline(h, ms);
    return 0;
}

VESK_API int vesk_client_capi_get_command_deadline(vesk_client_s *client) {
    return client ? vesk::life(client).deadline_ms.load() : -1;
}

VESK_API int vesk_client_capi_set_stall_limit(vesk_client_s *client, int ms) {
    if (!client) return -1;
    if (ms < 0) return vesk::kBadArgument;
    vesk::life(client).stall_limit_ms.store(ms);
    return 0;
}

VESK_API int vesk_client_capi_get_stall_limit(vesk_client_s *client) {
    return client ? vesk::life(client).stall_limit_ms.load() : -1;
}

VESK_API int vesk_client_capi_cancel(vesk_client_s *client) {
    if (!client) return -1;
    vesk::Lifecycle &l = vesk::life(client);
    {
        std::lock_guard<std::mutex> g(l.wait_mtx);
        ++l.cancel_gen;
    }
    l.wait_cv.notify_all();
    return 0;
}

}  // extern "C"

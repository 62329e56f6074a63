// A command answer as the receive thread stores it for a waiting request, then
// read back the way the commands do: words and fixed records copied out at any
// offset, the missing tail zero-filled, never a read past what was stored.
//
// Input: answer number (u32), record size (u16), record offset (u16), then the
// answer payload.
#include <vector>

#include "fake_device.h"
#include "session.h"

using namespace devlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 8) return 0;
    const uint32_t command = wire::get_u32(data);
    const size_t rec_size = wire::get_u16(data + 4), rec_off = wire::get_u16(data + 6);
    const uint8_t *payload = data + 8;
    const size_t len = size - 8;

    CommandScope cs(fuzzdev::live_session().handle());
    if (!cs.ok()) std::abort();
    client_info *info = cs.info();
    {
        std::lock_guard<std::mutex> g(info->answer_mtx);
        info->waiting = 1;
        info->answer_failed = false;
    }
    const int stored = client_command_process(&cs.session(), command, payload, len);
    {
        std::lock_guard<std::mutex> g(info->answer_mtx);
        const bool expect_stored = wire::is_accepted_answer(command) && len <= wire::kMaxAnswer;
        if ((stored == 0) != expect_stored) std::abort();
        if (expect_stored && (info->waiting != 0 || info->answer_len != len)) std::abort();
        info->waiting = 0;
    }
    if (stored != 0) return 0;

    // Words past the answer read as 0.
    for (size_t i = 0; i < len / 4 + 4; ++i) {
        const int32_t w = cs.word(i);
        if ((i + 1) * 4 > len && w != 0) std::abort();
    }
    // An exact-size heap record, so any overrun is caught.
    std::vector<uint8_t> rec(rec_size);
    const size_t n = cs.copy_out(rec.data(), rec.size(), rec_off);
    const size_t have = len > rec_off ? len - rec_off : 0;
    if (n != (have < rec_size ? have : rec_size)) std::abort();
    if (n && std::memcmp(rec.data(), payload + rec_off, n) != 0) std::abort();
    for (size_t i = n; i < rec.size(); ++i)
        if (rec[i] != 0) std::abort();
    return 0;
}

// LAN search answers and network-change acknowledgements as the listening
// threads receive them: each datagram checked for its size, merged into a
// search result of the library's own capacity, the result ordered, and the
// last description sent back in a network change.
//
// Input: datagrams, each a u16 length and that many bytes (a length beyond
// the input takes what is left).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lan_search.h"
#include "wire.h"

using namespace devlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    SEARCH_DEVICE_RESULT_ST r{};
    r.msg = static_cast<mbMsgT *>(std::calloc(MAX_ONCE_SERCH_DEVICE_NUM, sizeof(mbMsgT)));
    r.device = static_cast<DowseDevice *>(std::calloc(MAX_ONCE_SERCH_DEVICE_NUM, sizeof(DowseDevice)));
    if (!r.msg || !r.device) std::abort();
    const char sender[32] = "pc-console-7";
    DowseDevice last{};
    bool any = false;

    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t len = wire::get_u16(data + pos);
        pos += 2;
        if (len > size - pos) len = size - pos;
        // An exact-size copy, so a read past the datagram is caught.
        std::vector<uint8_t> dgram(data + pos, data + pos + len);
        pos += len;
        const int before = r.device_num;
        mbMsgT head;
        DowseDevice device;
        const bool answer = lan::parse_search_answer(dgram.data(), dgram.size(), &head, &device);
        if (answer != (len == LAN_SEARCH_ANSWER_SIZE)) std::abort();
        if (answer) {
            const lan::Merge m = lan::insert_recv_result(r, head, device);
            if ((m == lan::Merge::appended) != (r.device_num == before + 1)) std::abort();
            last = device;
            any = true;
        }
        const bool ack = lan::is_net_change_ack(dgram.data(), dgram.size(), sender);
        if (ack && (len < LAN_MSG_HEAD_SIZE || wire::get_u32(dgram.data() + 80) != 0)) std::abort();
    }

    if (r.device_num < 0 || r.device_num > MAX_ONCE_SERCH_DEVICE_NUM) std::abort();
    lan::sort_results(r);
    for (int i = 0; i + 1 < r.device_num; ++i)
        if (std::strncmp(lan::ordering_key(r.device[i]), lan::ordering_key(r.device[i + 1]), 64) < 0) std::abort();
    for (int i = 0; i < r.device_num; ++i)
        for (int j = i + 1; j < r.device_num; ++j)
            if (std::memcmp(&r.device[i].net[0], &r.device[j].net[0], sizeof(LAN_NET_RECORD_ST)) == 0) std::abort();

    if (any) {
        NET_CHANGE_PARAM_ST p{};
        std::memcpy(p.sender_id, sender, sizeof sender);
        std::memcpy(p.receiver_id, last.device_0, sizeof p.receiver_id);  // unterminated ids too
        std::memcpy(p.text_a, last.net[0].address, sizeof p.text_a);
        std::vector<uint8_t> msg(LAN_NET_CHANGE_SIZE);
        lan::build_net_change(last, p, LAN_REPLY_PORT, msg.data());
        if (std::memcmp(msg.data() + LAN_MSG_HEAD_SIZE + 168, &last.net[1], 336) != 0) std::abort();
    }
    client_release_search_result(&r);
    return 0;
}

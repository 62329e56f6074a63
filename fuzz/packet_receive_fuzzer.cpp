// Device bytes into a live session: header checks, size limits, the answer
// numbers, the answer store with or without a waiting request, the data
// callback and the dispatch of every packet type.
//
// Input: byte 0 chooses the set-up (bit 0: a login is waiting for its answer;
// bit 1: the data callback refuses packets whose payload starts with 0xFF);
// the rest is what the device sends.
#include <thread>

#include "fake_device.h"

namespace {

struct State {
    fuzzdev::Ended ended;
    bool refuse = false;
    unsigned sum = 0;
};

int on_data(int, PACKET_HEAD_ST, void *payload, int len, void *user) {
    auto *s = static_cast<State *>(user);
    const auto *p = static_cast<const uint8_t *>(payload);
    for (int i = 0; i < len; ++i) s->sum += p[i];  // every byte handed on must be readable
    return s->refuse && len > 0 && p[0] == 0xFF ? -1 : 0;
}

// The data callback gets the State, the disconnect callback its Ended.
int on_gone(int h, void *user) { return fuzzdev::Ended::cb(h, &static_cast<State *>(user)->ended); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    fuzzdev::Listener &l = fuzzdev::listener();
    State st;
    st.refuse = data[0] & 2;
    const int h = ai_p2p_client_connect(l.address().c_str(), on_data, on_gone, &st);
    if (h < 0) return 0;
    const int dev = l.accept_one();
    if (dev < 0) std::abort();
    std::thread requester;
    if (data[0] & 1) {
        requester = std::thread([h] {
            LOGIN_REQ_ST r{};
            std::strcpy(r.username, "admin");
            (void)client_auth_login_req(h, r);
        });
        uint8_t req[16 + sizeof(LOGIN_REQ_ST)];
        fuzzdev::read_all(dev, req, sizeof req);  // sent, so the request waits
    }
    fuzzdev::write_all(dev, data + 1, size - 1);
    ::shutdown(dev, SHUT_WR);  // end of input: the session ends at the latest here
    st.ended.wait();
    if (requester.joinable()) requester.join();
    ::close(dev);
    return 0;
}

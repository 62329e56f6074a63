// Device records through the SDK's conversions: the fake device answers the
// next request with the input's bytes, and one SDK operation, called through
// the VESKTempSDK facade as a caller would, turns the record into its own
// values (settings texts, addresses, temperatures, schedules, counters, the
// face list, the device information) or reads it back for a set.  Every
// output buffer has exactly the size the header documents, so a conversion
// that writes past one is caught; every text handed back must end within it.
//
// Input: byte 0 picks the operation; the rest is the answer payload of its
// first request (later requests of the same operation get ret_code 0, 0).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fake_device.h"
#include "sdk_internal.h"
#include "vesk_client.h"

namespace {

// A caller's buffer of exactly n bytes; after a call that succeeded it must hold a NUL.
struct Text {
    explicit Text(size_t n) : bytes(n, '\x7f') {}
    char *get() { return bytes.data(); }
    void check() const {
        if (std::memchr(bytes.data(), 0, bytes.size()) == nullptr) std::abort();
    }
    std::vector<char> bytes;
};

vesk_client_s *logged_in_client() {
    static vesk_client_s *c = [] {
        fuzzdev::LiveSession &live = fuzzdev::live_session();
        vesk_client_s *r = vesk_client_capi_alloc();
        if (!r) std::abort();
        vesk::set_client_handle(r, live.handle());
        vesk::set_client_islogin(r, true);
        return r;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    vesk_client_s *c = logged_in_client();
    // Never destroyed: its destructor would stop the library.
    static VESKClient *sdk = new VESKTempSDK;
    fuzzdev::live_session().answer_next(data + 1, size - 1);
    int i = 0, j = 0, k = 0;
    bool on = false;
    double t = 0;
    switch (data[0] % 22) {
        case 0:
            sdk->vesk_client_gettime(c, &i);
            break;
        case 1:
            sdk->vesk_client_getalarmaudiotype(c, &i);
            break;
        case 2:
            sdk->vesk_client_getalarmaudio(c, &i);
            break;
        case 3:
            sdk->vesk_client_getmask(c, &on);
            break;
        case 4:
            sdk->vesk_client_gettempunit(c, &on);
            break;
        case 5:
            sdk->vesk_client_gettempthreshold(c, &t);
            break;
        case 6:
            sdk->vesk_client_getalarm(c, &on);
            break;
        case 7: {
            Text a(16), m(16), g(16);
            if (sdk->vesk_client_getnetwork(c, a.get(), m.get(), g.get(), &on) == 0)
                for (const Text *x : {&a, &m, &g}) x->check();
            break;
        }
        case 8: {
            vesk_video_t v{};
            sdk->vesk_client_getvideo_decode(c, 0, 1, &v);
            break;
        }
        case 9: {
            Text server(64), user(32), password(32), dir(64);
            if (sdk->vesk_client_getftpserver(c, server.get(), user.get(), password.get(), dir.get(), &i) == 0)
                for (const Text *x : {&server, &user, &password, &dir}) x->check();
            break;
        }
        case 10: {
            Text t1(64), t2(64), t3(32), t4(64);
            if (sdk->vesk_client_getmaillocal(c, t1.get(), t2.get(), t3.get(), t4.get(), &i) == 0)
                for (const Text *x : {&t1, &t2, &t3, &t4}) x->check();
            break;
        }
        case 11: {
            Text u1(64), u2(64), u3(64);
            if (sdk->vesk_client_getmailurl(c, u1.get(), u2.get(), u3.get()) == 0)
                for (const Text *x : {&u1, &u2, &u3}) x->check();
            break;
        }
        case 12:
            sdk->vesk_client_getIOprobe(c, 1, &on, &i, &j);
            break;
        case 13: {
            vesk_IOprobeTime_t s{};
            sdk->vesk_client_getIOprobeTime(c, 1, &s);
            break;
        }
        case 14: {
            vesk_IOprobeLinkAct_t l{};
            sdk->vesk_client_getIOprobeLinkAct(c, 1, &l);
            break;
        }
        case 15:
            if (sdk->vesk_client_getdevice_info(c) == 0)
                for (const auto &text : c->dev_text)
                    if (std::memchr(text, 0, sizeof text) == nullptr) std::abort();
            break;
        case 16:
            sdk->vesk_client_getcapture_count(c, &i, &j, &k);
            break;
        case 17: {
            if (sdk->vesk_client_getcaptureface(c, VESK_SEARCH_NORMAL, 0, 86399, &i) == 0) {
                const auto *faces = static_cast<const CAPTURE_FACE_ST *>(c->capture_result.items);
                for (int n = 0; n < i; ++n)
                    if (strnlen(faces[n].picture1_path, sizeof faces[n].picture1_path) ==
                            sizeof faces[n].picture1_path ||
                        strnlen(faces[n].picture2_path, sizeof faces[n].picture2_path) == sizeof faces[n].picture2_path)
                        std::abort();
            }
            sdk->vesk_client_getcaptureface_release(c);
            break;
        }
        case 18:
            sdk->vesk_client_temp_calibration_get(c, &on, &t);
            break;
        case 19:
            sdk->vesk_client_temp_calibration_state(c, &i);
            break;
        // Sets that read the device's record first and write it back changed.
        case 20:
            sdk->vesk_client_settempthreshold(c, true, 37.5);
            break;
        default:
            sdk->vesk_client_setIOprobe(c, 1, true, 3, 4);
            break;
    }
    return 0;
}

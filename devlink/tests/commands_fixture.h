// A logged-in handle on a devsim of its own, for the command-set tests.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

#include "harness.h"

namespace cmdtest {

using Bytes = std::vector<uint8_t>;

// Byte i is seed + 7 * i, cut to eight bits: seed 0x21 gives 21, 28, 2F. The values repeat only
// after 256 bytes, so data copied from a wrong offset shows.
inline Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 7);
    return b;
}

// Packs the values as 4-byte words in the host's byte order, so three words make the 12-byte
// header of a list answer.
inline Bytes words(std::initializer_list<int32_t> w) {
    Bytes b(w.size() * 4);
    size_t i = 0;
    for (int32_t v : w) std::memcpy(b.data() + 4 * i++, &v, 4);
    return b;
}

// Overwrites four bytes in place and does not grow b, so at + 4 must not exceed its size.
inline void put_word(Bytes &b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Copies the raw memory of a record, so n must not be larger than T.
template <class T>
Bytes bytes_of(const T &v, size_t n = sizeof(T)) {
    Bytes b(n);
    std::memcpy(b.data(), &v, n);
    return b;
}

// Bytes that b lacks stay zero in the record, and bytes beyond its size are ignored.
template <class T>
T record_from(const Bytes &b) {
    T v{};
    std::memcpy(&v, b.data(), std::min(b.size(), sizeof v));
    return v;
}

// An answer as devlink hands it out: the last byte of every text field that
// devlink.h calls NUL-terminated is zero.  b is the answer from its first byte
// (a record), or the entries of a face list.
inline Bytes texts_ended(uint32_t command, Bytes b) {
    struct Field {
        size_t offset, width;
    };
#define TEXT(rec, f) Field{offsetof(rec, f), sizeof(rec::f)}
// For a record that wraps its settings in param: the offset of param in the answer plus that of
// the field in param.
#define TEXT_IN(rec, f) \
    Field { offsetof(rec, param) + offsetof(decltype(rec::param), f), sizeof(rec::param.f) }
    std::vector<Field> fields;
    size_t stride = 0;
    switch (command) {
        case 75:
        case 716:
            fields = {TEXT(CAPTURE_FACE_ST, picture1_path), TEXT(CAPTURE_FACE_ST, picture2_path)};
            stride = sizeof(CAPTURE_FACE_ST);
            break;
        case 53:
            fields = {TEXT(DEV_INFO_ST, device_text), TEXT(DEV_INFO_ST, device_text2)};
            break;
        case 57:
        case 700:
            fields = {TEXT(UPGRADE_PREPARE_ST, upload_dir)};
            break;
        case 914:
            fields = {TEXT(TEMP_MODULE_INFO_ST, text_28), TEXT(TEMP_MODULE_INFO_ST, text_36),
                      TEXT(TEMP_MODULE_INFO_ST, text_68)};
            break;
        case 63:
            fields = {TEXT_IN(FTP_PARAM_RESP_ST, server), TEXT_IN(FTP_PARAM_RESP_ST, user),
                      TEXT_IN(FTP_PARAM_RESP_ST, password), TEXT_IN(FTP_PARAM_RESP_ST, remote_dir)};
            break;
        case 67:
            fields = {TEXT_IN(MAIL_PARAM_RESP_ST, local4), TEXT_IN(MAIL_PARAM_RESP_ST, local1),
                      TEXT_IN(MAIL_PARAM_RESP_ST, local2), TEXT_IN(MAIL_PARAM_RESP_ST, local3),
                      TEXT_IN(MAIL_PARAM_RESP_ST, url1),   TEXT_IN(MAIL_PARAM_RESP_ST, url2),
                      TEXT_IN(MAIL_PARAM_RESP_ST, url3)};
            break;
        default:
            break;
    }
#undef TEXT
#undef TEXT_IN
    // A field that reaches past the end of b is left alone, so a shortened record is accepted.
    for (size_t at = 0; at < b.size(); at += stride) {
        for (const Field &f : fields)
            if (at + f.offset + f.width <= b.size()) b[at + f.offset + f.width - 1] = 0;
        // A stride of 0 means a single record; without the break the loop would never advance.
        if (stride == 0) break;
    }
    return b;
}

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(harness::init(), 0);
        dev = harness::start_device(harness::device_config());
        h = harness::connect(*dev);
        ASSERT_GE(h, 0);
        ASSERT_EQ(client_auth_login_req(h, harness::login_record("admin", "pass1234")), 0);
        // Drops the login from the received requests, so commands() starts empty in each test.
        dev->clear_received();
    }
    // Also runs when SetUp stopped at a failed ASSERT, hence the check on h. The handle is closed
    // while its device still exists.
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

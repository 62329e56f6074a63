// The login against devsim: the device's verdicts, the user limit, and the
// request record exactly as it goes out on the wire.
#include <cerrno>
#include <cstdlib>

#include "aes.h"
#include "harness.h"

namespace {

using namespace harness;

constexpr char kPrefix[] = "Qz8!kT3#mW";  // both sides take it from the environment

// The key prefix is a setting both sides read at start: pin it for the test.
class Login : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DEVLINK_LOGIN_KEY_PREFIX", kPrefix, 1);
        ASSERT_EQ(init(), 0);
    }
    void TearDown() override {
        ai_p2p_client_deinit();
        unsetenv("DEVLINK_LOGIN_KEY_PREFIX");
    }
};

struct Verdict {
    const char *what;
    std::string device_user, device_password, user, password;
    int expected;
};

TEST_F(Login, DeviceVerdicts) {
    const std::string twenty = "abcdefghijklmnopqrst";
    const Verdict cases[] = {
        {"right", "admin", "pass1234", "admin", "pass1234", DEVLINK_OK},
        {"wrong password", "admin", "pass1234", "admin", "pass1235", DEVLINK_ERR_LOGIN},
        {"wrong user", "admin", "pass1234", "root", "pass1234", DEVLINK_ERR_LOGIN},
        {"password prefix only", "admin", "pass1234", "admin", "pass", DEVLINK_ERR_LOGIN},
        {"empty password", "admin", "", "admin", "", DEVLINK_OK},
        {"empty password refused", "admin", "x", "admin", "", DEVLINK_ERR_LOGIN},
        {"16 characters", "admin", "0123456789abcdef", "admin", "0123456789abcdef", DEVLINK_OK},
        // Only the first 16 characters are encrypted, on both sides.
        {"20 characters", "admin", twenty, "admin", twenty, DEVLINK_OK},
        {"20 characters, same first 16", "admin", twenty, "admin", twenty.substr(0, 16) + "XXXX", DEVLINK_OK},
        {"23 characters", "admin", "abcdefghijklmnopqrstuvw", "admin", "abcdefghijklmnopqrstuvw", DEVLINK_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto cfg = device_config();
        cfg.user = c.device_user;
        cfg.password = c.device_password;
        auto dev = start_device(cfg);
        const int h = connect(*dev);
        ASSERT_GE(h, 0);
        EXPECT_EQ(client_auth_login_req(h, login_record(c.user, c.password)), c.expected);
        // A refusal leaves the session open: a second try on it works.
        EXPECT_EQ(client_auth_login_req(h, login_record(c.device_user, c.device_password)), 0);
        EXPECT_EQ(ai_p2p_client_close(h), 0);
    }
}

TEST_F(Login, UserLimitAnswersMinusTwo) {
    auto cfg = device_config();
    cfg.max_users = 2;
    auto dev = start_device(cfg);
    const LOGIN_REQ_ST ok = login_record(cfg.user, cfg.password);
    const int a = connect(*dev), b = connect(*dev), c = connect(*dev);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    EXPECT_EQ(client_auth_login_req(a, ok), 0);
    EXPECT_EQ(client_auth_login_req(b, ok), 0);
    EXPECT_EQ(client_auth_login_req(c, ok), DEVLINK_ERR_USER_LIMIT);
    EXPECT_EQ(client_auth_login_req(a, ok), 0);  // already in: not counted twice
    // One leaves, the third gets in.
    EXPECT_EQ(ai_p2p_client_close(b), 0);
    EXPECT_TRUE(eventually([&] { return dev->connections() == 2; }));
    EXPECT_EQ(client_auth_login_req(c, ok), 0);
}

TEST_F(Login, RecordOnTheWire) {
    auto cfg = device_config();
    auto dev = start_device(cfg);
    const int h = connect(*dev);
    ASSERT_GE(h, 0);
    LOGIN_REQ_ST req = login_record(cfg.user, cfg.password);
    // Bytes the library must pass through untouched.
    std::memcpy(req.username + 6, "\x01\x02\x03", 3);  // after the name's NUL
    req.key[6] = 'x';
    req.key[7] = 'y';
    std::memcpy(req.reserved, "\xde\xad\xbe\xef", 4);
    ASSERT_EQ(client_auth_login_req(h, req), 0);
    ASSERT_EQ(client_auth_login_req(h, req), 0);

    const auto got = dev->received();
    ASSERT_EQ(got.size(), 2u);
    std::vector<uint8_t> ciphers[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto &r = got[i];
        EXPECT_EQ(r.type, PACKET_TYPE_COMMAND);
        EXPECT_EQ(r.command, 1u);
        ASSERT_EQ(r.payload.size(), 60u);
        const uint8_t *p = r.payload.data();
        EXPECT_EQ(std::memcmp(p, req.username, 24), 0);
        for (int k = 40; k < 48; ++k) EXPECT_EQ(p[k], 0) << k;
        for (int k = 48; k < 53; ++k) EXPECT_TRUE(p[k] >= 'A' && p[k] <= 'Z') << k;
        EXPECT_EQ(p[53], 0);
        EXPECT_EQ(p[54], 'x');
        EXPECT_EQ(p[55], 'y');
        EXPECT_EQ(std::memcmp(p + 56, req.reserved, 4), 0);

        // The ciphertext is AES-128 of the password under prefix + letters.
        char key[16] = {};
        std::memcpy(key, kPrefix, 10);
        std::memcpy(key + 10, p + 48, 5);
        uint8_t expected[16];
        ASSERT_EQ(devlink::aes128_encrypt(cfg.password.c_str(), int(cfg.password.size()), key, 16, expected), 16);
        EXPECT_EQ(std::memcmp(p + 24, expected, 16), 0);
        ciphers[i].assign(p + 24, p + 40);
    }
    // Fresh letters every time, hence a fresh ciphertext (a repeat of all
    // five letters has odds of 1 in 26^5).
    EXPECT_NE(std::memcmp(got[0].payload.data() + 48, got[1].payload.data() + 48, 5), 0);
    EXPECT_NE(ciphers[0], ciphers[1]);
}

// Every position of the key letters takes every letter: 400 logins miss a
// given letter at a given position with odds of about 1 in 6 million.
TEST_F(Login, EveryLetterTurnsUpAtEveryPosition) {
    auto cfg = device_config();
    auto dev = start_device(cfg);
    const int h = connect(*dev);
    ASSERT_GE(h, 0);
    const LOGIN_REQ_ST req = login_record(cfg.user, cfg.password);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(client_auth_login_req(h, req), 0);
    bool seen[5][26] = {};
    for (const auto &r : dev->received())
        if (r.type == PACKET_TYPE_COMMAND && r.payload.size() == 60u)
            for (int k = 0; k < 5; ++k) {
                const int letter = r.payload[48 + size_t(k)] - 'A';
                ASSERT_TRUE(letter >= 0 && letter < 26) << k;
                seen[k][letter] = true;
            }
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 26; ++c) EXPECT_TRUE(seen[k][c]) << "position " << k << " letter " << char('A' + c);
}

TEST_F(Login, PrefixMismatchIsRefused) {
    auto cfg = device_config();
    cfg.key_prefix = "0000000000";  // the device's copy differs from the library's
    auto dev = start_device(cfg);
    const int h = connect(*dev);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, login_record(cfg.user, cfg.password)), DEVLINK_ERR_LOGIN);
}

// The device applies the library's rule to its own copy of the setting.
TEST_F(Login, DeviceRefusesAnInvalidPrefix) {
    for (const char *bad : {"short", "elevenchars", "tab\there12"}) {
        auto cfg = device_config();
        cfg.key_prefix = bad;
        devsim::Device dev(cfg);
        EXPECT_EQ(dev.start(), -EINVAL) << bad;
    }
}

TEST_F(Login, PrefixIsReadOnceAtInit) {
    auto dev = start_device(device_config());
    const int h = connect(*dev);
    ASSERT_GE(h, 0);
    LogCapture log;
    // Changing the environment later neither breaks nor changes the login.
    setenv("DEVLINK_LOGIN_KEY_PREFIX", "bad", 1);
    EXPECT_EQ(client_auth_login_req(h, login_record("admin", "pass1234")), 0);
    for (const auto &l : log.lines()) EXPECT_EQ(l.find(kPrefix), std::string::npos) << l;  // never logged
}

TEST_F(Login, SlowDripAnswerIsReadWhole) {
    auto cfg = device_config();
    cfg.fault = devsim::Fault::slow_drip;  // every byte apart, 3 ms between them
    auto dev = start_device(cfg);
    const int h = connect(*dev);
    ASSERT_GE(h, 0);
    EXPECT_EQ(client_auth_login_req(h, login_record(cfg.user, cfg.password)), 0);
    EXPECT_EQ(client_auth_login_req(h, login_record(cfg.user, "nope")), DEVLINK_ERR_LOGIN);
}

TEST_F(Login, UnknownHandle) {
    for (int h : {-1, 0, 1000, 2000999, 2001000, 3001000})
        EXPECT_EQ(client_auth_login_req(h, LOGIN_REQ_ST{}), DEVLINK_ERR_FAILED) << h;
}

}  // namespace

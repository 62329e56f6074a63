// Alarm audio, mask detection, network, time, FTP and mail servers, alarm
// inputs, video encoder and the odd calls, against devsim: what each call
// sends and what the device's record holds afterwards.
#include "settings_fixture.h"

namespace settings_test {
namespace {

// Reads at most `field` bytes, because a text that fills its field has no terminator to stop at. A
// text shorter than its field ends at its first zero byte, so leftovers behind it are not
// compared.
std::string text_at(const void *record, size_t off, size_t field) {
    const char *p = static_cast<const char *>(record) + off;
    return std::string(p, strnlen(p, field));
}

// ---- alarm audio ------------------------------------------------------------------

using SettingsAudio = DeviceSettings;

// The client turns percent into a 0 to 255 byte with integer division, and both directions round
// down. 50 goes out as 50 * 255 / 100 = 127 and reads back as 127 * 100 / 255 = 49; 1 goes out as
// 2 and reads back as 0. Only the ends of the range, 0 and 100, are sure to survive, so a caller
// must not expect to read the exact percent it set.
TEST_F(SettingsAudio, VolumePercentIsScaledOnTheWayOutAndBack) {
    AUDIOENC_PARAM_ST seed{};
    seed.sample_rate = 8000;
    seed.volume = 10;
    seed.device_4[0] = 0x11;
    seed.device_17[2] = 0x22;
    // Seeds the device through the raw devlink call, not the client call under test. The odd
    // values in the device bytes can then reach the later set request only if the setter reads the
    // record first and sends it back.
    ASSERT_EQ(client_set_audioenc_param_req(handle(), seed), DEVLINK_OK);

    struct Case {
        int percent, sent, reads;
    };
    for (const Case c : {Case{50, 127, 49}, Case{100, 255, 100}, Case{0, 0, 0}, Case{1, 2, 0}}) {
        SCOPED_TRACE(c.percent);
        ASSERT_EQ(vesk_client_capi_setalarmaudio(client_, c.percent), VESK_OK);
        const auto sent = last_request(kAudioSet);
        ASSERT_EQ(sent.size(), sizeof(AUDIOENC_PARAM_ST));
        // The record's first word carries the selector in a request, here 0. The 32000 and the 1
        // checked next were not seeded, so they must come from the setter itself and not from the
        // device's record.
        EXPECT_EQ(read_at<int32_t>(sent, 0), 0);
        EXPECT_EQ(read_at<int32_t>(sent, 8), 32000);
        EXPECT_EQ(read_at<uint8_t>(sent, 12), 1);
        EXPECT_EQ(read_at<uint8_t>(sent, 16), c.sent);
        EXPECT_EQ(read_at<uint8_t>(sent, 4), 0x11) << "device bytes travel back";
        EXPECT_EQ(read_at<uint8_t>(sent, 19), 0x22);

        AUDIOENC_PARAM_ST back{};
        ASSERT_EQ(client_get_audioenc_param_req(handle(), 0, &back), DEVLINK_OK);
        EXPECT_EQ(back.volume, c.sent);
        // No volume reads as -1, so a getter that returned VESK_OK without filling its output
        // would fail the check below, even in the case that expects 0.
        int percent = -1;
        ASSERT_EQ(vesk_client_capi_getalarmaudio(client_, &percent), VESK_OK);
        EXPECT_EQ(percent, c.reads);
    }
    // Empties the request log so that the count below covers just the two out-of-range calls. A
    // count of zero means the range is checked before the setter even asks the device for its
    // record.
    device().clear_received();
    EXPECT_EQ(vesk_client_capi_setalarmaudio(client_, 101), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_setalarmaudio(client_, -1), VESK_ERR_RANGE);
    EXPECT_EQ(device().received().size(), 0u);
}

// The getter answers from what this client last set with success, and never asks the device. That
// gives three rules: it is an error before the first set, a failed set leaves the old value, and a
// second client sees nothing of the first one's choice.
TEST_F(SettingsAudio, AlarmSoundTypeIsRememberedWithoutPlayingASound) {
    // 77 is no valid type, so finding it again after a failed call proves that the getter left its
    // output alone.
    int type = 77;
    EXPECT_EQ(vesk_client_capi_getalarmaudiotype(client_, &type), VESK_ERR_NOT_SUPPORTED)
        << "nothing set through this client yet";
    EXPECT_EQ(type, 77);
    EXPECT_EQ(count(kPlaySound), 0u);

    ASSERT_EQ(vesk_client_capi_setalarmaudiotype(client_, 1), VESK_OK);
    ASSERT_EQ(count(kPlaySound), 1u);
    EXPECT_EQ(read_at<int32_t>(last_request(kPlaySound), 0), 3) << "types 0, 1, 2 select sounds 2, 3, 4";
    ASSERT_EQ(vesk_client_capi_getalarmaudiotype(client_, &type), VESK_OK);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(count(kPlaySound), 1u) << "the getter never makes the device play";

    EXPECT_EQ(vesk_client_capi_setalarmaudiotype(client_, 3), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_setalarmaudiotype(client_, -1), VESK_ERR_RANGE);
    // Type 2 is in range, so the request does go out and the refusal comes from the device. The
    // type may therefore be stored only after the device has accepted the sound, not before
    // sending.
    device().script_answer(kPlaySound, devsim::answer_code(DEVLINK_ERR_NOT_SUPPORTED));
    EXPECT_EQ(vesk_client_capi_setalarmaudiotype(client_, 2), VESK_ERR_NOT_SUPPORTED);
    ASSERT_EQ(vesk_client_capi_getalarmaudiotype(client_, &type), VESK_OK);
    EXPECT_EQ(type, 1) << "a refused or out-of-range type is not remembered";

    // This client is logged in as well, so its refusal means that its own record holds no type
    // yet; a login failure would give VESK_ERR_FAILED instead.
    vesk_client_s *other = connect_another();
    ASSERT_NE(other, nullptr);
    type = 77;
    EXPECT_EQ(vesk_client_capi_getalarmaudiotype(other, &type), VESK_ERR_NOT_SUPPORTED) << "kept per client record";
    EXPECT_EQ(type, 77);
    vesk_client_capi_close(other);
    vesk_client_capi_free(other);
}

// Clip numbers 0 to 2 go out unchanged in the same request that alarm sound types use with 2
// added. Clip 2 and alarm type 0 therefore put the same number on the wire.
TEST_F(SettingsAudio, PlayClipSendsTheClipNumber) {
    for (int n = 0; n <= 2; ++n) {
        ASSERT_EQ(vesk_client_capi_audio_play_req(client_, n), VESK_OK);
        EXPECT_EQ(read_at<int32_t>(last_request(kPlaySound), 0), n);
    }
    device().clear_received();
    EXPECT_EQ(vesk_client_capi_audio_play_req(client_, 3), VESK_ERR_RANGE);
    EXPECT_EQ(count(kPlaySound), 0u);
    device().script_answer(kPlaySound, devsim::answer_code(DEVLINK_ERR_FILE_OPEN));
    EXPECT_EQ(vesk_client_capi_audio_play_req(client_, 0), VESK_ERR_FILE_OPEN);
}

// ---- mask detection ----------------------------------------------------------------

using SettingsMask = DeviceSettings;

// The mask state takes two fields: the switch counts only while mask_valid is 1. The setter writes
// both, so switching off leaves a valid marker with the switch at 0, and the device's other bytes
// must come through each set unchanged.
TEST_F(SettingsMask, SwitchAndValidityMarker) {
    AI_CONFIG_ST seed{};
    seed.mask_valid = 0;
    seed.mask_switch = 1;
    seed.device_0[0] = 0x42;
    seed.device_840[100] = 0x43;
    ASSERT_EQ(client_set_ai_config_req(handle(), seed), DEVLINK_OK);
    // Starts as true so that the expected false has to be written by the getter.
    bool on = true;
    ASSERT_EQ(vesk_client_capi_getmask(client_, &on), VESK_OK);
    EXPECT_FALSE(on) << "the switch means nothing while the marker is not 1";
    const auto get = last_request(kAiConfigGet);
    EXPECT_EQ(read_at<int32_t>(get, 0), 0);
    EXPECT_EQ(read_at<int32_t>(get, 4), 1);

    // On comes before off because the seed already has the switch at 1 with the marker at 0. The
    // first pass proves the marker is set, the second that the switch is really cleared while the
    // marker stays at 1.
    for (bool want : {true, false}) {
        ASSERT_EQ(vesk_client_capi_setmask(client_, want), VESK_OK);
        AI_CONFIG_RESP_ST back{};
        ASSERT_EQ(client_get_ai_config_req(handle(), 0, 1, &back), DEVLINK_OK);
        EXPECT_EQ(back.param.mask_valid, 1);
        EXPECT_EQ(back.param.mask_switch, want ? 1 : 0);
        EXPECT_EQ(back.param.device_0[0], 0x42);
        EXPECT_EQ(back.param.device_840[100], 0x43);
        EXPECT_EQ(last_request(kAiConfigSet).size(), sizeof(AI_CONFIG_ST)) << "shape 2: body only";
        ASSERT_EQ(vesk_client_capi_getmask(client_, &on), VESK_OK);
        EXPECT_EQ(on, want);
    }
}

// ---- network --------------------------------------------------------------------------

using SettingsNetwork = DeviceSettings;

// Bytes of the network record the device takes back from a set; the rest go out as zero.
bool carried_over(size_t i) {
    // The ranges are half-open and add up to 36 + 6 + 20 + 12 = 74 bytes of the 216-byte record.
    // The first one also covers the address words at 8 to 19, which a set overwrites, and the DHCP
    // switch at byte 26. kNet below lists the same ranges, so the two must change together.
    const std::pair<size_t, size_t> ranges[] = {{0, 36}, {76, 82}, {84, 104}, {176, 188}};
    for (auto [from, to] : ranges)
        if (i >= from && i < to) return true;
    return false;
}

// Fills the record with a pattern in which neighbouring bytes differ: byte 0 is 1, byte 1 is 8,
// byte 2 is 15. As 7 is odd, values repeat only after 256 bytes, so a byte copied from the wrong
// place in this record shows up. The named fields are set last because the pattern would overwrite
// them.
NETWORK_PARAM_ST network_pattern() {
    NETWORK_PARAM_ST n{};
    auto *b = reinterpret_cast<uint8_t *>(&n);
    for (size_t i = 0; i < sizeof n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    // Addresses are held with the first part in the high byte: 0xC0, 0xA8, 0x01, 0x0A are 192,
    // 168, 1 and 10.
    n.ip = 0xC0A8010A;
    n.netmask = 0xFFFFFF00;
    n.gateway = 0xC0A80101;
    n.dhcp = 0;
    return n;
}

TEST_F(SettingsNetwork, GetFormatsDottedTexts) {
    NETWORK_PARAM_ST seed = network_pattern();
    ASSERT_EQ(client_set_network_req(handle(), seed), DEVLINK_OK);
    char address[16] = "x", netmask[16] = "x", gateway[16] = "x";
    bool dhcp = true;
    ASSERT_EQ(vesk_client_capi_getnetwork(client_, address, netmask, gateway, &dhcp), VESK_OK);
    EXPECT_STREQ(address, "192.168.1.10");
    EXPECT_STREQ(netmask, "255.255.255.0");
    EXPECT_STREQ(gateway, "192.168.1.1");
    EXPECT_FALSE(dhcp);
    seed.ip = 0xFFFFFFFF;
    seed.dhcp = 1;
    ASSERT_EQ(client_set_network_req(handle(), seed), DEVLINK_OK);
    // Outputs passed as null are skipped and do not fail the call, so a caller may ask for just
    // the parts it needs.
    ASSERT_EQ(vesk_client_capi_getnetwork(client_, address, nullptr, nullptr, &dhcp), VESK_OK);
    EXPECT_STREQ(address, "255.255.255.255");
    EXPECT_TRUE(dhcp);
}

// The setter builds the record afresh: it copies the selected ranges from the device's answer,
// writes the three addresses and leaves the rest zero. The pattern in the seed makes a byte that
// is wrongly kept or wrongly dropped visible at its index.
TEST_F(SettingsNetwork, SetCarriesOverTheDevicesSelectionAndZeroesTheRest) {
    const NETWORK_PARAM_ST seed = network_pattern();
    ASSERT_EQ(client_set_network_req(handle(), seed), DEVLINK_OK);
    device().clear_received();
    ASSERT_EQ(vesk_client_capi_setnetwork(client_, "10.1.2.3", "255.255.0.0", "10.1.0.1"), VESK_OK);

    const auto sent = last_request(kNetSet);
    ASSERT_EQ(sent.size(), sizeof(NETWORK_PARAM_ST));
    const auto *was = reinterpret_cast<const uint8_t *>(&seed);
    for (size_t i = 0; i < sent.size(); ++i) {
        // Bytes 8 to 19 hold the address, netmask and gateway, which this call replaces; they are
        // compared by value after the loop.
        if (i >= 8 && i < 20) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i], carried_over(i) ? was[i] : 0);
    }
    EXPECT_EQ(read_at<uint32_t>(sent, 8), 0x0A010203u);
    EXPECT_EQ(read_at<uint32_t>(sent, 12), 0xFFFF0000u);
    EXPECT_EQ(read_at<uint32_t>(sent, 16), 0x0A010001u);
    EXPECT_EQ(sent[26], 0) << "a normal address keeps the device's DHCP switch";

    // Reads the record back raw to show that the device stored just what was sent. The bytes the
    // setter left at zero are therefore now zero on the device too.
    NETWORK_PARAM_RESP_ST back{};
    ASSERT_EQ(client_get_network_req(handle(), 0, &back), DEVLINK_OK);
    EXPECT_EQ(std::memcmp(&back.param, sent.data(), sent.size()), 0);
}

TEST_F(SettingsNetwork, AddressZeroSwitchesDhcpOnAndAnyOtherKeepsTheSwitch) {
    ASSERT_EQ(client_set_network_req(handle(), network_pattern()), DEVLINK_OK);
    ASSERT_EQ(vesk_client_capi_setnetwork(client_, "0.0.0.0", "255.255.255.0", "192.168.1.1"), VESK_OK);
    NETWORK_PARAM_RESP_ST back{};
    ASSERT_EQ(client_get_network_req(handle(), 0, &back), DEVLINK_OK);
    EXPECT_EQ(back.param.dhcp, 1);
    EXPECT_EQ(back.param.ip, 0u);
    bool dhcp = false;
    ASSERT_EQ(vesk_client_capi_getnetwork(client_, nullptr, nullptr, nullptr, &dhcp), VESK_OK);
    EXPECT_TRUE(dhcp);

    // Any other address leaves the switch as the device has it, on as well as off.
    ASSERT_EQ(vesk_client_capi_setnetwork(client_, "10.0.0.2", "255.255.255.0", "10.0.0.1"), VESK_OK);
    ASSERT_EQ(client_get_network_req(handle(), 0, &back), DEVLINK_OK);
    EXPECT_EQ(back.param.dhcp, 1);
    EXPECT_EQ(back.param.ip, 0x0A000002u);
}

// Each bad text is tried in all three positions with good texts in the other two. As nothing at
// all is received, all three must be parsed before the first request, the get included. Parts
// above 255, a wrong number of parts and blanks at either end are all refused.
TEST_F(SettingsNetwork, TextThatIsNotAnAddressIsRefusedBeforeSending) {
    ASSERT_EQ(client_set_network_req(handle(), network_pattern()), DEVLINK_OK);
    const char *bad[] = {"300.1.1.1", "1.2.3", "1.2.3.4.5", "abc", "", " 1.2.3.4", "1.2.3.4 ", "255.255.255.256"};
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        device().clear_received();
        EXPECT_EQ(vesk_client_capi_setnetwork(client_, b, "255.255.255.0", "10.0.0.1"), VESK_ERR_RANGE);
        EXPECT_EQ(vesk_client_capi_setnetwork(client_, "10.0.0.2", b, "10.0.0.1"), VESK_ERR_RANGE);
        EXPECT_EQ(vesk_client_capi_setnetwork(client_, "10.0.0.2", "255.255.255.0", b), VESK_ERR_RANGE);
        EXPECT_EQ(device().received().size(), 0u);
    }
    EXPECT_EQ(vesk_client_capi_setnetwork(client_, nullptr, "255.255.255.0", "10.0.0.1"), VESK_ERR_RANGE);
    NETWORK_PARAM_RESP_ST back{};
    ASSERT_EQ(client_get_network_req(handle(), 0, &back), DEVLINK_OK);
    EXPECT_EQ(back.param.ip, 0xC0A8010Au) << "the device keeps its address";
}

// ---- time -------------------------------------------------------------------------------

using SettingsTime = DeviceSettings;

// The set request is a mode word of 1, then the time, then zeros to the end of the record. The
// read side is checked twice, first through the raw devlink call and then through the client, so a
// failure shows which of the two is at fault.
TEST_F(SettingsTime, SetSendsModeAndTimeAndGetReadsTheDeviceClock) {
    const int32_t t = 1700000000;
    ASSERT_EQ(vesk_client_capi_settime(client_, t), VESK_OK);
    const auto sent = last_request(kTimeSet);
    ASSERT_EQ(sent.size(), sizeof(TIME_SET_ST));
    EXPECT_EQ(read_at<int32_t>(sent, 0), 1);
    EXPECT_EQ(read_at<int32_t>(sent, 4), t);
    for (size_t i = 8; i < sent.size(); ++i) EXPECT_EQ(sent[i], 0) << i;

    // The device's clock runs on from the value set; allow for a loaded machine.
    TIME_GET_ST raw{};
    ASSERT_EQ(client_get_time_req(handle(), 0, &raw), DEVLINK_OK);
    // The clock is the first four bytes of the raw answer. They are copied out with memcpy because
    // a byte buffer need not be aligned for an int32_t.
    int32_t device_clock;
    std::memcpy(&device_clock, raw.data, sizeof device_clock);
    EXPECT_GE(device_clock, t);
    EXPECT_LE(device_clock, t + 30);

    int got = 0;
    ASSERT_EQ(vesk_client_capi_gettime(client_, &got), VESK_OK);
    EXPECT_GE(got, t);
    EXPECT_LE(got, t + 30);
    // A null output is accepted here: the call still returns VESK_OK, unlike the schedule and
    // video getters, which answer null with VESK_ERR_RANGE.
    EXPECT_EQ(vesk_client_capi_gettime(client_, nullptr), VESK_OK);
}

// ---- FTP and mail ---------------------------------------------------------------------------

using SettingsServers = DeviceSettings;

// Every part of this record is non-zero, including both switches and the device bytes at 194 and
// 204. The tests can then tell a field that was kept from one that was sent as zero.
FTP_PARAM_ST ftp_seed() {
    FTP_PARAM_ST f{};
    std::snprintf(f.server, sizeof f.server, "old.example");
    std::snprintf(f.user, sizeof f.user, "u0");
    std::snprintf(f.password, sizeof f.password, "p0");
    std::snprintf(f.remote_dir, sizeof f.remote_dir, "/d0");
    f.port = 21;
    f.device_194[0] = 0xAB;
    f.switch1 = 1;
    f.switch2 = 1;
    f.device_204 = 0x55;
    return f;
}

// A null server has two effects: the device's server text is kept, and both switches go out as 0.
// So a call meant to change only the user name also turns off switches that were on. The other
// null texts simply keep what the device has.
TEST_F(SettingsServers, FtpWithoutAServerSendsTheSwitchesOff) {
    ASSERT_EQ(client_set_ftp_params_req(handle(), ftp_seed()), DEVLINK_OK);
    ASSERT_EQ(vesk_client_capi_setftpserver(client_, nullptr, "user1", nullptr, nullptr, 0), VESK_OK);
    const auto sent = last_request(kFtpSet);
    ASSERT_EQ(sent.size(), sizeof(FTP_PARAM_ST));
    EXPECT_EQ(text_at(sent.data(), 0, 64), "old.example");
    EXPECT_EQ(text_at(sent.data(), 64, 32), "user1");
    EXPECT_EQ(text_at(sent.data(), 96, 32), "p0");
    EXPECT_EQ(text_at(sent.data(), 128, 64), "/d0");
    EXPECT_EQ(read_at<uint16_t>(sent, 192), 21) << "port 0 keeps the device's";
    // Runs from byte 194 to the end, so it takes in the two switches as well as the seeded 0xAB at
    // 194 and 0x55 at 204.
    for (size_t i = 194; i < sent.size(); ++i) EXPECT_EQ(sent[i], 0) << i;
}

// Naming a server sets both switches to 1. The 100-character name is cut to 63 characters, which
// leaves room for the terminator in the 64-byte field, and the call still returns VESK_OK, so a
// caller is not told about the cut.
TEST_F(SettingsServers, FtpWithAServerSwitchesUploadOn) {
    ASSERT_EQ(client_set_ftp_params_req(handle(), ftp_seed()), DEVLINK_OK);
    const std::string long_server(100, 's');
    ASSERT_EQ(vesk_client_capi_setftpserver(client_, long_server.c_str(), nullptr, "pw", "/up", 2121), VESK_OK);
    FTP_PARAM_RESP_ST back{};
    ASSERT_EQ(client_get_ftp_params_req(handle(), 0, &back), DEVLINK_OK);
    EXPECT_EQ(std::string(back.param.server, strnlen(back.param.server, 64)), std::string(63, 's'));
    EXPECT_EQ(back.param.switch1, 1);
    EXPECT_EQ(back.param.switch2, 1);
    EXPECT_EQ(back.param.port, 2121);
    EXPECT_EQ(back.param.device_204, 0) << "bytes from 194 on are not carried over";

    // The getter takes no buffer sizes, so each buffer must be as large as the record's own field:
    // 64, 32, 32 and 64 bytes.
    char server[64], user[32], password[32], dir[64];
    int port = 0;
    ASSERT_EQ(vesk_client_capi_getftpserver(client_, server, user, password, dir, &port), VESK_OK);
    EXPECT_EQ(std::string(server), std::string(63, 's'));
    EXPECT_STREQ(user, "u0");
    EXPECT_STREQ(password, "pw");
    EXPECT_STREQ(dir, "/up");
    EXPECT_EQ(port, 2121);
}

// The order of the arguments is not the order of the fields. The four local texts go to offsets
// 64, 128, 192 and 0, and the three address texts to 224, 288 and 352. The third local text has
// only 32 bytes, the others 64, so the check reads the raw record by offset.
TEST_F(SettingsServers, MailFieldsSitAtTheirPositions) {
    MAIL_PARAM_ST seed{};
    std::snprintf(seed.url3, sizeof seed.url3, "c@x");
    seed.device_416[0] = 0x77;
    seed.port = 25;
    ASSERT_EQ(client_set_mail_params_req(handle(), seed), DEVLINK_OK);

    const std::string long3(40, 'z');
    ASSERT_EQ(vesk_client_capi_setmaillocal(client_, "one", "two", long3.c_str(), "four", 587), VESK_OK);
    // This second setter writes the same record as the first. It has to read the record again
    // before sending, or the texts and the port set one line earlier would be lost.
    ASSERT_EQ(vesk_client_capi_setmailurl(client_, "a@x", "b@x", nullptr), VESK_OK);
    EXPECT_EQ(last_request(kMailSet).size(), sizeof(MAIL_PARAM_ST));

    MAIL_PARAM_RESP_ST back{};
    ASSERT_EQ(client_get_mail_params_req(handle(), 0, &back), DEVLINK_OK);
    const void *b = &back.param;
    EXPECT_EQ(text_at(b, 64, 64), "one");
    EXPECT_EQ(text_at(b, 128, 64), "two");
    EXPECT_EQ(text_at(b, 192, 32), std::string(31, 'z')) << "cut to its 32-byte field";
    EXPECT_EQ(text_at(b, 0, 64), "four");
    EXPECT_EQ(text_at(b, 224, 64), "a@x");
    EXPECT_EQ(text_at(b, 288, 64), "b@x");
    EXPECT_EQ(text_at(b, 352, 64), "c@x") << "a null text keeps the device's";
    EXPECT_EQ(back.param.port, 587);
    EXPECT_EQ(back.param.device_416[0], 0x77);

    char t1[64], t2[64], t3[32], t4[64], u1[64], u2[64], u3[64];
    int port = 0;
    ASSERT_EQ(vesk_client_capi_getmaillocal(client_, t1, t2, t3, t4, &port), VESK_OK);
    EXPECT_STREQ(t1, "one");
    EXPECT_STREQ(t2, "two");
    EXPECT_EQ(std::string(t3), std::string(31, 'z'));
    EXPECT_STREQ(t4, "four");
    EXPECT_EQ(port, 587);
    ASSERT_EQ(vesk_client_capi_getmailurl(client_, u1, u2, u3), VESK_OK);
    EXPECT_STREQ(u1, "a@x");
    EXPECT_STREQ(u2, "b@x");
    EXPECT_STREQ(u3, "c@x");

    // Leaving out everything is still a valid call: null texts and port 0 all mean "keep", so the
    // record comes back with the earlier values.
    ASSERT_EQ(vesk_client_capi_setmaillocal(client_, nullptr, nullptr, nullptr, nullptr, 0), VESK_OK);
    ASSERT_EQ(client_get_mail_params_req(handle(), 0, &back), DEVLINK_OK);
    EXPECT_EQ(back.param.port, 587) << "port 0 keeps the device's";
    EXPECT_EQ(text_at(&back.param, 64, 64), "one");
}

// ---- alarm input (IO probe) ---------------------------------------------------------------

constexpr int kChannel = 1;

// A schedule word holds a 24-bit value above an 8-bit enabled flag: word(1, 1) is 0x101. Bits of
// the value above the 24th are shifted out, so 0x1FFFFFF is stored as 0xFFFFFF.
uint32_t word(uint32_t value, uint8_t flag) { return (value << 8) | flag; }

// The schedule is indexed by period, then day, then 0 for the start or 1 for the end. The seed
// mixes enabled and disabled periods, a period that is not the first of its day and one flagged
// day, so that the getter and the setter each meet these cases.
IOALARM_PARAM_ST io_seed() {
    IOALARM_PARAM_ST r{};
    // In a set request this first word is the channel selector, not a result code.
    r.ret_code = kChannel;
    r.device_4[0] = 0x31;
    r.device_356[7] = 0x32;
    // Enabled periods: day 0 periods 0 and 1, day 3 period 0, day 5 period 2
    // (its day flag set), day 7 period 0.  Day 6 period 1 holds a value but is disabled.
    r.schedule[0][0][0] = word(1, 1);
    r.schedule[0][0][1] = word(2, 1);
    r.schedule[1][0][0] = word(3, 1);
    r.schedule[1][0][1] = word(4, 1);
    // Start and end are both 9 here. An enabled period of no length still counts as a period,
    // which the getter test relies on.
    r.schedule[0][3][0] = word(9, 1);
    r.schedule[0][3][1] = word(9, 1);
    r.schedule[2][5][0] = word(50, 1);
    r.schedule[2][5][1] = word(60, 1);
    r.day_flag[5] = 1;
    r.schedule[0][7][0] = word(7, 1);
    r.schedule[0][7][1] = word(8, 1);
    r.schedule[1][6][0] = word(77, 0);
    r.schedule[1][6][1] = word(78, 0);
    return r;
}

class SettingsIoProbe : public DeviceSettings {
protected:
    // The base SetUp must run first, because the seeding needs the handle. The log is cleared
    // afterwards so that tests can count requests from zero without seeing the seed's own.
    void SetUp() override {
        DeviceSettings::SetUp();
        ASSERT_EQ(client_set_IOalarm_param_req(handle(), io_seed()), DEVLINK_OK);
        device().clear_received();
    }
    // Reads the channel's record through the raw devlink call, so checks do not depend on the
    // client's own getters. The call itself adds a get to the request log, so look at
    // last_request(kIoGet) before using it. EXPECT is used because gtest's ASSERT macros need a
    // function that returns void.
    IOALARM_PARAM_ST record() {
        IOALARM_PARAM_ST r{};
        EXPECT_EQ(client_get_IOalarm_param_req(handle(), kChannel, &r), DEVLINK_OK);
        return r;
    }
};

TEST_F(SettingsIoProbe, EnableAndValuesAAndB) {
    // 300 does not fit the one-byte field and is not refused: the low byte is stored, 300 & 0xFF =
    // 44.
    ASSERT_EQ(vesk_client_capi_setIOprobe(client_, kChannel, true, 5, 300), VESK_OK);
    const auto sent = last_request(kIoSet);
    ASSERT_EQ(sent.size(), sizeof(IOALARM_PARAM_ST));
    EXPECT_EQ(read_at<int32_t>(sent, 0), kChannel) << "the set carries the channel as selector";
    EXPECT_EQ(read_at<int32_t>(last_request(kIoGet), 0), kChannel);

    const IOALARM_PARAM_ST back = record();
    EXPECT_EQ(back.probe_switch, 1);
    EXPECT_EQ(back.value_a, 5);
    EXPECT_EQ(back.value_b, 300 & 0xFF);
    EXPECT_EQ(back.device_4[0], 0x31);
    EXPECT_EQ(back.device_356[7], 0x32);

    bool enable = false;
    int a = -1, b = -1;
    ASSERT_EQ(vesk_client_capi_getIOprobe(client_, kChannel, &enable, &a, &b), VESK_OK);
    EXPECT_TRUE(enable);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 300 & 0xFF);
    // Zero is written here as a value. It does not mean "keep the device's", as a port of 0 does
    // in the FTP and mail setters.
    ASSERT_EQ(vesk_client_capi_setIOprobe(client_, kChannel, false, 0, 9), VESK_OK);
    ASSERT_EQ(vesk_client_capi_getIOprobe(client_, kChannel, &enable, &a, &b), VESK_OK);
    EXPECT_FALSE(enable);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 9);
}

// `count` is the number of enabled periods, but each time stays at its own period index. Day 5 has
// count 1 while its enabled period is number 2, so looping from 0 to count would miss it. That
// day's flag also hides the stored 50 and 60, which read as 0.
TEST_F(SettingsIoProbe, GetReportsEnabledPeriodsAndFlaggedDaysAsZero) {
    vesk_IOprobeTime_t s{};
    ASSERT_EQ(vesk_client_capi_getIOprobeTime(client_, kChannel, &s), VESK_OK);
    EXPECT_EQ(s.day[0].count, 2);
    EXPECT_EQ(s.day[0].start[0], 1);
    EXPECT_EQ(s.day[0].end[0], 2);
    EXPECT_EQ(s.day[0].start[1], 3);
    EXPECT_EQ(s.day[0].end[1], 4);
    EXPECT_EQ(s.day[3].count, 1);
    EXPECT_EQ(s.day[5].count, 1) << "a flagged day still counts its period";
    EXPECT_EQ(s.day[5].start[2], 0);
    EXPECT_EQ(s.day[5].end[2], 0);
    EXPECT_EQ(s.day[6].count, 0) << "disabled periods are not reported";
    EXPECT_EQ(s.day[6].start[1], 0);
    EXPECT_EQ(s.day[7].count, 1);
    EXPECT_EQ(s.day[7].start[0], 7);
}

// The setter writes the times of the first `count` periods of each day and leaves the enabled byte
// of each word as the device has it. It can set a day flag but not clear one. So it cannot enable
// a period: values written to a disabled one are stored, yet the getter still does not report
// them.
TEST_F(SettingsIoProbe, ScheduleRoundTripKeepsEnabledFlagsAndSetsDayFlags) {
    vesk_IOprobeTime_t s{};
    s.day[0].count = 2;
    s.day[0].start[0] = 100;
    s.day[0].end[0] = 200;
    s.day[0].start[1] = 300;
    s.day[0].end[1] = 400;
    s.day[3].count = 1;  // 0 to 0: the day is flagged
    s.day[7].count = 1;
    s.day[7].start[0] = 0x1FFFFFF;  // only 24 bits fit
    s.day[7].end[0] = 5;
    s.day[6].count = 2;  // period 1 of day 6 stays disabled on the device
    s.day[6].start[0] = 11;
    s.day[6].end[0] = 12;
    s.day[6].start[1] = 13;
    s.day[6].end[1] = 14;
    ASSERT_EQ(vesk_client_capi_setIOprobeTime(client_, kChannel, &s), VESK_OK);

    // The raw record is checked before the getter is used, because the getter hides the values of
    // disabled periods and flagged days.
    const IOALARM_PARAM_ST back = record();
    EXPECT_EQ(back.schedule[0][0][0], word(100, 1));
    EXPECT_EQ(back.schedule[0][0][1], word(200, 1));
    EXPECT_EQ(back.schedule[1][0][0], word(300, 1));
    EXPECT_EQ(back.schedule[1][0][1], word(400, 1));
    // The period's value went from 9 to 0 while its enabled byte stayed 1. Because start and end
    // are both 0, the setter also flagged the day.
    EXPECT_EQ(back.schedule[0][3][0], word(0, 1));
    EXPECT_EQ(back.day_flag[3], 1);
    EXPECT_EQ(back.schedule[0][7][0], word(0xFFFFFF, 1));
    EXPECT_EQ(back.schedule[0][7][1], word(5, 1));
    EXPECT_EQ(back.schedule[0][6][0], word(11, 0)) << "the enabled byte is the device's";
    EXPECT_EQ(back.schedule[1][6][0], word(13, 0));
    EXPECT_EQ(back.schedule[2][5][0], word(50, 1)) << "periods past a day's count are untouched";
    EXPECT_EQ(back.day_flag[5], 1) << "day flags are never cleared";
    // Day 7 was written with real times, day 6 with values for disabled periods, and the days with
    // count 0 were not written at all; none of these may gain a flag.
    for (int d : {0, 1, 2, 4, 6, 7}) EXPECT_EQ(back.day_flag[d], 0) << d;

    vesk_IOprobeTime_t got{};
    ASSERT_EQ(vesk_client_capi_getIOprobeTime(client_, kChannel, &got), VESK_OK);
    EXPECT_EQ(got.day[0].count, 2);
    EXPECT_EQ(got.day[0].start[1], 300);
    EXPECT_EQ(got.day[0].end[1], 400);
    EXPECT_EQ(got.day[3].count, 1);
    EXPECT_EQ(got.day[7].start[0], 0xFFFFFF);
    EXPECT_EQ(got.day[7].end[0], 5);
    EXPECT_EQ(got.day[6].count, 0) << "still disabled on the device";
}

// A day has four periods, so a count must be 0 to 4. Counts of 5 and -1 and a null schedule are
// all refused before the setter's own get, which is why the log stays empty.
TEST_F(SettingsIoProbe, ScheduleCountBeyondFourPeriodsIsRefused) {
    vesk_IOprobeTime_t s{};
    s.day[2].count = 5;
    EXPECT_EQ(vesk_client_capi_setIOprobeTime(client_, kChannel, &s), VESK_ERR_RANGE);
    s.day[2].count = -1;
    EXPECT_EQ(vesk_client_capi_setIOprobeTime(client_, kChannel, &s), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_setIOprobeTime(client_, kChannel, nullptr), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_getIOprobeTime(client_, kChannel, nullptr), VESK_ERR_RANGE);
    EXPECT_EQ(device().received().size(), 0u);
}

TEST_F(SettingsIoProbe, LinkActionsRoundTrip) {
    vesk_IOprobeLinkAct_t links{};
    for (int i = 0; i < 7; ++i) {
        // Each value is different and too large for one byte, and the flags alternate between 0
        // and 1, so a swapped index or a value cut to a byte would fail the comparison.
        links.link_value[i] = 1000 + i;
        links.link_flag[i] = static_cast<uint8_t>(i % 2);
    }
    ASSERT_EQ(vesk_client_capi_setIOprobeLinkAct(client_, kChannel, &links), VESK_OK);
    const IOALARM_PARAM_ST back = record();
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(back.link_value[i], 1000 + i);
        EXPECT_EQ(back.link_switch[i], i % 2);
    }
    EXPECT_EQ(back.schedule[0][0][0], word(1, 1)) << "the schedule is untouched";

    vesk_IOprobeLinkAct_t got{};
    ASSERT_EQ(vesk_client_capi_getIOprobeLinkAct(client_, kChannel, &got), VESK_OK);
    // memcmp compares any padding in the struct as well, so both sides start from {}.
    EXPECT_EQ(std::memcmp(&got, &links, sizeof got), 0);
}

// ---- video encoder ----------------------------------------------------------------------------

using SettingsVideo = DeviceSettings;

// The set request is two selector words followed by the 24-byte record, so record offset n sits at
// request offset 8 + n. The setter first gets the record under the same two selectors, to carry
// over the first word and the bytes from 21 on, which the caller's struct has no place for.
TEST_F(SettingsVideo, EncoderValuesRoundTripWithTheSelectors) {
    VIDEOENC_PARAM_SET_ST seed{};
    seed.selector_a = 1;
    seed.selector_b = 2;
    seed.param.device_0 = 0x1234;
    seed.param.device_21[0] = 0x99;
    ASSERT_EQ(client_set_videoenc_param_req(handle(), seed), DEVLINK_OK);

    vesk_video_t v{};
    v.enc_u16[0] = 1920;
    // 70000 is too large for the 16-bit field. It is accepted and cut to 70000 & 0xFFFF = 4464.
    v.enc_u16[1] = 70000;
    for (int i = 0; i < 4; ++i) v.enc_u8a[i] = static_cast<uint8_t>(i + 1);
    v.enc_u32 = -5;
    for (int i = 0; i < 5; ++i) v.enc_u8b[i] = static_cast<uint8_t>(i + 5);
    ASSERT_EQ(vesk_client_capi_setvideo_decode(client_, 1, 2, &v), VESK_OK);

    const auto get = last_request(kVideoGet);
    EXPECT_EQ(read_at<int32_t>(get, 0), 1);
    EXPECT_EQ(read_at<int32_t>(get, 4), 2);
    const auto sent = last_request(kVideoSet);
    ASSERT_EQ(sent.size(), sizeof(VIDEOENC_PARAM_SET_ST));
    EXPECT_EQ(read_at<int32_t>(sent, 0), 1);
    EXPECT_EQ(read_at<int32_t>(sent, 4), 2);
    EXPECT_EQ(read_at<int32_t>(sent, 8), 0x1234) << "the device's first word travels back";
    EXPECT_EQ(read_at<uint16_t>(sent, 12), 1920);
    EXPECT_EQ(read_at<uint16_t>(sent, 14), 70000 & 0xFFFF);
    EXPECT_EQ(read_at<int32_t>(sent, 20), -5);
    EXPECT_EQ(sent[8 + 21], 0x99);

    vesk_video_t got{};
    // The getter must fill only the fields it takes from the device, so a value the caller keeps
    // in `reserved` has to survive the call.
    got.reserved = 99;
    ASSERT_EQ(vesk_client_capi_getvideo_decode(client_, 1, 2, &got), VESK_OK);
    EXPECT_EQ(got.reserved, 99) << "not the SDK's";
    EXPECT_EQ(got.enc_u16[0], 1920);
    EXPECT_EQ(got.enc_u16[1], 70000 & 0xFFFF);
    EXPECT_EQ(std::memcmp(got.enc_u8a, v.enc_u8a, 4), 0);
    EXPECT_EQ(got.enc_u32, -5);
    EXPECT_EQ(std::memcmp(got.enc_u8b, v.enc_u8b, 5), 0);

    EXPECT_EQ(vesk_client_capi_getvideo_decode(client_, 1, 2, nullptr), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_setvideo_decode(client_, 1, 2, nullptr), VESK_ERR_RANGE);
}

// ---- the rest ---------------------------------------------------------------------------------

using SettingsOther = DeviceSettings;

// These calls answer without talking to the device: the first reports success, the two HTTP calls
// report failure. The client is logged in, so the failures are not login errors. The log is not
// cleared here, so the zero count relies on the fixture starting each test with an empty one.
TEST_F(SettingsOther, CallsWithoutDeviceBehaviourSendNothing) {
    char a[64], b[64], c[64];
    EXPECT_EQ(vesk_client_capi_palntsc(client_, 1), VESK_OK);
    EXPECT_EQ(vesk_client_capi_gethttpserver(client_, a, b, c), VESK_ERR_FAILED);
    EXPECT_EQ(vesk_client_capi_sethttpserver(client_, "x", "y", "z"), VESK_ERR_FAILED);
    EXPECT_EQ(device().received().size(), 0u);
}

TEST_F(SettingsOther, ResetPassesTheModeThrough) {
    ASSERT_EQ(vesk_client_capi_reset(client_, 3), VESK_OK);
    EXPECT_EQ(read_at<int32_t>(last_request(kRestore), 0), 3);
    device().script_answer(kRestore, devsim::answer_code(DEVLINK_ERR_NOT_SUPPORTED));
    EXPECT_EQ(vesk_client_capi_reset(client_, 1), VESK_ERR_NOT_SUPPORTED);
}

// Checks the order of the refusals: a null or never logged-in client fails first, then a null
// command is out of range, and a proper call ends as not supported. The log must show the result
// code of that last call but no part of the command text, which may hold something private.
TEST_F(SettingsOther, ShellCommandNeedsALoginAndIsNeverLogged) {
    const char *secret = "echo s3cr3t-token";
    // Only what is logged while the lambda runs ends up in `log`, so all four calls have to be
    // made inside it.
    const std::string log = logged([&] {
        EXPECT_EQ(vesk_client_capi_run_shellcmd(nullptr, secret), VESK_ERR_FAILED);
        vesk_client_s *idle = vesk_client_capi_alloc();
        ASSERT_NE(idle, nullptr);
        EXPECT_EQ(vesk_client_capi_run_shellcmd(idle, secret), VESK_ERR_FAILED)
            << "a failed login check is not a success";
        vesk_client_capi_free(idle);
        EXPECT_EQ(vesk_client_capi_run_shellcmd(client_, nullptr), VESK_ERR_RANGE);
        EXPECT_EQ(vesk_client_capi_run_shellcmd(client_, secret), VESK_ERR_NOT_SUPPORTED)
            << "devlink does not offer the command";
    });
    EXPECT_EQ(device().received().size(), 0u);
    EXPECT_NE(log.find("vesk_client_capi_run_shellcmd error:-16\r\n"), std::string::npos) << log;
    // Searches for just a part of the token, so a shortened or wrapped copy of the command would
    // be found too.
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

// The first argument may be 0 or 1 and is sent ahead of the second. The device's answer is stored
// in the client record whether it is a stream handle or an error code, so code that reads ai_id
// must check its value and not just that it was set.
TEST_F(SettingsOther, AiAnalysisStreamIdGoesToTheRecord) {
    EXPECT_EQ(vesk_client_capi_aianalysis_data_request(client_, 2, 0), VESK_ERR_RANGE);
    EXPECT_EQ(vesk_client_capi_aianalysis_data_request(client_, -1, 0), VESK_ERR_RANGE);
    EXPECT_EQ(count(kAiStart), 0u);

    ASSERT_EQ(vesk_client_capi_aianalysis_data_request(client_, 1, 9), VESK_OK);
    // The handle is found in slot 0 although the request was made with 1, so the slot does not
    // follow the first argument.
    const int id = client_->ai_id[0];
    EXPECT_GT(id, 0) << "the device's stream handle";
    const auto sent = last_request(kAiStart);
    EXPECT_EQ(read_at<int32_t>(sent, 0), 1);
    EXPECT_EQ(read_at<int32_t>(sent, 4), 9);

    EXPECT_EQ(vesk_client_capi_aianalysis_data_stop(client_, -1), VESK_ERR_RANGE);
    // Stop takes the device's stream handle, not the number the stream was requested with. It does
    // not clear ai_id, so after a stop the record still holds a handle that the device no longer
    // accepts.
    EXPECT_EQ(vesk_client_capi_aianalysis_data_stop(client_, id), VESK_OK);
    EXPECT_EQ(client_->ai_id[0], id) << "stop leaves the record alone";
    EXPECT_LT(vesk_client_capi_aianalysis_data_stop(client_, id), 0) << "the device's refusal passes through";

    device().script_answer(kAiStart, devsim::answer_code(DEVLINK_ERR_AIDATA_LIMIT));
    // The caller gets the general VESK_ERR_FAILED; the device's exact reason is found only in
    // ai_id[0], where it has replaced the old handle.
    EXPECT_EQ(vesk_client_capi_aianalysis_data_request(client_, 0, 1), VESK_ERR_FAILED);
    EXPECT_EQ(client_->ai_id[0], DEVLINK_ERR_AIDATA_LIMIT) << "the refusal is stored as it came";
    // Removes the stored error code so that nothing that runs later can take it for a stream
    // handle.
    client_->ai_id[0] = 0;
}

// A device refusal of the get or of the set comes back as the call's result,
// with the call's own log line (the mail-address and IO-probe schedule and
// link calls share the local-mail and IO-probe lines).
TEST_F(SettingsOther, RefusalsReturnTheDevicesCodeAndLogTheCallsLine) {
    // The lambdas capture these by reference and share them, so they must be declared before the
    // table and outlive it. One buffer can stand for several outputs because no output value is
    // checked here.
    char t[64];
    int i = 0;
    bool on = false;
    double d = 0;
    vesk_video_t v{};
    vesk_IOprobeTime_t sched{};
    vesk_IOprobeLinkAct_t links{};
    // `line` is the name expected in the log, which is not always the name of the function called.
    // `refused` is the request that gets the refusal; in a setter's row it is the set, so the get
    // before it has to succeed.
    struct Case {
        const char *line;
        uint32_t refused;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"gettime", kTimeGet, [&] { return vesk_client_capi_gettime(client_, &i); }},
        {"settime", kTimeSet, [&] { return vesk_client_capi_settime(client_, 1); }},
        {"setalarmaudiotype", kPlaySound, [&] { return vesk_client_capi_setalarmaudiotype(client_, 0); }},
        {"getalarmaudio", kAudioGet, [&] { return vesk_client_capi_getalarmaudio(client_, &i); }},
        {"setalarmaudio", kAudioSet, [&] { return vesk_client_capi_setalarmaudio(client_, 10); }},
        {"getmask", kAiConfigGet, [&] { return vesk_client_capi_getmask(client_, &on); }},
        {"setmask", kAiConfigSet, [&] { return vesk_client_capi_setmask(client_, true); }},
        {"gettempunit", kTempGet, [&] { return vesk_client_capi_gettempunit(client_, &on); }},
        {"settempunit", kTempSet, [&] { return vesk_client_capi_settempunit(client_, false); }},
        {"gettempthreshold", kTempGet, [&] { return vesk_client_capi_gettempthreshold(client_, &d); }},
        {"settempthreshold", kTempSet, [&] { return vesk_client_capi_settempthreshold(client_, true, 37.0); }},
        {"getalarm", kTempGet, [&] { return vesk_client_capi_getalarm(client_, &on); }},
        {"setalarm", kTempSet, [&] { return vesk_client_capi_setalarm(client_, true); }},
        {"getnetwork", kNetGet, [&] { return vesk_client_capi_getnetwork(client_, t, t, t, &on); }},
        {"setnetwork", kNetSet,
         [&] { return vesk_client_capi_setnetwork(client_, "10.0.0.2", "255.0.0.0", "10.0.0.1"); }},
        {"reset", kRestore, [&] { return vesk_client_capi_reset(client_, 1); }},
        {"getvideo_decode", kVideoGet, [&] { return vesk_client_capi_getvideo_decode(client_, 0, 0, &v); }},
        {"setvideo_decode", kVideoSet, [&] { return vesk_client_capi_setvideo_decode(client_, 0, 0, &v); }},
        {"getftpserver", kFtpGet, [&] { return vesk_client_capi_getftpserver(client_, t, t, t, t, &i); }},
        {"setftpserver", kFtpSet,
         [&] { return vesk_client_capi_setftpserver(client_, "s", nullptr, nullptr, nullptr, 0); }},
        {"getmaillocal", kMailGet, [&] { return vesk_client_capi_getmaillocal(client_, t, t, t, t, &i); }},
        {"setmaillocal", kMailSet,
         [&] { return vesk_client_capi_setmaillocal(client_, "a", nullptr, nullptr, nullptr, 0); }},
        {"getmaillocal", kMailGet, [&] { return vesk_client_capi_getmailurl(client_, t, t, t); }},
        {"setmaillocal", kMailSet, [&] { return vesk_client_capi_setmailurl(client_, "a", nullptr, nullptr); }},
        {"getIOprobe", kIoGet, [&] { return vesk_client_capi_getIOprobe(client_, 0, &on, &i, &i); }},
        {"setIOprobe", kIoSet, [&] { return vesk_client_capi_setIOprobe(client_, 0, true, 1, 1); }},
        {"getIOprobe", kIoGet, [&] { return vesk_client_capi_getIOprobeTime(client_, 0, &sched); }},
        {"setIOprobe", kIoSet, [&] { return vesk_client_capi_setIOprobeTime(client_, 0, &sched); }},
        {"getIOprobe", kIoGet, [&] { return vesk_client_capi_getIOprobeLinkAct(client_, 0, &links); }},
        {"setIOprobe", kIoSet, [&] { return vesk_client_capi_setIOprobeLinkAct(client_, 0, &links); }},
        {"temp_calibration_start get", kTempGet,
         [&] {
             // Starting a calibration gets the record and then sets it, and logs a different line
             // for each step. The two rows with this call refuse one step each, so the log must
             // tell which step failed.
             return vesk_client_capi_temp_calibration_start(client_, vesk_size_s{704, 576}, vesk_rect_s{0, 0, 1, 1},
                                                            true, 36.5);
         }},
        {"temp_calibration_start", kTempSet,
         [&] {
             return vesk_client_capi_temp_calibration_start(client_, vesk_size_s{704, 576}, vesk_rect_s{0, 0, 1, 1},
                                                            true, 36.5);
         }},
        {"temp_calibration_get", kTempGet, [&] { return vesk_client_capi_temp_calibration_get(client_, &on, &d); }},
        {"temp_calibration_trigger", kCalTrigger, [&] { return vesk_client_capi_temp_calibration_trigger(client_); }},
        {"temp_calibration_state", kCalState, [&] { return vesk_client_capi_temp_calibration_state(client_, &i); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        device().clear_received();
        device().script_answer(c.refused, devsim::answer_code(DEVLINK_ERR_NOT_SUPPORTED));
        int result = 0;
        const std::string log = logged([&] { result = c.call(); });
        EXPECT_EQ(result, VESK_ERR_NOT_SUPPORTED);
        const std::string want = std::string("vesk_client_capi_") + c.line + " error:-16\r\n";
        EXPECT_NE(log.find(want), std::string::npos) << log;
        // Marks the rows whose refused request is a get. The check that follows matters most for
        // "temp_calibration_start get", the one row where a set would otherwise come after the
        // refused get.
        const bool refused_get = c.refused == kTimeGet || c.refused == kAudioGet || c.refused == kAiConfigGet ||
                                 c.refused == kTempGet || c.refused == kNetGet || c.refused == kVideoGet ||
                                 c.refused == kFtpGet || c.refused == kMailGet || c.refused == kIoGet;
        if (refused_get) {
            for (uint32_t set : {kTempSet, kAudioSet, kAiConfigSet, kNetSet, kVideoSet, kFtpSet, kMailSet, kIoSet})
                EXPECT_EQ(count(set), 0u) << "a refused get writes nothing";
        }
    }
}

// Every setter sends back the device's record with only its own fields
// changed: the device's other bytes travel back as the get answered them, or
// go out as zeros where the setter builds the record afresh (network, FTP).
using Ranges = std::vector<std::pair<size_t, size_t>>;  // [from, to) in the record

// Ranges leave out their end, so {26, 27} is byte 26 alone. An empty list matches nothing.
bool in(const Ranges &rs, size_t i) {
    for (auto [from, to] : rs)
        if (i >= from && i < to) return true;
    return false;
}

// Maps one record between the get answer and the set request. body_at is 4 where a separate result
// code comes first and 0 where the code takes up the record's own first word. For video, byte 10
// of the record is answer byte 14 and request byte 18, as two selector words lead the request.
struct WrittenRecord {
    uint32_t get, set;
    size_t body_at, body;                          // the record's place in the get answer, and its size
    size_t sent_at;                                // the record's place in the set request
    Ranges kept;                                   // empty: the whole record is carried over
    std::vector<std::pair<size_t, uint8_t>> seed;  // answer bytes apart from the pattern
};
// The FTP and mail seeds end each text where devlink ends it in every answer.
const WrittenRecord kTemp{kTempGet, kTempSet, 0, 164, 0, {}, {}};
// Byte 64 decides how a threshold is stored, so it is fixed here instead of taking the pattern's
// 193. With 0, setting a threshold changes bytes 12 to 15; with 7, as in the next record, the call
// still succeeds and sends the record, but no byte may change.
const WrittenRecord kTempCelsius{kTempGet, kTempSet, 0, 164, 0, {}, {{64, 0}}};
const WrittenRecord kTempUnknown{kTempGet, kTempSet, 0, 164, 0, {}, {{64, 7}}};
const WrittenRecord kAudio{kAudioGet, kAudioSet, 0, 20, 0, {}, {}};
const WrittenRecord kAi{kAiConfigGet, kAiConfigSet, 4, 3380, 0, {}, {}};
const WrittenRecord kNet{kNetGet, kNetSet, 4, 216, 0, {{0, 36}, {76, 82}, {84, 104}, {176, 188}}, {}};
const WrittenRecord kVideo{kVideoGet, kVideoSet, 4, 24, 8, {}, {}};
// Of the 208 bytes the first 194 are kept, which are the four texts and the port. Each seeded zero
// is the last byte of a text field: 63, 95, 127 and 191 close fields of 64, 32, 32 and 64 bytes.
const WrittenRecord kFtp{kFtpGet, kFtpSet, 4, 208, 0, {{0, 194}}, {{63, 0}, {95, 0}, {127, 0}, {191, 0}}};
const WrittenRecord kMail{
    kMailGet, kMailSet, 4, 420, 0, {}, {{63, 0}, {127, 0}, {191, 0}, {223, 0}, {287, 0}, {351, 0}, {415, 0}}};
const WrittenRecord kIo{kIoGet, kIoSet, 0, 364, 0, {}, {}};

// Gives each setter a patterned record as the answer to its get, then compares the set request
// byte by byte. The ranges in `changed` are skipped, not checked; the tests above check the values
// written there. A setter that gains a field needs its range added here.
TEST_F(SettingsOther, SettersChangeOnlyTheirOwnBytes) {
    vesk_IOprobeTime_t sched{};
    // Period 0 of day 2 has its two words at bytes 60 and 64. Only 61 to 63 and 65 to 67 may
    // change, since the low byte of each word is the device's enabled flag. The times are not both
    // 0, so the day flag must stay as it was.
    sched.day[2].count = 1;
    sched.day[2].start[0] = 5;
    sched.day[2].end[0] = 6;
    vesk_IOprobeLinkAct_t links{};
    vesk_video_t v{};
    struct Case {
        const WrittenRecord &rec;
        Ranges changed;
        std::function<int(vesk_client_s *)> call;
    };
    const Case cases[] = {
        {kTemp, {{5, 6}}, [](auto c) { return vesk_client_capi_setalarm(c, true); }},
        {kTempCelsius, {{8, 20}, {24, 40}, {64, 65}}, [](auto c) { return vesk_client_capi_settempunit(c, false); }},
        {kTempCelsius, {{12, 16}}, [](auto c) { return vesk_client_capi_settempthreshold(c, true, 37.3); }},
        {kTempUnknown, {}, [](auto c) { return vesk_client_capi_settempthreshold(c, true, 37.3); }},
        {kAudio, {{8, 13}, {16, 17}}, [](auto c) { return vesk_client_capi_setalarmaudio(c, 50); }},
        {kAi, {{792, 796}, {836, 840}}, [](auto c) { return vesk_client_capi_setmask(c, true); }},
        {kNet, {{8, 20}}, [](auto c) { return vesk_client_capi_setnetwork(c, "10.0.0.2", "255.0.0.0", "10.0.0.1"); }},
        {kNet,
         {{8, 20}, {26, 27}},
         [](auto c) { return vesk_client_capi_setnetwork(c, "0.0.0.0", "255.0.0.0", "10.0.0.1"); }},
        {kVideo, {{4, 21}}, [&](auto c) { return vesk_client_capi_setvideo_decode(c, 3, 4, &v); }},
        {kFtp,
         {{0, 64}, {196, 204}},
         [](auto c) { return vesk_client_capi_setftpserver(c, "s", nullptr, nullptr, nullptr, 0); }},
        {kFtp,
         {{96, 128}, {192, 194}},
         [](auto c) { return vesk_client_capi_setftpserver(c, nullptr, nullptr, "pw", nullptr, 2121); }},
        {kMail,
         {{64, 128}, {418, 420}},
         [](auto c) { return vesk_client_capi_setmaillocal(c, "a", nullptr, nullptr, nullptr, 25); }},
        {kMail, {{288, 352}}, [](auto c) { return vesk_client_capi_setmailurl(c, nullptr, "b", nullptr); }},
        {kIo, {{40, 43}}, [](auto c) { return vesk_client_capi_setIOprobe(c, 1, true, 2, 3); }},
        {kIo, {{61, 64}, {65, 68}}, [&](auto c) { return vesk_client_capi_setIOprobeTime(c, 1, &sched); }},
        {kIo, {{300, 335}}, [&](auto c) { return vesk_client_capi_setIOprobeLinkAct(c, 1, &links); }},
    };
    for (const Case &c : cases) {
        // The index comes from the element's address, so the loop has to bind by reference; a copy
        // would lie outside the array.
        SCOPED_TRACE(&c - cases);
        const WrittenRecord &r = c.rec;
        std::vector<uint8_t> answer(r.body_at + r.body);
        // The order of the next steps matters: the pattern covers the whole answer, then the
        // result code is zeroed so that the get counts as done, then the seeds replace single
        // bytes. The pattern would wipe out either of the others if it came later.
        for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i * 7 + 1);
        std::memset(answer.data(), 0, 4);  // ret_code: done
        for (auto [off, b] : r.seed) answer[r.body_at + off] = b;
        device().clear_received();
        device().script_answer(r.get, answer);
        ASSERT_EQ(c.call(client_), VESK_OK);
        const auto sent = last_request(r.set);
        // Stops the test on a wrong size, because the loop below indexes the request up to this
        // length.
        ASSERT_EQ(sent.size(), r.sent_at + r.body);
        // A record answered with ret_code first goes back with the selector there.
        for (size_t i = r.body_at == 0 ? 4 : 0; i < r.body; ++i) {
            if (in(c.changed, i)) continue;
            // A byte outside `changed` must equal the device's, or be 0 if the record is built
            // afresh and does not keep it. In the network record, byte 30 is kept and must be
            // answer byte 34, which is 34 * 7 + 1 = 239; byte 40 is not kept and must be 0.
            const uint8_t want = r.kept.empty() || in(r.kept, i) ? answer[r.body_at + i] : 0;
            ASSERT_EQ(sent[r.sent_at + i], want) << "byte " << i;
        }
    }
}

// A get that the device refuses with a positive code is no success either:
// the call returns that code, logs its line and leaves every output as it was.
TEST_F(SettingsOther, GetRefusedWithAPositiveCodeReturnsItAndFillsNothing) {
    // Every output starts with a value the scripted answers would not produce, and the rows share
    // them. One getter writing to its output is enough to fail the checks after the loop.
    char t[64] = "untouched";
    int i = 77;
    bool on = true;
    double d = 7.5;
    vesk_video_t v{};
    v.enc_u32 = 77;
    vesk_IOprobeTime_t sched{};
    vesk_IOprobeLinkAct_t links{};
    links.link_value[0] = 77;
    struct Case {
        const char *line;
        uint32_t get;
        // The full length of the get answer, including a separate result code where there is one:
        // 4 + 208 = 212 for FTP. At full length the answer cannot be refused for its size, so only
        // the code tells the client that it failed.
        size_t answer;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"gettime", kTimeGet, 84, [&] { return vesk_client_capi_gettime(client_, &i); }},
        {"getalarmaudio", kAudioGet, 20, [&] { return vesk_client_capi_getalarmaudio(client_, &i); }},
        {"getmask", kAiConfigGet, 3384, [&] { return vesk_client_capi_getmask(client_, &on); }},
        {"gettempunit", kTempGet, 164, [&] { return vesk_client_capi_gettempunit(client_, &on); }},
        {"gettempthreshold", kTempGet, 164, [&] { return vesk_client_capi_gettempthreshold(client_, &d); }},
        {"getalarm", kTempGet, 164, [&] { return vesk_client_capi_getalarm(client_, &on); }},
        {"getnetwork", kNetGet, 220, [&] { return vesk_client_capi_getnetwork(client_, t, t, t, &on); }},
        {"getvideo_decode", kVideoGet, 28, [&] { return vesk_client_capi_getvideo_decode(client_, 0, 0, &v); }},
        {"getftpserver", kFtpGet, 212, [&] { return vesk_client_capi_getftpserver(client_, t, t, t, t, &i); }},
        {"getmaillocal", kMailGet, 424, [&] { return vesk_client_capi_getmaillocal(client_, t, t, t, t, &i); }},
        {"getmaillocal", kMailGet, 424, [&] { return vesk_client_capi_getmailurl(client_, t, t, t); }},
        {"getIOprobe", kIoGet, 364, [&] { return vesk_client_capi_getIOprobe(client_, 0, &on, &i, &i); }},
        {"getIOprobe", kIoGet, 364, [&] { return vesk_client_capi_getIOprobeTime(client_, 0, &sched); }},
        {"getIOprobe", kIoGet, 364, [&] { return vesk_client_capi_getIOprobeLinkAct(client_, 0, &links); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<uint8_t> answer(c.answer, 0x5A);  // a full record of values that are not the device's
        // A client that looked only for negative codes would take 3 for success and hand out the
        // filler bytes. The code overwrites the first word of the answer, which is where the
        // client looks for the result.
        const int32_t code = 3;
        std::memcpy(answer.data(), &code, sizeof code);
        device().script_answer(c.get, answer);
        int result = 0;
        const std::string log = logged([&] { result = c.call(); });
        EXPECT_EQ(result, code);
        EXPECT_NE(log.find(std::string("vesk_client_capi_") + c.line + " error:3\r\n"), std::string::npos) << log;
    }
    // These run once after all rows, so a failure here does not name the getter that wrote; the
    // trace covers only the checks inside the loop.
    EXPECT_STREQ(t, "untouched");
    EXPECT_EQ(i, 77);
    EXPECT_TRUE(on);
    EXPECT_EQ(d, 7.5);
    EXPECT_EQ(v.enc_u32, 77);
    EXPECT_EQ(sched.day[0].count, 0);
    EXPECT_EQ(links.link_value[0], 77);
}

// Every settings and calibration call refuses a client that is not there or not logged in.
TEST_F(SettingsOther, NullOrLoggedOutClientIsRefusedWithoutSending) {
    // Allocated but never logged in, so it passes a null check and is stopped only by the login
    // check.
    vesk_client_s *idle = vesk_client_capi_alloc();
    ASSERT_NE(idle, nullptr);
    char t[64];
    int i = 0;
    bool on = false;
    double d = 0;
    vesk_video_t v{};
    vesk_IOprobeTime_t s{};
    vesk_IOprobeLinkAct_t l{};
    using Call = std::function<int(vesk_client_s *)>;
    // Each lambda takes the client as its argument, so one row serves both the null and the
    // logged-out client. The network row passes texts that are not addresses: it must still return
    // VESK_ERR_FAILED and not VESK_ERR_RANGE, which shows that the login is checked before the
    // arguments.
    const std::pair<const char *, Call> calls[] = {
        {"gettime", [&](auto c) { return vesk_client_capi_gettime(c, &i); }},
        {"settime", [&](auto c) { return vesk_client_capi_settime(c, 1); }},
        {"audio_play_req", [&](auto c) { return vesk_client_capi_audio_play_req(c, 0); }},
        {"getalarmaudiotype", [&](auto c) { return vesk_client_capi_getalarmaudiotype(c, &i); }},
        {"setalarmaudiotype", [&](auto c) { return vesk_client_capi_setalarmaudiotype(c, 0); }},
        {"getalarmaudio", [&](auto c) { return vesk_client_capi_getalarmaudio(c, &i); }},
        {"setalarmaudio", [&](auto c) { return vesk_client_capi_setalarmaudio(c, 50); }},
        {"getmask", [&](auto c) { return vesk_client_capi_getmask(c, &on); }},
        {"setmask", [&](auto c) { return vesk_client_capi_setmask(c, true); }},
        {"gettempunit", [&](auto c) { return vesk_client_capi_gettempunit(c, &on); }},
        {"settempunit", [&](auto c) { return vesk_client_capi_settempunit(c, true); }},
        {"gettempthreshold", [&](auto c) { return vesk_client_capi_gettempthreshold(c, &d); }},
        {"settempthreshold", [&](auto c) { return vesk_client_capi_settempthreshold(c, true, 35.0); }},
        {"getalarm", [&](auto c) { return vesk_client_capi_getalarm(c, &on); }},
        {"setalarm", [&](auto c) { return vesk_client_capi_setalarm(c, true); }},
        {"getnetwork", [&](auto c) { return vesk_client_capi_getnetwork(c, t, t, t, &on); }},
        {"setnetwork", [&](auto c) { return vesk_client_capi_setnetwork(c, "bad", "bad", "bad"); }},
        {"reset", [&](auto c) { return vesk_client_capi_reset(c, 0); }},
        {"getvideo_decode", [&](auto c) { return vesk_client_capi_getvideo_decode(c, 0, 0, &v); }},
        {"setvideo_decode", [&](auto c) { return vesk_client_capi_setvideo_decode(c, 0, 0, &v); }},
        {"getftpserver", [&](auto c) { return vesk_client_capi_getftpserver(c, t, t, t, t, &i); }},
        {"setftpserver", [&](auto c) { return vesk_client_capi_setftpserver(c, "s", "u", "p", "d", 21); }},
        {"getmaillocal", [&](auto c) { return vesk_client_capi_getmaillocal(c, t, t, t, t, &i); }},
        {"setmaillocal", [&](auto c) { return vesk_client_capi_setmaillocal(c, "a", "b", "c", "d", 25); }},
        {"getmailurl", [&](auto c) { return vesk_client_capi_getmailurl(c, t, t, t); }},
        {"setmailurl", [&](auto c) { return vesk_client_capi_setmailurl(c, "a", "b", "c"); }},
        {"getIOprobe", [&](auto c) { return vesk_client_capi_getIOprobe(c, 0, &on, &i, &i); }},
        {"setIOprobe", [&](auto c) { return vesk_client_capi_setIOprobe(c, 0, true, 1, 1); }},
        {"getIOprobeTime", [&](auto c) { return vesk_client_capi_getIOprobeTime(c, 0, &s); }},
        {"setIOprobeTime", [&](auto c) { return vesk_client_capi_setIOprobeTime(c, 0, &s); }},
        {"getIOprobeLinkAct", [&](auto c) { return vesk_client_capi_getIOprobeLinkAct(c, 0, &l); }},
        {"setIOprobeLinkAct", [&](auto c) { return vesk_client_capi_setIOprobeLinkAct(c, 0, &l); }},
        {"run_shellcmd", [&](auto c) { return vesk_client_capi_run_shellcmd(c, "ls"); }},
        {"aianalysis_data_request", [&](auto c) { return vesk_client_capi_aianalysis_data_request(c, 0, 0); }},
        {"aianalysis_data_stop", [&](auto c) { return vesk_client_capi_aianalysis_data_stop(c, 1); }},
        {"temp_calibration_start",
         [&](auto c) {
             return vesk_client_capi_temp_calibration_start(c, vesk_size_s{704, 576}, vesk_rect_s{0, 0, 10, 10}, true,
                                                            36.5);
         }},
        {"temp_calibration_trigger", [&](auto c) { return vesk_client_capi_temp_calibration_trigger(c); }},
        {"temp_calibration_state", [&](auto c) { return vesk_client_capi_temp_calibration_state(c, &i); }},
        {"temp_calibration_stop", [&](auto c) { return vesk_client_capi_temp_calibration_stop(c); }},
        {"temp_calibration_reset", [&](auto c) { return vesk_client_capi_temp_calibration_reset(c); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(nullptr), VESK_ERR_FAILED);
        EXPECT_EQ(call(idle), VESK_ERR_FAILED);
    }
    bool cal_on = false;
    EXPECT_EQ(vesk_client_capi_temp_calibration_get(nullptr, &cal_on, &d), VESK_ERR_FAILED);
    // Counted once for all the calls above. client_ is logged in throughout, so a call that fell
    // back on some other connection would be seen here.
    EXPECT_EQ(device().received().size(), 0u);
    vesk_client_capi_free(idle);
}

}  // namespace
}  // namespace settings_test

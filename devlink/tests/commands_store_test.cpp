// devlink against devsim's own stores: every parameter record round-trips a
// set and a get, the defaults are a believable device, and the captured faces
// are found by kind and time range with real pictures behind their paths.
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <set>

#include "commands_fixture.h"

namespace {

using namespace cmdtest;

// A parameter record as bytes: get returns the answer, set sends a request.
struct Param {
    const char *name;
    // Called with the handle; the bytes handed out are the whole answer record, so the first four
    // are its ret_code.
    std::function<int(int, Bytes &)> get;
    std::function<int(int, const Bytes &)> set;
    size_t skip;       // selector bytes in front of the set body
    int32_t selector;  // what the get and the set name
};

// Hides the record types of one get and set pair behind byte vectors, so that one loop can test
// them all. The function pointers and the selector are captured by value because the Param
// outlives this call.
template <class G, class S>
Param param(const char *name, int (*get)(int, int, G *), int (*set)(int, S), size_t skip, int32_t sel = 0) {
    return {name,
            [get, sel](int h, Bytes &out) {
                G g{};
                const int rc = get(h, sel, &g);
                out = bytes_of(g);
                // The request is copied into a zeroed S, so the byte vector must have the layout
                // of the set record: selector bytes first if it has them, then the body.
                return rc;
            },
            [set](int h, const Bytes &req) { return set(h, record_from<S>(req)); }, skip, sel};
}

// The same for getters that take two selectors, fixed here at 0 and 1. A set record normally
// repeats both in front of its body, which makes the 8 bytes of skip.
template <class G, class S>
Param param2(const char *name, int (*get)(int, int, int, G *), int (*set)(int, S), size_t skip = 8) {
    return {name,
            [get](int h, Bytes &out) {
                G g{};
                const int rc = get(h, 0, 1, &g);
                out = bytes_of(g);
                return rc;
            },
            [set](int h, const Bytes &req) { return set(h, record_from<S>(req)); }, skip, 0};
}

// P1 is for set records that begin with one selector word, P2 for those that are the bare body.
// The function's own name becomes the Param's name, which the round-trip test compares to find the
// records with texts.
#define P1(g, s) param(#g, &g, &s, 4)
#define P2(g, s) param(#g, &g, &s, 0)

// A new get and set pair is covered by the round-trip test once it is listed here with the right
// skip; a wrong one shifts the body against the record. Alarm input 1 is used on purpose, so that
// input 2 can be checked as untouched afterwards.
std::vector<Param> params() {
    return {
        P1(client_get_img_req, client_set_img_req),
        P1(client_get_img2_req, client_set_img2_req),
        P2(client_get_ftp_params_req, client_set_ftp_params_req),
        P2(client_get_mail_params_req, client_set_mail_params_req),
        P2(client_get_network_req, client_set_network_req),
        P2(client_get_sys_maintenance_req, client_set_sys_maintenance_req),
        P2(client_get_intelligent_face_req, client_set_intelligent_face_req),
        param2("client_get_advance_image_param_req", &client_get_advance_image_param_req,
               &client_set_advance_image_param_req),
        P1(client_get_rtspinfo_param_req, client_set_rtspinfo_param_req),
        P1(client_get_snmpinfo_param_req, client_set_snmpinfo_param_req),
        P1(client_get_ddns_param_req, client_set_ddns_param_req),
        P1(client_get_upnp_param_req, client_set_upnp_param_req),
        P1(client_get_platformDOW_param_req, client_set_platformDOW_param_req),
        P1(client_get_platformGB28181_param_req, client_set_platformGB28181_param_req),
        P1(client_get_serial_param_req, client_set_serial_param_req),
        P1(client_get_MDalarm_param_req, client_set_MDalarm_param_req),
        param("client_get_IOalarm_param_req(1)", &client_get_IOalarm_param_req, &client_set_IOalarm_param_req, 4, 1),
        P1(client_get_networkerr_handle_param_req, client_set_networkerr_handle_param_req),
        P1(client_get_store_param_req, client_set_store_param_req),
        P1(client_get_capturepic_param_req, client_set_capturepic_param_req),
        P1(client_get_videomask_param_req, client_set_videomask_param_req),
        P1(client_get_ROI_param_req, client_set_ROI_param_req),
        P1(client_get_OSD_param_req, client_set_OSD_param_req),
        param2("client_get_videoenc_param_req", &client_get_videoenc_param_req, &client_set_videoenc_param_req),
        P1(client_get_audioenc_param_req, client_set_audioenc_param_req),
        P1(client_get_ptz_param_req, client_set_ptz_param_req),
        P1(client_get_ieee802_param_req, client_set_ieee802_param_req),
        param2("client_get_ai_config_req", &client_get_ai_config_req, &client_set_ai_config_req, 0),
        P2(client_get_extern_network_alarm_req, client_set_extern_network_alarm_req),
        P1(client_get_temperature_param_req, client_set_temperature_param_req),
        P1(client_get_redview_devip_param_req, client_set_redview_devip_param_req),
        P1(client_get_redview_mask_param_req, client_set_redview_mask_param_req),
    };
}

class CommandStore : public CommandTest {};

TEST_F(CommandStore, EveryParameterRecordRoundTripsASetAndAGet) {
    for (const Param &p : params()) {
        SCOPED_TRACE(p.name);
        Bytes before;
        ASSERT_EQ(p.get(h, before), 0);
        // The body changed everywhere, sent with the selector in front.
        Bytes req(p.skip, 0);
        // The set must name the same selector as the get, or the second get would read a record
        // that was not changed.
        if (p.skip >= 4) put_word(req, 0, p.selector);
        // The second selector is the 1 that param2 passes to its getter.
        if (p.skip == 8) put_word(req, 4, 1);
        // Starts behind the ret_code, which is no part of the body. The mask moves with the
        // position, so a byte stored in the wrong place shows: a zero at index 4 is sent as 0x5E,
        // one at index 5 as 0x5F.
        for (size_t i = 4; i < before.size(); ++i) req.push_back(uint8_t(before[i] ^ (0x5A + i)));
        ASSERT_EQ(p.set(h, req), 0);
        Bytes after;
        ASSERT_EQ(p.get(h, after), 0);
        // Four bytes stand in for the ret_code, so that offsets in want are those of the answer,
        // as texts_ended expects; the selectors of the request are left out.
        Bytes want(4, 0);
        want.insert(want.end(), req.begin() + long(p.skip), req.end());
        // The two parameter records with texts in them.
        const std::string name = p.name;
        // The changed bytes can leave a text field without a NUL at its end, and devlink ends it
        // when handing it out, so the expectation is ended in the same way. Command 0 matches no
        // case and returns the bytes as they are.
        want = texts_ended(name == "client_get_ftp_params_req"    ? 63
                           : name == "client_get_mail_params_req" ? 67
                                                                  : 0,
                           want);
        EXPECT_EQ(Bytes(after.begin() + 4, after.end()), Bytes(want.begin() + 4, want.end()));
    }
    // The two words of the thermal view selections.
    EXPECT_EQ(client_set_redview_colorsel_param_req(h, 0, 4, 5), 0);
    REDVIEW_SELECT_ST sel{};
    EXPECT_EQ(client_get_redview_colorsel_param_req(h, 0, &sel), 0);
    EXPECT_EQ(sel.value[0], 4);
    EXPECT_EQ(sel.value[1], 5);
    // Alarm inputs are kept apart: input 2 still has the factory record.
    IOALARM_PARAM_ST in1{}, in2{};
    EXPECT_EQ(client_get_IOalarm_param_req(h, 1, &in1), 0);
    EXPECT_EQ(client_get_IOalarm_param_req(h, 2, &in2), 0);
    // The loop above changed input 1 only, so input 2 must still differ from it.
    EXPECT_EQ(in2.probe_switch, 1);
    EXPECT_NE(std::memcmp(&in1, &in2, sizeof in1), 0);
    // Time: the get carries the device clock where the set put it.
    TIME_SET_ST ts{1, 1600000000, {}};
    EXPECT_EQ(client_set_time_req(h, ts), 0);
    TIME_GET_ST tg{};
    EXPECT_EQ(client_get_time_req(h, 0, &tg), 0);
    int32_t t = 0;
    // The clock is the first word of the data. It runs on after the set, so up to a minute more is
    // accepted.
    std::memcpy(&t, tg.data, 4);
    EXPECT_GE(t, 1600000000);
    EXPECT_LT(t, 1600000000 + 60);
    // A factory reset brings the defaults back.
    EXPECT_EQ(client_set_system_restore_req(h, 1), 0);
    TEMPERATURE_PARAM_ST temp{};
    EXPECT_EQ(client_get_temperature_param_req(h, 0, &temp), 0);
    // The loop had overwritten this threshold with changed bytes, so 37.3 can only come from the
    // reset.
    EXPECT_FLOAT_EQ(temp.alarm_threshold, 37.3f);
}

TEST_F(CommandStore, FactorySettingsAreABelievableDevice) {
    TEMPERATURE_PARAM_ST t{};
    ASSERT_EQ(client_get_temperature_param_req(h, 0, &t), 0);
    EXPECT_EQ(t.unit, 0);
    EXPECT_FLOAT_EQ(t.alarm_threshold, 37.3f);
    EXPECT_NE(t.alarm_switch, 0);
    // The measuring region has to lie within a picture of 704 by 576.
    EXPECT_LE(t.region_x2, 704);
    EXPECT_LE(t.region_y2, 576);

    NETWORK_PARAM_RESP_ST n{};
    ASSERT_EQ(client_get_network_req(h, 0, &n), 0);
    // The simulated device runs on the loopback network, 127.x.x.x with netmask 255.0.0.0.
    EXPECT_EQ(n.param.ip >> 24, 127u);
    EXPECT_EQ(n.param.netmask, 0xFF000000u);
    char addr[32];
    std::snprintf(addr, sizeof addr, "%u.%u.%u.%u", n.param.ip >> 24, (n.param.ip >> 16) & 255, (n.param.ip >> 8) & 255,
                  n.param.ip & 255);
    // The address in the settings must be the one the device is really reached at; it is written
    // out from the highest byte down.
    EXPECT_EQ(dev->address(), addr);

    FTP_PARAM_RESP_ST f{};
    ASSERT_EQ(client_get_ftp_params_req(h, 0, &f), 0);
    EXPECT_STRNE(f.param.server, "");
    EXPECT_EQ(f.param.port, 21);
    EXPECT_EQ(f.param.switch1, 1);
    MAIL_PARAM_RESP_ST m{};
    ASSERT_EQ(client_get_mail_params_req(h, 0, &m), 0);
    EXPECT_STRNE(m.param.url1, "");
    EXPECT_EQ(m.param.port, 25);

    IOALARM_PARAM_ST io{};
    ASSERT_EQ(client_get_IOalarm_param_req(h, 1, &io), 0);
    // A schedule word holds a flag in its low byte and minutes in the bits above. The first span
    // starts at 8 * 60 = 480, so the word is 480 * 256 + 1 = 122881, and it ends at 18 * 60 =
    // 1080.
    EXPECT_EQ(io.schedule[0][0][0] & 0xff, 1u);
    EXPECT_EQ(io.schedule[0][0][0] >> 8, 8u * 60);
    EXPECT_EQ(io.schedule[0][0][1] >> 8, 18u * 60);

    AUDIOENC_PARAM_ST a{};
    ASSERT_EQ(client_get_audioenc_param_req(h, 0, &a), 0);
    EXPECT_EQ(a.sample_rate, 32000);
    VIDEOENC_PARAM_RESP_ST v{};
    ASSERT_EQ(client_get_videoenc_param_req(h, 0, 1, &v), 0);
    EXPECT_EQ(v.param.enc_u16[0], 1920);
    AI_CONFIG_RESP_ST ai{};
    ASSERT_EQ(client_get_ai_config_req(h, 0, 1, &ai), 0);
    EXPECT_EQ(ai.param.mask_valid, 1);

    TEMP_MODULE_INFO_ST mod{};
    ASSERT_EQ(client_get_temperature_module_info(h, 0, &mod), 0);
    EXPECT_STRNE(mod.text_28, "");
    EXPECT_STRNE(mod.text_36, "");
    EXPECT_STRNE(mod.text_68, "");
    CALIBRATE_ACK_ST ack{};
    EXPECT_EQ(client_set_temperature_calibrate_trigger(h, 0, &ack), 0);
    CALIBRATE_STATE_ST cs{};
    EXPECT_EQ(client_get_temperature_calibrate_state(h, 0, &cs), 0);
    // Read straight after the trigger: the device reports state 100 at once, so no waiting is
    // needed.
    EXPECT_EQ(cs.status, 0);
    EXPECT_EQ(cs.state, 100);
}

TEST_F(CommandStore, StoreFaultsShortAnswersAndExtraEntries) {
    // The first number cuts the device's answers to that many bytes: here the ret_code and six
    // bytes of the settings.
    devsim::set_store_faults(*dev, {10, 0});
    NETWORK_PARAM_RESP_ST n;
    // Filled with 0xEE, so the zeros below must have been written by the call and are not left
    // over from the start.
    std::memset(&n, 0xEE, sizeof n);
    EXPECT_EQ(client_get_network_req(h, 0, &n), 0);
    EXPECT_EQ(n.param.ip, 0u);  // past the 10 bytes received
    EXPECT_EQ(n.param.dhcp, 0);

    // Setting the first number back to 0 lifts the cut. With 4 as the second, the search must
    // still hand out just the 3 entries the device has.
    devsim::set_store_faults(*dev, {0, 4});
    const int32_t day = devsim::local_day_start(std::time(nullptr));
    LIST_RESULT_ST r{};
    EXPECT_EQ(search_face_info_req(h, devsim::kCaptureAbnormal, day, day + 86399, &r), 0);
    EXPECT_EQ(r.count, 3);
    client_release_search_face_result(&r);
}

TEST_F(CommandStore, CapturedFacesByKindAndTimeRangeWithTheirPictures) {
    const auto all = devsim::captures_of(*dev);
    ASSERT_EQ(all.size(), 45u);
    // Takes the newest capture back to the start of its day, counted in whole multiples of 86400
    // seconds: 1600000000 would give 1599955200. The search then runs to day + 86399, the last
    // second of that day.
    const int32_t day = all.back().time - all.back().time % 86400;

    size_t listed = 0;
    std::set<std::string> seen;
    for (int32_t kind :
         {devsim::kCaptureNormal, devsim::kCaptureAbnormal, devsim::kCaptureNoMask, devsim::kCaptureKind7}) {
        SCOPED_TRACE(kind);
        LIST_RESULT_ST r{};
        ASSERT_EQ(search_face_info_req(h, kind, day, day + 86399, &r), 0);
        size_t want = 0;
        // The expected number is counted from the device's own list, with both ends of the range
        // included; each match adds 1.
        for (const auto &c : all) want += c.kind == kind && c.time >= day && c.time <= day + 86399;
        ASSERT_EQ(size_t(r.count), want);
        const auto *e = static_cast<const CAPTURE_FACE_ST *>(r.items);
        for (int i = 0; i < r.count; ++i) {
            for (const char *path : {e[i].picture1_path, e[i].picture2_path}) {
                // Must hold before the path becomes a std::string, which reads up to the NUL; a
                // field without one would be read past its end.
                ASSERT_LT(strnlen(path, 264), 264u);
                const std::string p(path);
                EXPECT_EQ(p.rfind("/record/sd01/kelvane/data/", 0), 0u) << p;
                EXPECT_EQ(p.substr(p.size() - 4), ".jpg");
                // The leading slash is cut off because joining an absolute path to file_root()
                // would discard the root and open the path on the host itself.
                std::ifstream f(dev->file_root() / p.substr(1), std::ios::binary);
                // The extra parentheses keep this from being parsed as a function declaration.
                const Bytes jpeg((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                // Checked with ASSERT because the lines below index from both ends, which an empty
                // or missing file would not allow.
                ASSERT_GT(jpeg.size(), 100u) << p;
                EXPECT_EQ(jpeg[0], 0xFF);
                EXPECT_EQ(jpeg[1], 0xD8);
                // FF D9 is the marker that ends a JPEG, so together with the FF D8 at the front
                // the file is complete.
                EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
                EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
                seen.insert(p);
            }
        }
        listed += size_t(r.count);
        client_release_search_face_result(&r);
    }
    EXPECT_EQ(listed, 15u);
    // The 15 entries have two pictures each and all 30 paths differ, so no file is shared between
    // entries.
    EXPECT_EQ(seen.size(), 30u);

    // Both ends of the range belong to it.
    const auto &first = all.front();
    LIST_RESULT_ST r{};
    // A range of a single second must find the capture made in that second.
    ASSERT_EQ(search_face_info_req(h, first.kind, first.time, first.time, &r), 0);
    EXPECT_EQ(r.count, 1);
    client_release_search_face_result(&r);
    // Starting one second later leaves that capture out, and no other of its kind falls in the
    // next minute.
    ASSERT_EQ(search_face_info_req(h, first.kind, first.time + 1, first.time + 60, &r), 0);
    EXPECT_EQ(r.count, 0);
    // All three days.
    size_t normal = 0;
    for (const auto &c : all) normal += c.kind == devsim::kCaptureNormal;
    // From two days back to the end of the newest day, 3 * 86400 seconds in all, which must cover
    // every normal capture in the store.
    ASSERT_EQ(search_face_info_req(h, devsim::kCaptureNormal, day - 2 * 86400, day + 86399, &r), 0);
    EXPECT_EQ(size_t(r.count), normal);
    client_release_search_face_result(&r);

    PEOPLE_COUNT_ST pc{};
    ASSERT_EQ(client_get_today_peoplecount_req(h, 0, &pc), 0);
    EXPECT_EQ(pc.count[0] + pc.count[1] + pc.count[2], 13);
}

TEST_F(CommandStore, PortraitLibraryAddQueryDelete) {
    LIST_RESULT_ST r{};
    ASSERT_EQ(client_ai_portrait_info_query_req(h, PORTRAIT_QUERY_REQ_ST{}, &r), 0);
    // The library need not be empty at the start, so all later counts are measured against this
    // one.
    const int before = r.count;
    client_release_ai_portrait_info_query_resp_img_data(&r);
    const Bytes pic = pattern(200, 1);
    PORTRAIT_INFO_ST add{};
    // The first word of data is the entry's id and the text follows at offset 4.
    std::strcpy(reinterpret_cast<char *>(add.data + 4), "guest-dana");
    add.picture_len = int32_t(pic.size());
    // Only the pointer is stored, so pic has to live until the compare request at the end, which
    // uses the same record again.
    add.picture = pic.data();
    ASSERT_EQ(client_ai_portrait_info_add_req(h, add), 0);
    ASSERT_EQ(client_ai_portrait_info_query_req(h, PORTRAIT_QUERY_REQ_ST{}, &r), 0);
    // ASSERT, because e[before] is read next and exists only if the list has grown. The new entry
    // comes last.
    ASSERT_EQ(r.count, before + 1);
    const auto *e = static_cast<const PORTRAIT_ENTRY_ST *>(r.items);
    EXPECT_STREQ(reinterpret_cast<const char *>(e[before].data + 4), "guest-dana");
    int32_t id = 0;
    // The id was sent as 0 and is read back from the stored entry. It is copied out before the
    // release, since e points into the list being freed.
    std::memcpy(&id, e[before].data, 4);
    client_release_ai_portrait_info_query_resp_img_data(&r);
    EXPECT_EQ(client_ai_portrait_info_del_req(h, id), 0);
    // The id is gone after the first delete, so a repeated one is refused.
    EXPECT_EQ(client_ai_portrait_info_del_req(h, id), DEVLINK_ERR_FAILED);
    ASSERT_EQ(client_ai_portrait_cmp_req(h, add, &r), 0);
    // The comparison returns one entry for each portrait left, so the deleted one must not appear.
    EXPECT_EQ(r.count, before);
    client_release_ai_portrait_cmp_result(&r);
}

TEST(CommandStoreState, SettingsSurviveARestartWithTheSameStateDirectory) {
    // The process id keeps test runs that go on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("devsim-params-" + std::to_string(getpid()));
    // Files left by an earlier run with the same id would change what round 0 reads.
    std::filesystem::remove_all(dir);
    auto cfg = harness::device_config();
    cfg.state_dir = dir;
    ASSERT_EQ(harness::init(), 0);
    // Round 0 changes a setting and round 1 reads it back. The device is destroyed at the end of
    // each round, so the second one can know the value only from the state directory.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto dev = harness::start_device(cfg);
        const int h = harness::connect(*dev);
        ASSERT_GE(h, 0);
        ASSERT_EQ(client_auth_login_req(h, harness::login_record("admin", "pass1234")), 0);
        TEMPERATURE_PARAM_ST t{};
        ASSERT_EQ(client_get_temperature_param_req(h, 0, &t), 0);
        if (round == 0) {
            // The same record type serves the get and the set. Its first word is the ret_code in
            // an answer but the selector in a request, so it is set to 0 here.
            t.ret_code = 0;
            t.alarm_threshold = 38.1f;
            // The whole record is sent back with one field changed, so the other settings keep
            // their values.
            ASSERT_EQ(client_set_temperature_param_req(h, t), 0);
        } else {
            EXPECT_FLOAT_EQ(t.alarm_threshold, 38.1f);
        }
        ai_p2p_client_close(h);
    }
    ai_p2p_client_deinit();
    std::filesystem::remove_all(dir);
}

TEST(CommandStoreState, DamagedStateFileGivesTheFactorySettings) {
    const auto dir = std::filesystem::temp_directory_path() / ("devsim-damaged-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    {
        // The stream lives in a block of its own, so the file is written and closed before the
        // device starts and reads it.
        std::ofstream f(dir / "params.bin", std::ios::binary);
        // The length field claims 0x7FFFFFFF bytes, 2147483647, while three follow. The device has
        // to drop the record and start all the same.
        const uint8_t junk[] = {0xd0, 0x02, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 1, 2, 3};  // 720, huge length
        f.write(reinterpret_cast<const char *>(junk), sizeof junk);
    }
    auto cfg = harness::device_config();
    cfg.state_dir = dir;
    ASSERT_EQ(harness::init(), 0);
    {
        // The inner block ends the device's life before its state directory is removed below.
        auto dev = harness::start_device(cfg);
        const int h = harness::connect(*dev);
        ASSERT_GE(h, 0);
        ASSERT_EQ(client_auth_login_req(h, harness::login_record("admin", "pass1234")), 0);
        TEMPERATURE_PARAM_ST t{};
        ASSERT_EQ(client_get_temperature_param_req(h, 0, &t), 0);
        // The damaged record names command 720, the one that holds this threshold, so the factory
        // 37.3 shows that none of its bytes were taken over.
        EXPECT_FLOAT_EQ(t.alarm_threshold, 37.3f);
        ai_p2p_client_close(h);
    }
    ai_p2p_client_deinit();
    std::filesystem::remove_all(dir);
}

}  // namespace

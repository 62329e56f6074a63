// Answers a client must not trust, the console lines of the command set, the
// stream starts, and two threads sharing one handle.
#include <thread>

#include "commands_fixture.h"

namespace {

using namespace cmdtest;
using namespace std::chrono_literals;

// Nothing is added to the base; the class gives these tests a suite name. SetUp starts a new
// device for each test, so a scripted answer, a fault or a changed setting does not reach the next
// one.
class CommandEdges : public CommandTest {};

// Returns the bytes of one face entry as the device would send it. The seed fills the image data,
// so entries can be told apart. Each path is copied up to one byte less than its field into a
// zeroed record, so a longer text is cut and still ends in NUL.
Bytes face_entry(const std::string &path1, const std::string &path2, uint8_t seed) {
    CAPTURE_FACE_ST e{};
    std::memset(e.capture_data, seed, sizeof e.capture_data);
    std::strncpy(e.picture1_path, path1.c_str(), sizeof e.picture1_path - 1);
    std::strncpy(e.picture2_path, path2.c_str(), sizeof e.picture2_path - 1);
    return bytes_of(e);
}

TEST_F(CommandEdges, ShortAnswerZeroFillsTheRecordTail) {
    // First answers longer than the record, by less and by more than the zero
    // pad kept after an answer, all of whose bytes are not zero: none of them
    // may show through the short answer's tail below.
    for (size_t n : {sizeof(TEMPERATURE_PARAM_ST) + 16, sizeof(TEMPERATURE_PARAM_ST) + 3000}) {
        Bytes all(n, 0x77);
        // The first word of an answer is its ret_code, which the call returns; with 0x77 bytes
        // there the check for 0 below would fail.
        put_word(all, 0, 0);
        dev->script_answer(720, all);
        TEMPERATURE_PARAM_ST full{};
        ASSERT_EQ(client_get_temperature_param_req(h, 0, &full), 0);
        // The record's last byte came from the answer, so the long answer filled the whole record
        // and its surplus was dropped.
        EXPECT_EQ(bytes_of(full).back(), 0x77);
    }
    // Ten bytes, of which the first four become a ret_code of 0. Bytes 4 to 9 keep the pattern,
    // 0x3D up to 0x60, so the check on the first ten covers real data too.
    Bytes a = pattern(10, 0x21);
    put_word(a, 0, 0);
    dev->script_answer(720, a);
    TEMPERATURE_PARAM_ST t;
    // 0xEE is neither zero nor the 0x77 of the long answers, so a tail that was never written and
    // a tail showing old answer bytes both fail the check for zeros.
    std::memset(&t, 0xEE, sizeof t);
    EXPECT_EQ(client_get_temperature_param_req(h, 0, &t), 0);
    const Bytes got = bytes_of(t);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), a);
    EXPECT_EQ(Bytes(got.begin() + 10, got.end()), Bytes(sizeof t - 10, 0));

    // An answer of ret_code alone leaves everything after it zero.
    dev->script_answer(53, words({DEVLINK_ERR_LIVE_LIMIT}));
    DEV_INFO_ST info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(client_get_dev_info_req(h, 0, &info), DEVLINK_ERR_LIVE_LIMIT);
    EXPECT_EQ(info.version, 0u);
    EXPECT_EQ(info.device_text[0], 0);
}

// This call differs from the other getters: its return value only says that an answer came. A
// caller has to read ret_code in the record to learn that the file does not exist.
TEST_F(CommandEdges, FileInfoReturnsZeroWithTheDevicesVerdictInTheCopy) {
    dev->script_answer(19, words({DEVLINK_ERR_NO_FILE}));
    FILE_INFO_REQ_ST q{};
    std::strcpy(q.path, "/record/none.jpg");
    q.mode = 1;
    FILE_INFO_ST info;
    std::memset(&info, 0xEE, sizeof info);
    EXPECT_EQ(client_get_file_info_req(h, q, &info), 0);
    EXPECT_EQ(info.ret_code, DEVLINK_ERR_NO_FILE);
    EXPECT_EQ(info.file_len, 0);
    EXPECT_EQ(client_get_file_info_req(h, q, nullptr), DEVLINK_ERR_FAILED);
    // Still one request, the one from the first call, so the null result pointer was refused
    // before anything was sent.
    EXPECT_EQ(commands().size(), 1u);
}

TEST_F(CommandEdges, ListCountIsCutToTheWholeEntriesReceived) {
    // Count 5, two whole entries and half of a third.
    Bytes a = words({0, 5, 0});
    for (uint8_t i = 0; i < 2; ++i) {
        const Bytes e = face_entry("/record/a" + std::to_string(i) + ".jpg", "/b.jpg", i);
        a.insert(a.end(), e.begin(), e.end());
    }
    // The answer is now 12 + 2 * 856 + 400 = 2124 bytes. Behind the 12-byte header that makes two
    // whole entries of 856 bytes, so the announced 5 must come out as 2.
    a.resize(a.size() + 400, 0x77);
    dev->script_answer(75, a);
    LIST_RESULT_ST r{};
    EXPECT_EQ(search_face_info_req(h, 9, 0, 100, &r), 0);
    EXPECT_EQ(r.count, 2);
    ASSERT_NE(r.items, nullptr);
    EXPECT_STREQ(static_cast<CAPTURE_FACE_ST *>(r.items)[1].picture1_path, "/record/a1.jpg");
    // Release also sets items to null, and the repeated call below depends on that.
    client_release_search_face_result(&r);
    EXPECT_EQ(r.items, nullptr);
    EXPECT_EQ(client_release_search_face_result(&r), 0);  // twice is harmless
    EXPECT_EQ(client_release_search_face_result(nullptr), 0);

    // The same rule for the other lists: recordings, portraits, compare, by page.
    dev->script_answer(15, [] {
        Bytes b = words({0, 9, 0});
        // Behind the header are 56 bytes, which is three entries of 16 and 8 bytes over, so the 9
        // announced become 3.
        b.resize(12 + 3 * 16 + 8, 1);
        return b;
    }());
    EXPECT_EQ(client_rec_search_req(h, 0, 0, 0, 0, &r), 0);
    EXPECT_EQ(r.count, 3);
    client_release_rec_search_result(&r);
    dev->script_answer(39, words({0, 2, 0}));
    EXPECT_EQ(client_ai_portrait_info_query_req(h, PORTRAIT_QUERY_REQ_ST{}, &r), 0);
    // Two entries are announced but the answer ends after its header. The count drops to 0 and
    // items stays null, so there is nothing to release.
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.items, nullptr);
    dev->script_answer(200, [] {
        Bytes b = words({0, 1000000, 0});
        // A single entry of 552 bytes follows a count of one million; the count must follow the
        // bytes, not the announcement.
        b.resize(12 + 552, 2);
        return b;
    }());
    EXPECT_EQ(client_ai_portrait_cmp_req(h, PORTRAIT_INFO_ST{}, &r), 0);
    EXPECT_EQ(r.count, 1);
    client_release_ai_portrait_cmp_result(&r);
    dev->script_answer(716, [] {
        // The by-page header is eight words, 32 bytes: ret_code, five device words, a count of 4
        // and a last word of 99. One entry follows, so the count becomes 1. The 99 must not reach
        // the caller, who has to see items_slot as 0.
        Bytes b = words({0, 1, 2, 3, 4, 5, 4, 99});
        const Bytes e = face_entry("/record/p.jpg", "/q.jpg", 3);
        b.insert(b.end(), e.begin(), e.end());
        return b;
    }());
    FACE_PAGE_RESULT_ST p{};
    EXPECT_EQ(client_search_face_info_by_page_req(h, FACE_PAGE_REQ_ST{}, &p), 0);
    EXPECT_EQ(p.count, 1);
    EXPECT_EQ(p.device[4], 5);
    EXPECT_EQ(p.items_slot, 0u);
    ASSERT_NE(p.items, nullptr);
    EXPECT_STREQ(p.items[0].picture1_path, "/record/p.jpg");
    client_release_search_face_by_page_result(&p);
    EXPECT_EQ(p.items, nullptr);

    // A negative count is no entries.
    dev->script_answer(75, words({DEVLINK_ERR_NO_FILE, -3, 0}));
    // The device's ret_code is still returned when the count beside it is negative.
    EXPECT_EQ(search_face_info_req(h, 9, 0, 100, &r), DEVLINK_ERR_NO_FILE);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.items, nullptr);
}

TEST_F(CommandEdges, FaceSearchWithNoneAndWithThreeEntries) {
    dev->script_answer(75, words({0, 0, 0}));
    // The result starts with ones, so the zeros checked below must have been written by the call.
    LIST_RESULT_ST r{1, 1, nullptr};
    EXPECT_EQ(search_face_info_req(h, 3, 100, 200, &r), 0);
    EXPECT_EQ(r.ret_code, 0);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.items, nullptr);

    Bytes a = words({0, 3, 0});
    const std::string p263(263, 'p');  // fills the field up to its last byte, the NUL
    for (int i = 0; i < 3; ++i) {
        // Only the third entry has a path of its own, so finding it at the third entry's offset
        // shows that the entries lie one behind the other without gaps.
        const Bytes e = face_entry(i == 2 ? "/record/sd01/kelvane/data/third.jpg" : p263, "/x.jpg", uint8_t(i));
        a.insert(a.end(), e.begin(), e.end());
    }
    dev->script_answer(75, a);
    EXPECT_EQ(search_face_info_req(h, 3, 100, 200, &r), 0);
    ASSERT_EQ(r.count, 3);
    const auto *items = static_cast<const uint8_t *>(r.items);
    // 2568 is 3 * 856. The entries arrive byte for byte because each path already ends within its
    // field, so ending the texts changes nothing here.
    EXPECT_EQ(Bytes(items, items + 2568), Bytes(a.begin() + 12, a.end()));
    // The path field starts 328 bytes into an entry, so the third one is at 2 * 856 + 328 = 2040.
    EXPECT_STREQ(reinterpret_cast<const char *>(items + 2040), "/record/sd01/kelvane/data/third.jpg");
    EXPECT_EQ(std::strlen(reinterpret_cast<const char *>(items + 328)), 263u);
    client_release_search_face_result(&r);

    const auto cmds = commands();
    ASSERT_EQ(cmds.size(), 2u);
    // The request is three words: the kind and the two ends of the time range, in the order of the
    // arguments.
    EXPECT_EQ(cmds[1].payload, words({3, 100, 200}));
}

// A device whose texts fill their fields with no NUL: every text field devlink
// hands out ends within its field, keeping all but the field's last byte.
TEST_F(CommandEdges, TextsThatFillTheirFieldsEndWithinThem) {
    devsim::fill_text_fields(*dev);
    struct Field {
        const char *text;
        size_t width;
    };
    // For a 264-byte path this wants 263 characters and a NUL at index 263. The strnlen check
    // shows that no earlier byte was zeroed, and the 'x' before the NUL that the device's filler
    // is still there. A failed ASSERT leaves only this lambda, so the test goes on with the next
    // record.
    auto check = [](const char *what, std::initializer_list<Field> fields) {
        for (const Field &f : fields) {
            SCOPED_TRACE(what);
            EXPECT_EQ(f.text[f.width - 1], '\0');
            ASSERT_EQ(strnlen(f.text, f.width), f.width - 1) << "the device's bytes up to the last";
            EXPECT_EQ(f.text[f.width - 2], 'x');
        }
    };
// The width comes from sizeof, so the argument must be an array member; a pointer would give the
// size of the pointer.
#define FIELD(x) Field{x, sizeof x}
    LIST_RESULT_ST list{};
    ASSERT_EQ(search_face_info_req(h, FACE_SEARCH_NORMAL, 0, INT32_MAX, &list), 0);
    // More than one entry is needed to show that the texts are ended in each entry and not just in
    // the first.
    ASSERT_GT(list.count, 1);
    for (int i = 0; i < list.count; ++i) {
        const CAPTURE_FACE_ST &e = static_cast<const CAPTURE_FACE_ST *>(list.items)[i];
        check("face search", {FIELD(e.picture1_path), FIELD(e.picture2_path)});
        // The real start of the path survives; the filler only follows it.
        EXPECT_EQ(std::strncmp(e.picture1_path, "/record/", 8), 0);
    }
    client_release_search_face_result(&list);

    FACE_PAGE_REQ_ST page{};
    // Words 0 and 2 take the same kind and INT32_MAX as the plain search above; the other words
    // stay 0.
    page.words[0] = FACE_SEARCH_NORMAL;
    page.words[2] = INT32_MAX;
    FACE_PAGE_RESULT_ST pr{};
    ASSERT_EQ(client_search_face_info_by_page_req(h, page, &pr), 0);
    ASSERT_GT(pr.count, 0);
    for (int i = 0; i < pr.count; ++i)
        check("by page", {FIELD(pr.items[i].picture1_path), FIELD(pr.items[i].picture2_path)});
    client_release_search_face_by_page_result(&pr);

    DEV_INFO_ST info{};
    ASSERT_EQ(client_get_dev_info_req(h, 0, &info), 0);
    check("device information", {FIELD(info.device_text), FIELD(info.device_text2)});
    FTP_PARAM_RESP_ST ftp{};
    ASSERT_EQ(client_get_ftp_params_req(h, 0, &ftp), 0);
    check("FTP",
          {FIELD(ftp.param.server), FIELD(ftp.param.user), FIELD(ftp.param.password), FIELD(ftp.param.remote_dir)});
    EXPECT_EQ(ftp.param.port, 21) << "what follows the texts is untouched";
    MAIL_PARAM_RESP_ST mail{};
    ASSERT_EQ(client_get_mail_params_req(h, 0, &mail), 0);
    check("mail", {FIELD(mail.param.local4), FIELD(mail.param.local1), FIELD(mail.param.local2),
                   FIELD(mail.param.local3), FIELD(mail.param.url1), FIELD(mail.param.url2), FIELD(mail.param.url3)});
    TEMP_MODULE_INFO_ST module{};
    ASSERT_EQ(client_get_temperature_module_info(h, 0, &module), 0);
    check("thermal module", {FIELD(module.text_28), FIELD(module.text_36), FIELD(module.text_68)});
    UPGRADE_PREPARE_ST up{};
    ASSERT_EQ(client_update_soft_prepare_req(h, 0, &up), 0);
    check("upgrade prepare", {FIELD(up.upload_dir)});
    // The directory the device really uses still leads the text, with the filler behind it.
    EXPECT_EQ(std::strncmp(up.upload_dir, devsim::kUpgradeDir, std::strlen(devsim::kUpgradeDir)), 0);
    UPGRADE_PREPARE_REQ_ST upq{};
    upq.file_size = 1024;
    UPGRADE_PREPARE_ST up2{};
    // Both prepare commands answer with the same record, so the text must be ended on either way.
    ASSERT_EQ(client_update_soft_prepare_v2_req(h, upq, &up2), 0);
    check("upgrade prepare v2", {FIELD(up2.upload_dir)});
#undef FIELD
}

TEST_F(CommandEdges, StreamStartReturnsTheHandleOrTheRefusal) {
    // A start is answered with ret_code and then the stream handle. With ret_code 0 the call
    // returns the second word, here 7.
    dev->script_answer(3, words({0, 7}));
    EXPECT_EQ(client_live_req(h, 0, 1, 1), 7);
    dev->script_answer(3, words({DEVLINK_ERR_LOGIN}));
    EXPECT_EQ(client_live_req(h, 0, 1, 1), DEVLINK_ERR_LOGIN);
    // A refusal wins over whatever follows it: the 9 in the handle's place must not be returned.
    dev->script_answer(11, words({DEVLINK_ERR_AIDATA_LIMIT, 9}));
    EXPECT_EQ(client_ai_start_send_data_req(h, 0, 2), DEVLINK_ERR_AIDATA_LIMIT);
    // Zero is a valid stream handle, so a start that returns 0 has not failed.
    dev->script_answer(7, words({0, 0}));
    EXPECT_EQ(client_playback_req(h, 1, 2, 3, 4), 0);
    dev->script_answer(5, words({0}));
    EXPECT_EQ(client_stop_live_req(h, 7), 0);
    const auto cmds = commands();
    ASSERT_EQ(cmds.size(), 5u);
    EXPECT_EQ(cmds[0].payload, words({0, 1, 1}));
    EXPECT_EQ(cmds[4].command, 5u);
    // Stopping sends the handle that the start returned, as the only word.
    EXPECT_EQ(cmds[4].payload, words({7}));
}

TEST_F(CommandEdges, SnapshotAndPickedPictureAreCutToTheBytesReceived) {
    // The header announces 5000 bytes but 4000 follow, so size must come out as 4000; a caller
    // reading 5000 would run past the picture.
    Bytes a = words({0, 5000, 0});
    const Bytes pic = pattern(4000, 9);
    a.insert(a.end(), pic.begin(), pic.end());
    dev->script_answer(506, a);
    CAPTURE_JPEG_ST j{};
    EXPECT_EQ(client_get_capture_jpeg_req(h, 0, &j), 0);
    EXPECT_EQ(j.size, 4000);
    ASSERT_NE(j.picture, nullptr);
    EXPECT_EQ(Bytes(j.picture, j.picture + 4000), pic);
    client_get_capture_jpeg_relase(&j);
    EXPECT_EQ(j.picture, nullptr);
    EXPECT_EQ(client_get_capture_jpeg_relase(nullptr), 0);

    // The device's own snapshot is a whole JPEG.
    EXPECT_EQ(client_get_capture_jpeg_req(h, 0, &j), 0);
    // The script served one answer, so the second snapshot comes from the device itself and is
    // compared with the bytes the simulator says it sends.
    const Bytes snap = devsim::snapshot_jpeg(*dev);
    ASSERT_EQ(size_t(j.size), snap.size());
    EXPECT_EQ(Bytes(j.picture, j.picture + j.size), snap);
    // FF D8 is the marker that starts every JPEG file.
    EXPECT_EQ(j.picture[0], 0xFF);
    EXPECT_EQ(j.picture[1], 0xD8);
    client_get_capture_jpeg_relase(&j);

    // Pick up: length word 100 with 30 bytes behind it; a refusal allocates nothing.
    Bytes p(552, 0);
    // The length word sits at offset 544 of a 552-byte header. The answer ends 30 bytes after that
    // header, so the 100 becomes 30.
    put_word(p, 544, 100);
    p.resize(552 + 30, 0x3C);
    dev->script_answer(31, p);
    PORTRAIT_PICK_RESULT_ST r{};
    PORTRAIT_PICK_REQ_ST q{};
    EXPECT_EQ(client_ai_portrait_pick_up_req(h, q, &r), 0);
    EXPECT_EQ(r.picture_len, 30);
    ASSERT_NE(r.picture, nullptr);
    EXPECT_EQ(r.picture[29], 0x3C);
    client_release_ai_portrait_pick_up_resp_img_data(&r);
    EXPECT_EQ(r.picture, nullptr);
    dev->script_answer(31, words({DEVLINK_ERR_USER_LIMIT}));
    // A refused pick up returns DEVLINK_ERR_FAILED, not the code the device sent, unlike the
    // stream starts and the plain getters.
    EXPECT_EQ(client_ai_portrait_pick_up_req(h, q, &r), DEVLINK_ERR_FAILED);
    EXPECT_EQ(r.picture, nullptr);
    // A picture length with no picture behind it is refused before sending.
    q.picture_len = 10;
    // Earlier requests are dropped here, so an empty list at the end proves that neither of the
    // two calls sent anything.
    dev->clear_received();
    EXPECT_EQ(client_ai_portrait_pick_up_req(h, q, &r), DEVLINK_ERR_FAILED);
    EXPECT_EQ(client_ai_portrait_info_add_req(h, PORTRAIT_INFO_ST{{}, 5, 0, nullptr}), DEVLINK_ERR_FAILED);
    EXPECT_TRUE(commands().empty());
}

TEST_F(CommandEdges, NetworkAddressAndVersionWord) {
    // The capture has to exist before the call whose lines are checked.
    harness::LogCapture log;
    NETWORK_PARAM_RESP_ST n{};
    // The address is one number with the first octet in the highest byte: C0, A8, 01, 13 is
    // 192.168.1.19.
    n.param.ip = 0xC0A80113u;
    dev->script_answer(402, bytes_of(n));
    NETWORK_PARAM_RESP_ST got{};
    EXPECT_EQ(client_get_network_req(h, 0, &got), 0);
    EXPECT_EQ(got.param.ip, 0xC0A80113u);
    EXPECT_TRUE(log.contains("client_get_network_req: ipvalue = 0xc0a80113\n"));
    EXPECT_TRUE(log.contains("client_get_network_req: ipcovertostr= 192.168.1.19\n"));

    DEV_INFO_ST info{};
    EXPECT_EQ(client_get_dev_info_req(h, 0, &info), 0);
    EXPECT_EQ(info.version, 0x01020A03u);
    char text[32];
    // The version is printed one byte at a time from the highest, the third in hex, so 0x01020A03
    // reads V1.2.a.3.
    std::snprintf(text, sizeof text, "V%hhu.%hhu.%x.%hhu\n", uint8_t(info.version >> 24), uint8_t(info.version >> 16),
                  unsigned(uint8_t(info.version >> 8)), uint8_t(info.version));
    EXPECT_STREQ(text, "V1.2.a.3\n");
    EXPECT_STRNE(info.device_text, "");
    EXPECT_STRNE(info.device_text2, "");
}

TEST_F(CommandEdges, ConsoleLinesOfGoodAndFailedExchanges) {
    harness::LogCapture log;
    TEMPERATURE_PARAM_ST t{};
    EXPECT_EQ(client_get_temperature_param_req(h, 0, &t), 0);
    bool start = false;
    // The start line has text between the function name and "start" that is not fixed, so it is
    // matched by its pieces; rfind with position 0 accepts the prefix only at the start of the
    // line.
    for (const auto &l : log.lines())
        if (l.find("client_get_temperature_param_req: client_get_temperature_param_req ") != std::string::npos &&
            l.find(" start\n") != std::string::npos && l.rfind("(client_test\\src\\ai_p2p_client,", 0) == 0)
            start = true;
    EXPECT_TRUE(start);
    DEV_TYPE_ST d{};
    EXPECT_EQ(client_get_dev_type(h, 0, &d), 0);
    EXPECT_TRUE(log.contains("-----in client_get_dev_type ret_code:0\n"));
    SYS_MAINTENANCE_ST m{};
    EXPECT_EQ(client_get_sys_maintenance_req(h, 0, &m), 0);
    // Nothing was set before, so these are the values of a fresh device.
    EXPECT_TRUE(log.contains("ret_Code = 0  u32Size= 48 time=10800 day=0 open=1\n"));

    // A session that ends under a waiting command: -1 and the failure lines.
    dev->set_fault(devsim::Fault::never_answer);
    // The device will never answer, so the call below would keep waiting. This thread cuts the
    // connection after 200 ms, while the command is outstanding.
    std::thread closer([&] {
        std::this_thread::sleep_for(200ms);
        dev->drop_connections();
    });
    EXPECT_EQ(client_get_temperature_param_req(h, 0, &t), DEVLINK_ERR_FAILED);
    // The thread must be joined before it goes out of scope, or std::terminate ends the test run.
    closer.join();
    EXPECT_TRUE(log.contains("client_get_temperature_param_req ret_code err -1\n"));
    EXPECT_EQ(client_set_network_req(h, NETWORK_PARAM_ST{}), DEVLINK_ERR_FAILED);  // session gone: no exchange, no line
    EXPECT_FALSE(log.contains("client_set_network_req ret_code err"));
}

TEST_F(CommandEdges, TwoThreadsOnOneHandleEachGetTheirOwnAnswer) {
    // The device holds the first answer a while; the second request must wait for it.
    dev->on_command(53, [](devsim::Session &, const devsim::Request &) -> devsim::Answer {
        std::this_thread::sleep_for(300ms);
        DEV_INFO_ST i{};
        std::strcpy(i.device_text, "slow answer");
        return bytes_of(i);
    });
    DEV_INFO_ST info{};
    MAC_ADDR_ST mac{};
    // Starting at 1 makes a 0 proof that the call returned success.
    int rc_info = 1, rc_mac = 1;
    std::thread a([&] { rc_info = client_get_dev_info_req(h, 0, &info); });
    // The first request gets a 50 ms lead, so the second call starts while the device is still
    // holding its answer for 300 ms.
    std::this_thread::sleep_for(50ms);
    std::thread b([&] { rc_mac = client_get_mac_addr(h, 0, &mac); });
    a.join();
    b.join();
    EXPECT_EQ(rc_info, 0);
    EXPECT_EQ(rc_mac, 0);
    EXPECT_STREQ(info.device_text, "slow answer");
    // The address is 17 characters of text, read by length so that no NUL is needed behind it.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(mac.mac), 17), "02:00:5e:10:20:30");
    const auto cmds = commands();
    ASSERT_EQ(cmds.size(), 2u);
    // The sum is compared so that the check does not depend on which request arrived first.
    EXPECT_EQ(cmds[0].command + cmds[1].command, 53u + 800u);
}

}  // namespace

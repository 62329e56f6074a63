// Every command function against devsim, one row per function as the
// protocol's catalogue lists it: command number, request bytes, answer bytes,
// result kind.  The device answers each call with a scripted record, and the
// test checks what the device received (number and exact request bytes) and
// what the caller got (the record, the result).  Requests all travel on
// channel 0, which the direct transport shares with every channel.
#include <functional>
#include <type_traits>

#include "commands_fixture.h"

namespace {

using namespace cmdtest;

// Fills `sent` with the request the device must receive and `got` with the
// caller's record after the call; returns the function's result.
using Call = std::function<int(int h, Bytes &sent, Bytes &got)>;

// One catalogue line together with the code that exercises it. The macros and the braced rows
// below fill it by position, so moving or inserting a field means changing both.
struct Row {
    const char *name;
    uint32_t command;
    size_t req;    // request bytes (picture-carrying rows: record + kPicture)
    size_t ans;    // answer record bytes (list rows: header)
    // Picks both the scripted answer in answer_for and the checks after the call, so the two
    // switches must agree on each letter. G expects 0 and the record, A the device's own word, S
    // the second word of the answer, L the entries behind the header.
    char kind;     // A, G, S, L, or N (number and request only; the result is checked elsewhere)
    // Zero except for L rows, where answer_for scripts two entries of this size. The row's lambda
    // repeats the same number when it copies the items, so change them together.
    size_t entry;  // list entry bytes
    Call call;
};

// First argument of most calls. Later arguments count up from it (3, 4, 5), so a function that
// swaps or repeats its parameters produces a payload different from the expected words.
constexpr int32_t kSel = 3;
// Length of the picture tail. It is added to the record size in the req column, for example 580 +
// 10 = 590 bytes on the wire.
constexpr size_t kPicture = 10;

// Adapter for getters whose request is a single word. It keeps only the function pointer, so one
// template serves each record type, and R is deduced from the function's own signature.
template <class R>
Call g1(int (*fn)(int, int, R *)) {
    return [fn](int h, Bytes &s, Bytes &g) {
        s = words({kSel});
        R r;
        // The 0xEE fill makes bytes the call never wrote differ from zeros, so a partly filled
        // record shows up when it is compared. The cast to void pointer avoids compiler warnings
        // about writing raw bytes over a class type.
        std::memset(static_cast<void *>(&r), 0xEE, sizeof r);
        const int rc = fn(h, kSel, &r);
        // The record is captured whatever rc is; the test loop judges both. The full sizeof(R) is
        // taken, so the struct size has to fit the row's ans figure.
        g = bytes_of(r);
        return rc;
    };
}

// Like g1, but for getters that take two selectors. The request is the words 3 and 4, 8 bytes in
// that order.
template <class R>
Call g2(int (*fn)(int, int, int, R *)) {
    return [fn](int h, Bytes &s, Bytes &g) {
        s = words({kSel, kSel + 1});
        R r;
        std::memset(static_cast<void *>(&r), 0xEE, sizeof r);
        const int rc = fn(h, kSel, kSel + 1, &r);
        g = bytes_of(r);
        return rc;
    };
}

// Adapter for getters whose request is itself a record passed by value. The expected payload is
// the raw image of that record, so sizeof(Q) must equal the row's req.
template <class Q, class R>
Call gv(int (*fn)(int, Q, R *)) {
    return [fn](int h, Bytes &s, Bytes &g) {
        const Q q = record_from<Q>(pattern(sizeof(Q), 0x31));
        s = bytes_of(q);
        R r;
        std::memset(static_cast<void *>(&r), 0xEE, sizeof r);
        const int rc = fn(h, q, &r);
        g = bytes_of(r);
        return rc;
    };
}

// Adapter for setters. The answer holds nothing but a result word, which comes back as the return
// value, so the third parameter is unnamed and the caller's record stays empty.
template <class R>
Call set(int (*fn)(int, R)) {
    return [fn](int h, Bytes &s, Bytes &) {
        const R r = record_from<R>(pattern(sizeof(R), 0x52));
        s = bytes_of(r);
        return fn(h, r);
    };
}

// Adapter for actions that send one word and fill no record; the return value is all there is to
// check.
Call words1(int (*fn)(int, int)) {
    return [fn](int h, Bytes &s, Bytes &) {
        s = words({kSel});
        return fn(h, kSel);
    };
}

// Three selectors, sent as 3, 4, 5 in argument order, 12 bytes in all.
Call words3(int (*fn)(int, int, int, int)) {
    return [fn](int h, Bytes &s, Bytes &) {
        s = words({kSel, kSel + 1, kSel + 2});
        return fn(h, kSel, kSel + 1, kSel + 2);
    };
}

// Picture-carrying records: the wire image then kPicture bytes.
template <class R>
Call with_picture(int (*fn)(int, R), size_t wire) {
    // The wire size is passed in because the struct also holds the picture pointer, which means
    // nothing to the device. Only the first wire bytes go out, followed by the picture itself.
    return [fn, wire](int h, Bytes &s, Bytes &) {
        static const Bytes pic = pattern(kPicture, 0x90);
        R r = record_from<R>(pattern(wire, 0x61));
        // Both fields must be set before the expected image is taken below. The pattern would
        // otherwise leave an arbitrary length in the record, and the call could read past the 10
        // bytes that pic holds.
        r.picture_len = int32_t(kPicture);
        r.picture = pic.data();
        s = bytes_of(r, wire);
        // The picture follows the record directly, with no padding or extra length word between
        // them.
        s.insert(s.end(), pic.begin(), pic.end());
        return fn(h, r);
    };
}

// The macros take the function's name once and use it both as the trace label and as the pointer.
// Here the fixed 4 is the one-word request.
#define G1(fn, n, ans) \
    Row { #fn, n, 4, ans, 'G', 0, g1(&fn) }
#define G2(fn, n, ans) \
    Row { #fn, n, 8, ans, 'G', 0, g2(&fn) }
// Needs req as well as ans, since the request is a record whose size differs from row to row.
#define GV(fn, n, req, ans) \
    Row { #fn, n, req, ans, 'G', 0, gv(&fn) }
// The fixed 4 is the answer, a lone result word; the request size is the record's.
#define SET(fn, n, req) \
    Row { #fn, n, req, 4, 'A', 0, set(&fn) }
#define A1(fn, n) \
    Row { #fn, n, 4, 4, 'A', 0, words1(&fn) }

// Built once on first use and then shared by reference. The lambdas without captures and the
// adapters hold no session state, so the handle is supplied with each call.
const std::vector<Row> &rows() {
    static const std::vector<Row> r = {
        // Streams, playback, snapshot, talk
        {"client_live_req", 3, 12, 8, 'S', 0,
         [](int h, Bytes &s, Bytes &) {
             s = words({kSel, kSel + 1, kSel + 2});
             return client_live_req(h, kSel, kSel + 1, kSel + 2);
         }},
        A1(client_stop_live_req, 5),
        {"client_playback_req", 7, 16, 8, 'S', 0,
         [](int h, Bytes &s, Bytes &) {
             // Four words make the 16 request bytes. As an S row the call must return the second
             // word of the answer, not the first.
             s = words({3, 4, 5, 6});
             return client_playback_req(h, 3, 4, 5, 6);
         }},
        A1(client_stop_playback_req, 9),
        {"client_ai_start_send_data_req", 11, 8, 8, 'S', 0,
         [](int h, Bytes &s, Bytes &) {
             s = words({3, 4});
             return client_ai_start_send_data_req(h, 3, 4);
         }},
        A1(client_ai_stop_send_data_req, 13),
        {"client_rec_search_req", 15, 16, 12, 'L', 16,
         [](int h, Bytes &s, Bytes &g) {
             // The request is four words. The answer carries two 16-byte entries behind a 12-byte
             // header, so g should end up with 32 bytes.
             s = words({3, 4, 5, 6});
             LIST_RESULT_ST r{};
             const int rc = client_rec_search_req(h, 3, 4, 5, 6, &r);
             const auto *p = static_cast<const uint8_t *>(r.items);
             // The entries are copied out before the release call below, after which r.items must
             // no longer be read. A null pointer gives an empty g, which then fails the comparison
             // instead of crashing.
             g = p ? Bytes(p, p + size_t(r.count) * 16) : Bytes{};
             client_release_rec_search_result(&r);
             return rc;
         }},
        {"client_playback_ctrl_req", 17, 12, 4, 'A', 0, words3(&client_playback_ctrl_req)},
        {"client_get_capture_jpeg_req", 506, 4, 12, 'N', 0,
         [](int h, Bytes &s, Bytes &) {
             s = words({kSel});
             // An N row is answered with zeros and its return value is not examined. The result is
             // still released so that the call is paired as a caller would pair it.
             CAPTURE_JPEG_ST r{};
             const int rc = client_get_capture_jpeg_req(h, kSel, &r);
             client_get_capture_jpeg_relase(&r);
             return rc;
         }},
        G1(client_open_talk_req, 508, 12),
        G1(client_close_talk_req, 510, 4),
        // File information, configuration files and upgrade
        GV(client_get_file_info_req, 19, 132, 44),
        G1(client_import_config_files_req, 41, 260),
        A1(client_stop_import_config_files_req, 43),
        G1(client_export_config_files_req, 45, 772),
        A1(client_stop_export_config_files_req, 47),
        G1(client_update_soft_prepare_req, 57, 260),
        GV(client_update_soft_prepare_v2_req, 700, 68, 260),
        SET(client_update_soft_req, 59, 256),
        // Captured faces and portraits
        {"search_face_info_req", 75, 12, 12, 'L', 856,
         [](int h, Bytes &s, Bytes &g) {
             s = words({3, 4, 5});
             LIST_RESULT_ST r{};
             const int rc = search_face_info_req(h, 3, 4, 5, &r);
             const auto *p = static_cast<const uint8_t *>(r.items);
             // The factor 856 must match the entry column of this row; two entries give 1712
             // bytes.
             g = p ? Bytes(p, p + size_t(r.count) * 856) : Bytes{};
             client_release_search_face_result(&r);
             return rc;
         }},
        {"client_search_face_info_by_page_req", 716, 32, 32, 'L', 856,
         [](int h, Bytes &s, Bytes &g) {
             // Request and answer header are both 32 bytes here. This longer header keeps its
             // count at byte 24, which answer_for treats as a special case.
             const auto q = record_from<FACE_PAGE_REQ_ST>(pattern(32, 0x31));
             s = bytes_of(q);
             FACE_PAGE_RESULT_ST r{};
             const int rc = client_search_face_info_by_page_req(h, q, &r);
             const auto *p = reinterpret_cast<const uint8_t *>(r.items);
             g = p ? Bytes(p, p + size_t(r.count) * 856) : Bytes{};
             client_release_search_face_by_page_result(&r);
             return rc;
         }},
        GV(client_search_face_info_by_field_req, 900, 76, 6328),
        G1(client_get_today_peoplecount_req, 902, 16),
        {"client_ai_portrait_pick_up_req", 31, 24 + kPicture, 552, 'N', 0,
         [](int h, Bytes &s, Bytes &) {
             static const Bytes pic = pattern(kPicture, 0x90);
             // Written out by hand because with_picture only fits functions that take a record and
             // nothing else, while this one also fills a result. The payload is 24 + 10 = 34
             // bytes.
             PORTRAIT_PICK_REQ_ST q = record_from<PORTRAIT_PICK_REQ_ST>(pattern(24, 0x61));
             q.picture_len = int32_t(kPicture);
             q.picture = pic.data();
             s = bytes_of(q, 24);
             s.insert(s.end(), pic.begin(), pic.end());
             PORTRAIT_PICK_RESULT_ST r{};
             const int rc = client_ai_portrait_pick_up_req(h, q, &r);
             client_release_ai_portrait_pick_up_resp_img_data(&r);
             return rc;
         }},
        {"client_ai_portrait_info_add_req", 33, 580 + kPicture, 4, 'A', 0,
         with_picture(&client_ai_portrait_info_add_req, 580)},
        A1(client_ai_portrait_info_del_req, 35),
        {"client_ai_portrait_info_edit_req", 37, 836 + kPicture, 4, 'A', 0,
         with_picture(&client_ai_portrait_info_edit_req, 836)},
        {"client_ai_portrait_info_query_req", 39, 72, 12, 'L', 752,
         [](int h, Bytes &s, Bytes &g) {
             const auto q = record_from<PORTRAIT_QUERY_REQ_ST>(pattern(72, 0x31));
             s = bytes_of(q);
             LIST_RESULT_ST r{};
             const int rc = client_ai_portrait_info_query_req(h, q, &r);
             const auto *p = static_cast<const uint8_t *>(r.items);
             g = p ? Bytes(p, p + size_t(r.count) * 752) : Bytes{};
             client_release_ai_portrait_info_query_resp_img_data(&r);
             return rc;
         }},
        {"client_ai_portrait_cmp_req", 200, 580, 12, 'L', 552,
         [](int h, Bytes &s, Bytes &g) {
             auto q = record_from<PORTRAIT_INFO_ST>(pattern(580, 0x61));
             // Length and pointer are cleared before the expected image is taken, so the request
             // is exactly the 580-byte record with no picture behind it.
             q.picture_len = 0;
             q.picture = nullptr;
             s = bytes_of(q, 580);
             LIST_RESULT_ST r{};
             const int rc = client_ai_portrait_cmp_req(h, q, &r);
             const auto *p = static_cast<const uint8_t *>(r.items);
             // Copied before the release, as in the other list rows; two entries of 552 bytes make
             // 1104.
             g = p ? Bytes(p, p + size_t(r.count) * 552) : Bytes{};
             client_release_ai_portrait_cmp_result(&r);
             return rc;
         }},
        // Temperature, calibration, thermal view
        G1(client_get_temperature_param_req, 720, 164),
        SET(client_set_temperature_param_req, 722, 164),
        G1(client_get_redview_colorsel_param_req, 724, 12),
        {"client_set_redview_colorsel_param_req", 726, 12, 4, 'A', 0, words3(&client_set_redview_colorsel_param_req)},
        G1(client_get_redview_unitsel_param_req, 728, 12),
        {"client_set_redview_unitsel_param_req", 730, 12, 4, 'A', 0, words3(&client_set_redview_unitsel_param_req)},
        G1(client_get_redview_devip_param_req, 732, 76),
        SET(client_set_redview_devip_param_req, 734, 76),
        G1(client_get_redview_mask_param_req, 736, 92),
        SET(client_set_redview_mask_param_req, 738, 92),
        G1(client_play_customer_audio_req, 904, 4),
        G1(client_set_temperature_calibrate_trigger, 906, 8),
        G1(client_set_temperature_calibrate_restore, 908, 8),
        G1(client_set_temperature_calibrate_terminate, 910, 8),
        G1(client_get_temperature_calibrate_state, 912, 16),
        G1(client_get_temperature_module_info, 914, 104),
        G1(client_set_run_level_req, 916, 4),
        // Device parameters
        G1(client_get_img_req, 49, 24),
        SET(client_set_img_req, 51, 24),
        G1(client_get_img2_req, 79, 8),
        SET(client_set_img2_req, 81, 8),
        G1(client_get_ftp_params_req, 63, 212),
        SET(client_set_ftp_params_req, 65, 208),
        G1(client_get_mail_params_req, 67, 424),
        SET(client_set_mail_params_req, 69, 420),
        G1(client_get_time_req, 83, 84),
        SET(client_set_time_req, 85, 88),
        G1(client_get_network_req, 402, 220),
        SET(client_set_network_req, 400, 216),
        G1(client_get_sys_maintenance_req, 406, 48),
        SET(client_set_sys_maintenance_req, 404, 44),
        G1(client_get_intelligent_face_req, 410, 3384),
        SET(client_set_intelligent_face_req, 412, 3380),
        G2(client_get_advance_image_param_req, 414, 172),
        SET(client_set_advance_image_param_req, 416, 176),
        G1(client_get_rtspinfo_param_req, 418, 52),
        SET(client_set_rtspinfo_param_req, 420, 52),
        G1(client_get_snmpinfo_param_req, 422, 280),
        SET(client_set_snmpinfo_param_req, 424, 280),
        G1(client_get_ddns_param_req, 426, 128),
        SET(client_set_ddns_param_req, 428, 128),
        G1(client_get_upnp_param_req, 430, 44),
        SET(client_set_upnp_param_req, 432, 44),
        G1(client_get_platformDOW_param_req, 434, 124),
        SET(client_set_platformDOW_param_req, 436, 124),
        G1(client_get_platformGB28181_param_req, 438, 368),
        SET(client_set_platformGB28181_param_req, 440, 368),
        G1(client_get_serial_param_req, 442, 24),
        SET(client_set_serial_param_req, 444, 24),
        G1(client_get_MDalarm_param_req, 448, 396),
        SET(client_set_MDalarm_param_req, 450, 396),
        G1(client_get_IOalarm_param_req, 452, 364),
        SET(client_set_IOalarm_param_req, 454, 364),
        G1(client_get_networkerr_handle_param_req, 456, 80),
        SET(client_set_networkerr_handle_param_req, 458, 80),
        G1(client_get_store_param_req, 460, 280),
        SET(client_set_store_param_req, 462, 280),
        G1(client_get_capturepic_param_req, 464, 276),
        SET(client_set_capturepic_param_req, 466, 276),
        G1(client_get_disk_param_req, 468, 132),
        SET(client_set_disk_format_param_req, 470, 52),
        G1(client_get_videomask_param_req, 472, 92),
        SET(client_set_videomask_param_req, 474, 92),
        G1(client_get_ROI_param_req, 476, 92),
        SET(client_set_ROI_param_req, 478, 92),
        G1(client_get_OSD_param_req, 480, 1128),
        SET(client_set_OSD_param_req, 482, 1128),
        G2(client_get_videoenc_param_req, 488, 28),
        SET(client_set_videoenc_param_req, 490, 32),
        G1(client_get_audioenc_param_req, 492, 20),
        SET(client_set_audioenc_param_req, 494, 20),
        G1(client_get_ptz_param_req, 496, 16),
        SET(client_set_ptz_param_req, 498, 16),
        G1(client_get_ieee802_param_req, 500, 244),
        SET(client_set_ieee802_param_req, 502, 244),
        G2(client_get_ai_config_req, 702, 3384),
        SET(client_set_ai_config_req, 704, 3380),
        G1(client_get_extern_network_alarm_req, 706, 72),
        SET(client_set_extern_network_alarm_req, 708, 68),
        // Other single commands
        G1(client_get_dev_info_req, 53, 304),
        G1(client_get_p2p_info_req, 55, 76),
        SET(client_set_user_pass_req, 71, 64),
        G1(client_get_extern_device_status_req, 73, 12),
        SET(client_phone_push_notifications_req, 77, 76),
        A1(client_set_system_restore_req, 408),
        GV(client_get_syslog_req, 504, 4836, 4836),
        GV(client_set_ai_rect_extra_info_req, 600, 1812, 4),
        G1(client_set_extern_network_event_req, 710, 4),
        SET(client_ptz_ctrl_req, 740, 24),
        G1(client_get_mac_addr, 800, 36),
        G1(client_get_dev_type, 804, 8),
        G1(client_get_ircam_type, 808, 8),
    };
    return r;
}

// The scripted answer for a row: a patterned record whose first word is 0,
// -7 for actions, (0, 7) for starts, two entries for lists.
Bytes answer_for(const Row &r) {
    switch (r.kind) {
        case 'G': {
            // The seed is the low byte of the command number, for example 720 gives 208, so most
            // neighbouring rows get different data and a mixed-up answer is noticed. Numbers 256
            // apart share a seed.
            Bytes a = pattern(r.ans, uint8_t(r.command));
            // The leading word is the result, and the pattern would otherwise put an arbitrary
            // code there. For a 4-byte answer this clears the whole record, and the caller's 0xEE
            // fill then shows whether it was written.
            put_word(a, 0, 0);
            return a;
        }
        case 'A':
            // A failure code rather than 0 proves that the function hands on the device's word and
            // does not simply report success.
            return words({DEVLINK_ERR_FILE_OPEN});
        case 'S':
            // The first word says the start succeeded; the second is the value the caller must get
            // back.
            return words({0, 7});
        case 'L': {
            Bytes a(r.ans, 0);
            put_word(a, 0, 0);
            // Writes the entry count, 2. It sits at byte 4 of the 12-byte header and at byte 24 of
            // the 32-byte one, so a new list row with another layout needs its own case here.
            put_word(a, r.ans == 32 ? 24 : 4, 2);
            // Both entries come from one continuous pattern and are appended after the header.
            // With 16-byte entries the answer is 12 + 32 = 44 bytes.
            const Bytes e = pattern(2 * r.entry, 0x44);
            a.insert(a.end(), e.begin(), e.end());
            return a;
        }
        default: {
            // N rows get a zeroed record of full length, enough for the call to finish with an
            // answer of the expected size.
            Bytes a(r.ans, 0);
            return a;
        }
    }
}

// Adds nothing to the shared fixture, which supplies the device, the session handle and
// commands(); it only gives these tests their own suite name.
class CommandTable : public CommandTest {};

// Runs all rows over one session, so each pass first clears what the device recorded and scripts
// its own answer before calling. The trace names the row when a check fails.
TEST_F(CommandTable, EveryFunctionSendsItsNumberAndRecordAndReadsItsAnswer) {
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        // Without this the commands of earlier rows would still be listed, and the count of one
        // below would fail from the second row on.
        dev->clear_received();
        const Bytes answer = answer_for(row);
        // Has to come before the call, which returns only with its result already in hand.
        dev->script_answer(row.command, answer);
        Bytes sent, got;
        const int rc = row.call(h, sent, got);

        const auto cmds = commands();
        // An assertion rather than an expectation, because cmds[0] is read next and would be out
        // of range on an empty list. A wrong count therefore ends the test and skips the remaining
        // rows.
        ASSERT_EQ(cmds.size(), 1u);
        EXPECT_EQ(cmds[0].command, row.command);
        // The size is checked against the table's literal as well as through sent. If a struct
        // changed its layout, payload and sent would change together and still agree; only the
        // literal would catch it.
        EXPECT_EQ(cmds[0].payload.size(), row.req);
        EXPECT_EQ(cmds[0].payload, sent);

        switch (row.kind) {
            case 'G':
                EXPECT_EQ(rc, 0);
                // The record is compared with the answer after texts_ended has been applied for
                // this command, not with the raw scripted bytes.
                EXPECT_EQ(got, texts_ended(row.command, answer));
                break;
            case 'A':
                EXPECT_EQ(rc, DEVLINK_ERR_FILE_OPEN);
                break;
            case 'S':
                // This is the second scripted word. Returning the first would give 0.
                EXPECT_EQ(rc, 7);
                break;
            case 'L':
                EXPECT_EQ(rc, 0);
                // Skips the header, since the lambdas collect only the entries. For a 12-byte
                // header and 16-byte entries, bytes 12 to 43 are compared. The cast gives the
                // signed offset that iterators expect.
                EXPECT_EQ(got, texts_ended(row.command, Bytes(answer.begin() + long(row.ans), answer.end())));
                break;
            default:
                break;
        }
    }
}

// Kind X: nothing reaches the device, -16, and the five guarded ones say so.
TEST_F(CommandTable, NotOfferedFunctionsSendNothing) {
    harness::LogCapture log;
    // Compared as a whole, including the trailing newline, so the text must stay identical to what
    // the library logs.
    const std::string line = "--------------------NOT_ALLOW_CALL_BY_OTHER_USER--------------------------\n";
    // A marker value that the calls below must leave alone. Three of them receive its address.
    int32_t word = 5;
    char usb[16] = {};
    // The lambdas capture the handle and the output variables by reference, so the table must not
    // outlive this function body.
    const struct {
        const char *name;
        std::function<int()> call;
        bool logs;
    } cases[] = {
        {"client_run_shell_req", [&] { return client_run_shell_req(h, SHELL_CMD_ST{"reboot"}); }, false},
        {"client_set_mac_addr", [&] { return client_set_mac_addr(h, MAC_ADDR_ST{}); }, false},
        {"client_set_dev_type", [&] { return client_set_dev_type(h, 1); }, false},
        {"client_set_ircam_type", [&] { return client_set_ircam_type(h, 1); }, false},
        {"client_set_dev_serial_num", [&] { return client_set_dev_serial_num(h, "X1"); }, true},
        {"client_get_dev_camera_num", [&] { return client_get_dev_camera_num(h, &word); }, true},
        {"client_get_dev_usb_info", [&] { return client_get_dev_usb_info(h, usb, sizeof usb); }, true},
        {"client_get_rs485_input", [&] { return client_get_rs485_input(h, &word); }, true},
        {"client_get_rtc_data", [&] { return client_get_rtc_data(h, &word); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The capture keeps growing from case to case, so each case is judged by the number of
        // lines it added.
        const size_t before = log.lines().size();
        EXPECT_EQ(c.call(), DEVLINK_ERR_NOT_SUPPORTED);
        const auto lines = log.lines();
        EXPECT_EQ(lines.size() - before, c.logs ? 1u : 0u);
        // The size is tested first so that back() is not called on an empty list and an older
        // case's line is not taken for this one.
        if (c.logs && lines.size() > before) { EXPECT_EQ(lines.back(), line); }
    }
    // One check after the loop covers the three functions that were given this address.
    EXPECT_EQ(word, 5);  // outputs untouched
    // A heartbeat round trip later the device still has seen nothing.
    EXPECT_EQ(client_get_dev_type(h, 0, nullptr), DEVLINK_ERR_FAILED);
    // Covers the nine cases and the call with a null record just above, which fails without
    // sending a request.
    EXPECT_TRUE(commands().empty());
}

// Without a session nothing is sent and the records stay as they were, except
// the three lists that clear their result first.
TEST_F(CommandTable, UnknownHandleFailsAndLeavesRecords) {
    TEMPERATURE_PARAM_ST t;
    // Each byte becomes 0x5A, so the untouched result word reads 0x5A5A5A5A. The handle h + 1
    // stands for a session that was never opened.
    std::memset(&t, 0x5A, sizeof t);
    EXPECT_EQ(client_get_temperature_param_req(h + 1, 0, &t), DEVLINK_ERR_FAILED);
    EXPECT_EQ(t.ret_code, 0x5A5A5A5A);
    // Starts with non-zero fields and a pointer to a stack object. The call must drop that pointer
    // without freeing it, then leave a zero count and a null list even though it fails.
    LIST_RESULT_ST l{7, 3, &t};
    EXPECT_EQ(search_face_info_req(h + 1, 9, 0, 1, &l), DEVLINK_ERR_FAILED);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.items, nullptr);
    // The record goes in by value, so there is nothing to leave unchanged; only the code and the
    // absence of a request matter.
    EXPECT_EQ(client_set_img_req(h + 1, IMG_PARAM_ST{}), DEVLINK_ERR_FAILED);
    // Checked once for the three calls above. The fixture's real session is still there, so a
    // request sent on it by mistake would be seen here.
    EXPECT_TRUE(commands().empty());
}

}  // namespace

// The device command set.  Every command is one row of kCommands; the
// exported functions are one line each on top of a handful of templates that
// carry the exchange, the copy-out and the console lines.  Answers are
// untrusted: every record copy goes through CommandScope::copy_out (never past
// what was received, the rest zero); lists, pictures and start answers are
// unpacked by the wire codec (wire.h), which cuts every count and size a
// device announces to what it really sent.
//
// Locks: each exchange holds the slot's command lock (CommandScope) for its
// request, wait and copy-out; release and kind-X functions take none.
#include "commands.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "devlink.h"
#include "log.h"
#include "session.h"
#include "wire.h"

// Fills the module place in the "(module,line)" prefix of the console lines below. The doubled
// backslashes are C escapes, so each pair prints as one.
#define DL_MODULE "client_test\\src\\ai_p2p_client"

namespace devlink {
namespace {

// Shorthands for the rules column of kCommands. A row with E writes a console line when the send
// fails.
constexpr uint16_t E = kLogErr;
// SE adds the entry line, which exchange writes before it looks up the handle, so it shows up even
// for a call with a bad handle.
constexpr uint16_t SE = kLogStart | kLogErr;

// The function name is turned into the row's text by #fn, so the table and ROW_OF spell a command
// the same way. The constant 0 before the rules is the channel. __LINE__ is the line of the row
// itself, and the console lines print it as the command's line number, so moving a row changes the
// log output.
#define ROW(fn, n, req, ans, entry, kind, rules) \
    CommandRow { #fn, n, req, ans, entry, Kind::kind, 0, uint16_t(rules), __LINE__ }

// name, number, request bytes, answer bytes (list: header), entry bytes, kind, rules.
// Every request here travels on channel 0; only the file-transfer starts and
// stops (file_transfer.cpp) use channel 2.
constexpr CommandRow kCommands[] = {
    // Streams, playback, snapshot, talk
    ROW(client_live_req, 3, 12, 8, 0, S, 0),
    ROW(client_stop_live_req, 5, 4, 4, 0, A, 0),
    ROW(client_playback_req, 7, 16, 8, 0, S, 0),
    ROW(client_stop_playback_req, 9, 4, 4, 0, A, 0),
    ROW(client_ai_start_send_data_req, 11, 8, 8, 0, S, 0),
    ROW(client_ai_stop_send_data_req, 13, 4, 4, 0, A, 0),
    ROW(client_rec_search_req, 15, 16, 12, 16, L, kClearFirst | kLogMallocNull),
    ROW(client_playback_ctrl_req, 17, 12, 4, 0, A, 0),
    ROW(client_get_capture_jpeg_req, 506, 4, 12, 0, G, SE),
    ROW(client_open_talk_req, 508, 4, 12, 0, G, SE),
    ROW(client_close_talk_req, 510, 4, 4, 0, G, SE),
    // File information, configuration files and upgrade (single exchanges)
    ROW(client_get_file_info_req, 19, 132, 44, 0, G, 0),
    ROW(client_import_config_files_req, 41, 4, 260, 0, G, 0),
    ROW(client_stop_import_config_files_req, 43, 4, 4, 0, A, 0),
    ROW(client_export_config_files_req, 45, 4, 772, 0, G, 0),
    ROW(client_stop_export_config_files_req, 47, 4, 4, 0, A, 0),
    ROW(client_update_soft_prepare_req, 57, 4, 260, 0, G, 0),
    ROW(client_update_soft_req, 59, 256, 4, 0, A, 0),
    ROW(client_update_soft_prepare_v2_req, 700, 68, 260, 0, G, E),
    // Captured faces and portrait library
    ROW(search_face_info_req, 75, 12, 12, 856, L, kClearFirst | kLogMallocNull),
    ROW(client_search_face_info_by_page_req, 716, 32, 32, 856, L, kLogMallocNull | kLogPage),
    ROW(client_search_face_info_by_field_req, 900, 76, 6328, 0, G, SE),
    ROW(client_get_today_peoplecount_req, 902, 4, 16, 0, G, E),
    ROW(client_ai_portrait_pick_up_req, 31, 24, 552, 0, G, 0),
    ROW(client_ai_portrait_info_add_req, 33, 580, 4, 0, A, 0),
    ROW(client_ai_portrait_info_del_req, 35, 4, 4, 0, A, 0),
    ROW(client_ai_portrait_info_edit_req, 37, 836, 4, 0, A, 0),
    ROW(client_ai_portrait_info_query_req, 39, 72, 12, 752, L, 0),
    ROW(client_ai_portrait_cmp_req, 200, 580, 12, 552, L, kClearFirst | kLogMallocNull),
    // Temperature, calibration, thermal view
    ROW(client_get_temperature_param_req, 720, 4, 164, 0, G, SE),
    ROW(client_set_temperature_param_req, 722, 164, 4, 0, A, E),
    ROW(client_get_redview_colorsel_param_req, 724, 4, 12, 0, G, SE),
    ROW(client_set_redview_colorsel_param_req, 726, 12, 4, 0, A, E),
    ROW(client_get_redview_unitsel_param_req, 728, 4, 12, 0, G, SE),
    ROW(client_set_redview_unitsel_param_req, 730, 12, 4, 0, A, E),
    ROW(client_get_redview_devip_param_req, 732, 4, 76, 0, G, SE),
    ROW(client_set_redview_devip_param_req, 734, 76, 4, 0, A, E),
    ROW(client_get_redview_mask_param_req, 736, 4, 92, 0, G, SE),
    ROW(client_set_redview_mask_param_req, 738, 92, 4, 0, A, E),
    ROW(client_play_customer_audio_req, 904, 4, 4, 0, G, SE),
    ROW(client_set_temperature_calibrate_trigger, 906, 4, 8, 0, G, SE),
    ROW(client_set_temperature_calibrate_restore, 908, 4, 8, 0, G, SE),
    ROW(client_set_temperature_calibrate_terminate, 910, 4, 8, 0, G, SE),
    ROW(client_get_temperature_calibrate_state, 912, 4, 16, 0, G, SE),
    ROW(client_get_temperature_module_info, 914, 4, 104, 0, G, SE),
    ROW(client_set_run_level_req, 916, 4, 4, 0, G, SE),
    // Device parameters: get, then set
    ROW(client_get_img_req, 49, 4, 24, 0, G, 0),
    ROW(client_set_img_req, 51, 24, 4, 0, A, 0),
    ROW(client_get_img2_req, 79, 4, 8, 0, G, 0),
    ROW(client_set_img2_req, 81, 8, 4, 0, A, 0),
    ROW(client_get_ftp_params_req, 63, 4, 212, 0, G, 0),
    ROW(client_set_ftp_params_req, 65, 208, 4, 0, A, 0),
    ROW(client_get_mail_params_req, 67, 4, 424, 0, G, 0),
    ROW(client_set_mail_params_req, 69, 420, 4, 0, A, 0),
    ROW(client_get_time_req, 83, 4, 84, 0, G, 0),
    ROW(client_set_time_req, 85, 88, 4, 0, A, 0),
    ROW(client_get_network_req, 402, 4, 220, 0, G, kLogNetAddr),
    ROW(client_set_network_req, 400, 216, 4, 0, A, kLogNetSetErr),
    ROW(client_get_sys_maintenance_req, 406, 4, 48, 0, G, SE | kLogMaintenance),
    ROW(client_set_sys_maintenance_req, 404, 44, 4, 0, A, E),
    ROW(client_get_intelligent_face_req, 410, 4, 3384, 0, G, SE),
    ROW(client_set_intelligent_face_req, 412, 3380, 4, 0, A, E),
    ROW(client_get_advance_image_param_req, 414, 8, 172, 0, G, SE),
    ROW(client_set_advance_image_param_req, 416, 176, 4, 0, A, E),
    ROW(client_get_rtspinfo_param_req, 418, 4, 52, 0, G, SE),
    ROW(client_set_rtspinfo_param_req, 420, 52, 4, 0, A, E),
    ROW(client_get_snmpinfo_param_req, 422, 4, 280, 0, G, SE),
    ROW(client_set_snmpinfo_param_req, 424, 280, 4, 0, A, E),
    ROW(client_get_ddns_param_req, 426, 4, 128, 0, G, SE),
    ROW(client_set_ddns_param_req, 428, 128, 4, 0, A, E),
    ROW(client_get_upnp_param_req, 430, 4, 44, 0, G, SE),
    ROW(client_set_upnp_param_req, 432, 44, 4, 0, A, E),
    ROW(client_get_platformDOW_param_req, 434, 4, 124, 0, G, SE),
    ROW(client_set_platformDOW_param_req, 436, 124, 4, 0, A, E),
    ROW(client_get_platformGB28181_param_req, 438, 4, 368, 0, G, SE),
    ROW(client_set_platformGB28181_param_req, 440, 368, 4, 0, A, E),
    ROW(client_get_serial_param_req, 442, 4, 24, 0, G, SE),
    ROW(client_set_serial_param_req, 444, 24, 4, 0, A, E),
    ROW(client_get_MDalarm_param_req, 448, 4, 396, 0, G, SE),
    ROW(client_set_MDalarm_param_req, 450, 396, 4, 0, A, E),
    ROW(client_get_IOalarm_param_req, 452, 4, 364, 0, G, SE),
    ROW(client_set_IOalarm_param_req, 454, 364, 4, 0, A, E),
    ROW(client_get_networkerr_handle_param_req, 456, 4, 80, 0, G, SE),
    ROW(client_set_networkerr_handle_param_req, 458, 80, 4, 0, A, E),
    ROW(client_get_store_param_req, 460, 4, 280, 0, G, SE),
    ROW(client_set_store_param_req, 462, 280, 4, 0, A, E),
    ROW(client_get_capturepic_param_req, 464, 4, 276, 0, G, SE),
    ROW(client_set_capturepic_param_req, 466, 276, 4, 0, A, E),
    ROW(client_get_disk_param_req, 468, 4, 132, 0, G, SE),
    ROW(client_set_disk_format_param_req, 470, 52, 4, 0, A, E),
    ROW(client_get_videomask_param_req, 472, 4, 92, 0, G, SE),
    ROW(client_set_videomask_param_req, 474, 92, 4, 0, A, E),
    ROW(client_get_ROI_param_req, 476, 4, 92, 0, G, SE),
    ROW(client_set_ROI_param_req, 478, 92, 4, 0, A, E),
    ROW(client_get_OSD_param_req, 480, 4, 1128, 0, G, SE),
    ROW(client_set_OSD_param_req, 482, 1128, 4, 0, A, E),
    ROW(client_get_videoenc_param_req, 488, 8, 28, 0, G, SE),
    ROW(client_set_videoenc_param_req, 490, 32, 4, 0, A, E),
    ROW(client_get_audioenc_param_req, 492, 4, 20, 0, G, SE),
    ROW(client_set_audioenc_param_req, 494, 20, 4, 0, A, E),
    ROW(client_get_ptz_param_req, 496, 4, 16, 0, G, SE),
    ROW(client_set_ptz_param_req, 498, 16, 4, 0, A, E),
    ROW(client_get_ieee802_param_req, 500, 4, 244, 0, G, SE),
    ROW(client_set_ieee802_param_req, 502, 244, 4, 0, A, E),
    ROW(client_get_ai_config_req, 702, 8, 3384, 0, G, 0),
    ROW(client_set_ai_config_req, 704, 3380, 4, 0, A, 0),
    ROW(client_get_extern_network_alarm_req, 706, 4, 72, 0, G, 0),
    ROW(client_set_extern_network_alarm_req, 708, 68, 4, 0, A, 0),
    // Other single commands
    ROW(client_get_dev_info_req, 53, 4, 304, 0, G, 0),
    ROW(client_get_p2p_info_req, 55, 4, 76, 0, G, 0),
    ROW(client_set_user_pass_req, 71, 64, 4, 0, A, 0),
    ROW(client_get_extern_device_status_req, 73, 4, 12, 0, G, 0),
    ROW(client_phone_push_notifications_req, 77, 76, 4, 0, A, 0),
    ROW(client_set_system_restore_req, 408, 4, 4, 0, A, E),
    ROW(client_get_syslog_req, 504, 4836, 4836, 0, G, SE),
    ROW(client_set_ai_rect_extra_info_req, 600, 1812, 4, 0, G, SE),
    ROW(client_set_extern_network_event_req, 710, 4, 4, 0, G, 0),
    ROW(client_ptz_ctrl_req, 740, 24, 4, 0, A, E),
    ROW(client_get_mac_addr, 800, 4, 36, 0, G, kLogFactoryMac),
    ROW(client_get_dev_type, 804, 4, 8, 0, G, kLogFactory),
    ROW(client_get_ircam_type, 808, 4, 8, 0, G, kLogFactory),
    // Not offered
    ROW(client_run_shell_req, 0, 0, 0, 0, X, 0),
    ROW(client_set_mac_addr, 0, 0, 0, 0, X, 0),
    ROW(client_set_dev_type, 0, 0, 0, 0, X, 0),
    ROW(client_set_ircam_type, 0, 0, 0, 0, X, 0),
    ROW(client_set_dev_serial_num, 0, 0, 0, 0, X, kLogNotAllowed),
    ROW(client_get_dev_camera_num, 0, 0, 0, 0, X, kLogNotAllowed),
    ROW(client_get_dev_usb_info, 0, 0, 0, 0, X, kLogNotAllowed),
    ROW(client_get_rs485_input, 0, 0, 0, 0, X, kLogNotAllowed),
    ROW(client_get_rtc_data, 0, 0, 0, 0, X, kLogNotAllowed),
};
#undef ROW

// Doubles as the "not found" result of index_of, since valid indexes run from 0 to kCount - 1.
constexpr size_t kCount = sizeof kCommands / sizeof kCommands[0];

// Linear search by exact, case-sensitive text. ROW_OF runs it at compile time inside template
// arguments, and find_command runs it at run time. The first match wins, so a second row with the
// same name could not be reached by name.
constexpr size_t index_of(std::string_view name) {
    for (size_t i = 0; i < kCount; ++i)
        if (name == kCommands[i].name) return i;
    return kCount;
}

// Gives the templates their row as a compile-time constant, so sizes, kind and rules can be
// checked with static_assert and used in if constexpr. The reference points into kCommands, which
// has static storage, and a constexpr reference needs that.
template <size_t I>
constexpr const CommandRow &row() {
    // ROW_OF yields kCount for a name that has no row. This check turns that into a readable build
    // error, so an exported function cannot be built without its table row.
    static_assert(I < kCount, "command not in the table");
    return kCommands[I];
}

// The row of an exported function, found at compile time.
#define ROW_OF(fn) index_of(#fn)

// ---------------------------------------------------------------------------
// Record words.

int32_t first_word(const void *rec) {
    int32_t v;
    // memcpy rather than a cast pointer, because rec may be of any record type and a read through
    // int32_t * could break the aliasing or alignment rules. The record must hold at least four
    // bytes, and they are taken in the host's byte order.
    std::memcpy(&v, rec, sizeof v);
    return v;
}

// The stored answer, for the codec's decoders.
wire::Bytes answer_of(const CommandScope &cs) { return {cs.answer(), cs.answer_len()}; }

// ---------------------------------------------------------------------------
// Texts handed out.  devlink.h promises the text fields of these records
// NUL-terminated within their fields; a device may fill one to its last byte
// (or send garbage), and a reader would then run past the field.  The last
// byte of each such field becomes NUL: a text that fills its field loses its
// last character, and nothing is read beyond the record.  Records without
// text fields are handed out exactly as they came.

template <size_t N>
void end_text(char (&text)[N]) {
    // N comes from the array type, so a plain char pointer does not compile here and the index
    // cannot miss the field's size. In a 64-byte field byte 63 is overwritten: a 64-character text
    // keeps 63 characters, while a shorter terminated one is unchanged as a string.
    text[N - 1] = '\0';
}

// Fallback for records without an overload of their own; it also lets get work with a bare int32_t
// answer. An exact non-template overload is preferred over it. A new record with text fields needs
// such an overload, declared above get: otherwise the call quietly lands here and the texts stay
// unterminated.
template <class Record>
void end_texts(Record &) {}
// Works on one list entry, not on a whole answer; end_face_texts calls it for each entry of the
// copied array.
void end_texts(CAPTURE_FACE_ST &r) {
    end_text(r.picture1_path);
    end_text(r.picture2_path);
}
void end_texts(UPGRADE_PREPARE_ST &r) { end_text(r.upload_dir); }
void end_texts(TEMP_MODULE_INFO_ST &r) {
    end_text(r.text_28);
    end_text(r.text_36);
    end_text(r.text_68);
}
// The texts sit in the nested param, not directly in the answer record: the table gives 212 bytes
// for this answer and 208 for the record that client_set_ftp_params_req sends.
void end_texts(FTP_PARAM_RESP_ST &r) {
    end_text(r.param.server);
    end_text(r.param.user);
    end_text(r.param.password);
    end_text(r.param.remote_dir);
}
// Same nesting as in the FTP answer, with 424 bytes received against 420 sent. A text field added
// to the record must be added here too, since nothing checks that the list is complete.
void end_texts(MAIL_PARAM_RESP_ST &r) {
    end_text(r.param.local4);
    end_text(r.param.local1);
    end_text(r.param.local2);
    end_text(r.param.local3);
    end_text(r.param.url1);
    end_text(r.param.url2);
    end_text(r.param.url3);
}
void end_texts(DEV_INFO_ST &r) {
    end_text(r.device_text);
    end_text(r.device_text2);
}

// The face entries of a list (the face searches); other lists carry no texts.
void end_face_texts(void *items, size_t count) {
    // items must be an array of at least count face entries, so count has to be the number the
    // codec cut to the received bytes, not the one the device announced. A null items is fine with
    // count 0, because the loop then never touches it.
    auto *faces = static_cast<CAPTURE_FACE_ST *>(items);
    for (size_t i = 0; i < count; ++i) end_texts(faces[i]);
}

// ---------------------------------------------------------------------------
// Console lines.

void log_entry(const CommandRow &c) {
    // The name is printed twice on purpose of the format: once in the prefix and once in the
    // message. The number is the row's line in the table, not the line of the caller.
    if (c.rules & kLogStart) DL_LOG_RAW("(%s,%d)%s: %s %d start\n", DL_MODULE, c.line, c.name, c.name, c.line);
}

// Called after a failed send. The number printed is a fixed -1, so a timeout looks the same as any
// other failure in the log even though exchange returns it separately. A refused handle or a
// negative ret_code from the device does not come through here.
void log_failed(const CommandRow &c) {
    if (c.rules & kLogErr) DL_LOG_RAW("%s ret_code err %d\n", c.name, -1);
    // The command name is written out because client_set_network_req is the one row that carries
    // this rule.
    if (c.rules & kLogNetSetErr) DL_LOG_RAW("client_set_network_req ret_code err %d\n", -1);
    if (c.rules & kLogFactoryMac) DL_LOG_RAW("-----come in goto err\n");
    if (c.rules & kLogFactory) DL_LOG_RAW("--in %s---come in goto err\n", c.name);
}

// Lines written after a good exchange from the record just copied out.
void log_answer(const CommandRow &c, const void *rec) {
    // rec is read according to the row's rules, not its type, so a rule may be set only on a row
    // whose answer has the matching layout. kLogNetAddr belongs to client_get_network_req and
    // kLogMaintenance to client_get_sys_maintenance_req; on another row the casts below would read
    // the wrong record.
    if (c.rules & (kLogFactory | kLogFactoryMac)) DL_LOG_RAW("-----in %s ret_code:%d\n", c.name, first_word(rec));
    if (c.rules & kLogNetAddr) {
        const auto *r = static_cast<const NETWORK_PARAM_RESP_ST *>(rec);
        // Taken as a number with the first part of the address in the top byte. For 0x0A0B0C0D the
        // shifts below give 10, 11, 12 and 13, in that order.
        const uint32_t ip = r->param.ip;
        DL_LOG_RAW("(%s,%d)%s: ipvalue = %#x\n", DL_MODULE, c.line, c.name, ip);
        DL_LOG_RAW("(%s,%d)%s: ipcovertostr= %d.%d.%d.%d\n", DL_MODULE, c.line, c.name, int(ip >> 24),
                   int((ip >> 16) & 0xff), int((ip >> 8) & 0xff), int(ip & 0xff));
    }
    if (c.rules & kLogMaintenance) {
        const auto *m = static_cast<const SYS_MAINTENANCE_ST *>(rec);
        // The casts match the %d conversions, which take an int; a variadic call does not convert
        // a wider or unsigned argument by itself.
        DL_LOG_RAW("(%s,%d)%s: ret_Code = %d  u32Size= %d time=%d day=%d open=%d\n", DL_MODULE, c.line, c.name,
                   m->ret_Code, int(m->u32Size), m->time, int(m->day), int(m->open));
    }
}

// ---------------------------------------------------------------------------
// The exchange and the result kinds.

// One exchange as every sending command runs it: entry line, handle lookup and
// command lock, send, and on success on_answer(cs) under the same lock.
template <class F>
int exchange(const CommandRow &c, int handle, const void *req, size_t req_len, const void *extra, size_t extra_len,
             F &&on_answer) noexcept {
    // The exported functions have C linkage and this function is noexcept, so an exception that
    // got out would end the process. Whatever the lookup, the send or on_answer throws becomes
    // DEVLINK_ERR_FAILED instead.
    try {
        log_entry(c);
        // cs lives until this function returns, so on_answer still runs under the command lock.
        // The bytes it sees belong to the scope: anything the caller is to keep must be copied
        // before on_answer returns.
        CommandScope cs(handle);
        // A refused handle returns without a failure line, and nothing has been sent. The caller's
        // output record has not been touched by this function either.
        if (!cs.ok()) return DEVLINK_ERR_FAILED;
        // on_answer is skipped when the send fails, so the caller's record keeps its earlier
        // content unless the command cleared it beforehand, as list does under kClearFirst.
        if (const int rc = cs.send(c.number, req, req_len, extra, extra_len); rc != 0) {
            log_failed(c);
            // Timeout is the one send error passed on as it is; the other codes are folded into
            // -1. A caller that wants to tell a silent device from a broken exchange has to
            // compare with DEVLINK_ERR_TIMEOUT.
            return rc == DEVLINK_ERR_TIMEOUT ? rc : -1;
        }
        // The result is whatever on_answer makes of the answer, often the device's ret_code. A
        // negative value can therefore come from the device after a good exchange, with the output
        // record filled.
        return on_answer(cs);
    } catch (...) { return DEVLINK_ERR_FAILED; }
}

// The picture that follows a record: none for a length of 0 or less; a
// positive length with no bytes behind it is refused before anything is sent.
bool picture_piece(int32_t len, const void *data, size_t &out_len) {
    // The sign is tested before the cast because a negative length turned into size_t would be
    // huge. With len -5 the result is 0 and data is not looked at; with len 2000 and a null data,
    // out_len becomes 2000 and the function returns false, so callers must check the result first.
    out_len = len > 0 ? size_t(len) : 0;
    return out_len == 0 || data != nullptr;
}

// Kind A: sends the record (and the picture, if any), returns ret_code.
template <size_t I>
int action_bytes(int handle, const void *req, size_t req_len, const void *extra = nullptr, size_t extra_len = 0) {
    // Sends req_len bytes as given, without comparing them with the row; action and action_picture
    // take care of the size. The kind check keeps a command whose answer carries more than
    // ret_code from being used here, where the rest would be lost.
    constexpr const CommandRow &c = row<I>();
    static_assert(c.kind == Kind::A);
    return exchange(c, handle, req, req_len, extra, extra_len, [](CommandScope &cs) { return cs.ret_code(); });
}

template <size_t I, class Req>
int action(int handle, const Req &req) {
    // The record's memory layout is its wire layout, so its size must equal the table's request
    // size. For client_set_time_req that is 88 bytes; adding a field to the struct without
    // changing the row stops the build.
    static_assert(sizeof(Req) == row<I>().req_bytes, "request record size");
    return action_bytes<I>(handle, &req, sizeof req);
}

// Kind A with a picture after the record's wire image.
template <size_t I, class Rec>
int action_picture(int handle, const Rec &rec) {
    size_t n = 0;
    // Refused before exchange is entered, so there is no console line, no lock and no traffic for
    // a record that announces a picture but has none.
    if (!picture_piece(rec.picture_len, rec.picture, n)) return DEVLINK_ERR_FAILED;
    // Sends the first req_bytes of the record, 580 for the add and 836 for the edit command, and
    // not sizeof rec as action does: the record also holds a picture pointer, which has meaning
    // only inside this process. The picture's bytes follow as the extra piece.
    return action_bytes<I>(handle, &rec, row<I>().req_bytes, rec.picture, n);
}

template <size_t I, class... W>
int action_words(int handle, W... w) {
    // Each argument becomes one 32-bit word, in the order given. action then checks the total, so
    // three arguments make the 12 bytes that client_playback_ctrl_req needs, and a missing or
    // surplus argument fails to compile.
    const std::array<int32_t, sizeof...(W)> req{int32_t(w)...};
    return action<I>(handle, req);
}

// Kind G: copies the answer record into *out (zero past what arrived).
template <size_t I, class Req, class Out>
int get(int handle, const Req &req, Out *out) {
    constexpr const CommandRow &c = row<I>();
    // These checks tie both records to the row at compile time. copy_out below writes sizeof *out
    // bytes, so an answer struct that drifted from the table would otherwise shift or cut fields
    // without notice.
    static_assert(c.kind == Kind::G);
    static_assert(sizeof(Req) == c.req_bytes, "request record size");
    static_assert(sizeof(Out) == c.ans_bytes, "answer record size");
    // A null record is refused before anything is sent. This matters for commands that change the
    // device but are of kind G, such as client_set_run_level_req: without a place for the answer
    // the action does not happen.
    if (!out) return DEVLINK_ERR_FAILED;
    return exchange(c, handle, &req, sizeof req, nullptr, 0, [&](CommandScope &cs) {
        // The order counts: copy first, then terminate the texts, then log, so that the later
        // steps work on the caller's own finished copy and not on the raw answer.
        cs.copy_out(out, sizeof *out);
        end_texts(*out);
        log_answer(c, out);
        // Relies on ret_code being the first word of the record. The record stays filled even when
        // this value is negative.
        return first_word(out);
    });
}

// File information: the device's verdict stays in the copy; the call itself
// reports only whether the exchange happened.
int file_info(int handle, const FILE_INFO_REQ_ST &req, FILE_INFO_ST *out) {
    constexpr const CommandRow &c = row<ROW_OF(client_get_file_info_req)>();
    // sizeof does not evaluate its operand, so *out is not read here and the check stands before
    // the null test without harm.
    static_assert(sizeof req == c.req_bytes && sizeof *out == c.ans_bytes);
    if (!out) return DEVLINK_ERR_FAILED;
    return exchange(c, handle, &req, sizeof req, nullptr, 0, [&](CommandScope &cs) {
        cs.copy_out(out, sizeof *out);
        // The difference from get, which would return the record's first word. A caller must look
        // into *out to learn what the device said, because 0 here can go with a refusal.
        return 0;
    });
}

template <size_t I, class Out>
int get_sel(int handle, int sel, Out *out) {
    // The conversion fixes the request type to int32_t and with it the size to 4 bytes; using this
    // on a row with another request size fails in get's static_assert.
    return get<I>(handle, int32_t(sel), out);
}

template <size_t I, class Out>
int get_sel2(int handle, int a, int b, Out *out) {
    // Sends a first and b second as 8 bytes, matching rows such as client_get_videoenc_param_req.
    return get<I>(handle, std::array<int32_t, 2>{a, b}, out);
}

// Kind S: the new stream's handle (answer word 1), or the negative ret_code.
template <size_t I, class... W>
int start(int handle, W... w) {
    constexpr const CommandRow &c = row<I>();
    // Every argument is one 4-byte word: client_live_req passes 3 for its 12 bytes and
    // client_playback_req 4 for its 16. An argument count that does not fit the row stops the
    // build.
    static_assert(c.kind == Kind::S && sizeof...(W) * 4 == c.req_bytes);
    const std::array<int32_t, sizeof...(W)> req{int32_t(w)...};
    return exchange(c, handle, &req, sizeof req, nullptr, 0, [](CommandScope &cs) {
        const wire::StartAnswer a = wire::decode_start_answer(answer_of(cs));
        // The caller tells the two meanings apart by the sign. An answer with ret_code 0 and
        // handle 5 gives 5, and one with ret_code -3 gives -3; a ret_code of 0 or more is not
        // itself reported.
        return a.ret_code < 0 ? a.ret_code : a.handle;
    });
}

// A devlink-allocated copy of bytes (list entries, a picture): nullptr for
// none; false when the copy cannot be had.
bool copy_bytes(wire::Bytes bytes, void **copy) {
    *copy = nullptr;
    // Nothing to copy counts as success with a null pointer, so callers can tell it from a failed
    // allocation. It also avoids malloc(0), which may return either null or a pointer depending on
    // the platform.
    if (bytes.empty()) return true;
    // Must be malloc, because the release functions give the memory back with std::free. The copy
    // is needed since bytes points into the stored answer, which is valid only while the
    // CommandScope lives.
    void *a = std::malloc(bytes.size());
    if (!a) return false;
    std::memcpy(a, bytes.data(), bytes.size());
    *copy = a;
    return true;
}

// Kind L on a LIST_RESULT_ST: ret_code, count cut to the whole entries
// received, devlink's array of them.
template <size_t I>
int list(int handle, const void *req, size_t req_len, const void *extra, size_t extra_len, LIST_RESULT_ST *r) {
    constexpr const CommandRow &c = row<I>();
    // Checks the answer header only. The length of the request is not compared with the row here,
    // so each caller is responsible for passing the table's request size.
    static_assert(c.kind == Kind::L && c.ans_bytes == sizeof(LIST_HEAD_ST));
    if (!r) return DEVLINK_ERR_FAILED;
    // Done before the exchange, so a bad handle or a timeout leaves an empty result instead of old
    // data. The old items pointer is overwritten and not freed: a result used before has to go
    // through its release function first.
    if (c.rules & kClearFirst) *r = LIST_RESULT_ST{};
    return exchange(c, handle, req, req_len, extra, extra_len, [&](CommandScope &cs) {
        // Example for client_rec_search_req, with a 12-byte header and 16-byte entries: if the
        // device announces 10 entries but 52 bytes arrive, 40 bytes follow the header, which hold
        // 2 whole entries, and a.count is 2.
        const wire::ListAnswer a =
            wire::decode_list_answer(answer_of(cs), {c.ans_bytes, wire::kListCountAt, c.entry_bytes});
        r->ret_code = a.ret_code;
        // The record is made a valid empty list before the allocation is tried, and count is set
        // last. If the copy fails the caller finds the device's ret_code with count 0 and null
        // items, not a count without an array.
        r->count = 0;
        r->items = nullptr;
        if (!copy_bytes(a.entries, &r->items)) {
            // A row without kLogMallocNull, such as the portrait query, fails with the same return
            // value but without a line.
            if (c.rules & kLogMallocNull) DL_LOG_RAW("(%s,%d)%s: malloc is NULL error!\n", DL_MODULE, c.line, c.name);
            return DEVLINK_ERR_FAILED;
        }
        // The entry type is recognised by its size alone. A new list command whose entries happen
        // to have the same size as CAPTURE_FACE_ST would be treated as faces and get bytes
        // overwritten, so it would need a different test here.
        if constexpr (c.entry_bytes == sizeof(CAPTURE_FACE_ST)) end_face_texts(r->items, a.count);  // the face search
        r->count = int32_t(a.count);
        // ret_code is not examined before the entries are copied, so callers should release the
        // result whatever the sign of the return value; releasing null items does nothing.
        return int(r->ret_code);
    });
}

template <size_t I>
int not_offered() {
    // Takes neither handle nor record, so there is no lookup, lock or traffic, and output pointers
    // of the exported functions are left untouched. The kind check keeps a working command from
    // being stubbed out by accident.
    constexpr const CommandRow &c = row<I>();
    static_assert(c.kind == Kind::X);
    if (c.rules & kLogNotAllowed)
        DL_LOG_RAW("--------------------NOT_ALLOW_CALL_BY_OTHER_USER--------------------------\n");
    return DEVLINK_ERR_NOT_SUPPORTED;
}

// A template because items is void * in LIST_RESULT_ST and a typed pointer in FACE_PAGE_RESULT_ST.
// The result record itself belongs to the caller and is not freed.
template <class R>
int release_items(R *r) {
    if (!r) return 0;
    std::free(r->items);
    // Makes a second release harmless, since free(nullptr) does nothing. count is not changed
    // here, so it must not be used to walk items after a release.
    r->items = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// The few commands that do more than one kind's copy.

int by_page(int handle, const FACE_PAGE_REQ_ST &req, FACE_PAGE_RESULT_ST *r) {
    constexpr const CommandRow &c = row<ROW_OF(client_search_face_info_by_page_req)>();
    // This command cannot go through list: its header is 32 bytes instead of 12, and the caller
    // gets the whole header, not just ret_code and count.
    static_assert(sizeof(FACE_PAGE_REQ_ST) == c.req_bytes && c.ans_bytes == FACE_PAGE_HEAD_WIRE_SIZE);
    if (!r) return DEVLINK_ERR_FAILED;
    return exchange(c, handle, &req, sizeof req, nullptr, 0, [&](CommandScope &cs) {
        // Copies the header alone. The entries that follow it on the wire are handled by the codec
        // and end up in a separate allocation.
        cs.copy_out(r, FACE_PAGE_HEAD_WIRE_SIZE);
        // Cleared after copy_out and not before, since copy_out writes received bytes into the
        // record: nothing that came from the device can remain as a pointer the caller might
        // follow or free.
        r->items_slot = 0;
        r->items = nullptr;
        // The count stands at a different offset than in the plain lists, hence kPageCountAt. The
        // cut works the same way: it is limited to the whole 856-byte entries received.
        const wire::ListAnswer a =
            wire::decode_list_answer(answer_of(cs), {c.ans_bytes, wire::kPageCountAt, c.entry_bytes});
        const size_t n = a.count;
        // Replaces the count the device announced, which copy_out may just have written, until the
        // array really exists.
        r->count = 0;
        // A separate void pointer, because copy_bytes writes through void ** and the address of
        // the typed r->items cannot be passed as one.
        void *items = nullptr;
        if (!copy_bytes(a.entries, &items)) {
            DL_LOG_RAW("(%s,%d)%s: malloc is NULL error!\n", DL_MODULE, c.line, c.name);
            return DEVLINK_ERR_FAILED;
        }
        // Must run before the console line below, which prints a path with %s and depends on the
        // terminator.
        end_face_texts(items, n);
        r->items = static_cast<CAPTURE_FACE_ST *>(items);
        r->count = int32_t(n);
        // items[0] exists only with at least one entry; with none, items is null. The size is the
        // bytes copied: 3 entries give 3 * 856 = 2568.
        if (n > 0)
            DL_LOG_RAW("(%s,%d)%s: image_count:%d size:%d  path:%s\n", DL_MODULE, c.line, c.name, int(n),
                       int(n * c.entry_bytes), r->items[0].picture1_path);
        return int(r->ret_code);
    });
}

int capture_jpeg(int handle, int sel, CAPTURE_JPEG_ST *r) {
    constexpr const CommandRow &c = row<ROW_OF(client_get_capture_jpeg_req)>();
    static_assert(c.ans_bytes == CAPTURE_JPEG_HEAD_WIRE_SIZE && c.req_bytes == 4);
    // Checked before the exchange, so no snapshot is requested when there is nowhere to put it.
    if (!r) return DEVLINK_ERR_FAILED;
    const int32_t req = sel;
    return exchange(c, handle, &req, sizeof req, nullptr, 0, [&](CommandScope &cs) {
        // The picture follows the 12-byte header, and its announced size is cut to what arrived.
        // If a device announces 50000 bytes and 30000 follow the header, a.picture has 30000.
        const wire::PictureAnswer a = wire::decode_picture_answer(answer_of(cs), c.ans_bytes, wire::kJpegSizeAt);
        r->ret_code = a.ret_code;
        // Put in place before the allocation, so a failed copy leaves a null picture of size 0
        // next to the device's ret_code. An earlier picture is not freed here and must have been
        // released by the caller.
        r->picture = nullptr;
        r->size = 0;
        void *p = nullptr;
        if (!copy_bytes(a.picture, &p)) return DEVLINK_ERR_FAILED;
        r->picture = static_cast<uint8_t *>(p);
        // The size of the copy, not the number the device announced, so reading size bytes from
        // picture stays inside the allocation.
        r->size = int32_t(a.picture.size());
        return int(r->ret_code);
    });
}

int pick_up(int handle, const PORTRAIT_PICK_REQ_ST &req, PORTRAIT_PICK_RESULT_ST *r) {
    constexpr const CommandRow &c = row<ROW_OF(client_ai_portrait_pick_up_req)>();
    static_assert(c.req_bytes == PORTRAIT_PICK_REQ_WIRE_SIZE && c.ans_bytes == PORTRAIT_PICK_RESULT_WIRE_SIZE);
    if (!r) return DEVLINK_ERR_FAILED;
    size_t pic = 0;
    // The request's own picture is checked before the result is touched: on this refusal *r still
    // holds what the caller left in it.
    if (!picture_piece(req.picture_len, req.picture, pic)) return DEVLINK_ERR_FAILED;
    // Sends the 24 bytes of the wire image and not sizeof req, because the struct also has a local
    // picture pointer. The picture itself travels as the extra piece behind them.
    return exchange(c, handle, &req, c.req_bytes, req.picture, pic, [&](CommandScope &cs) {
        cs.copy_out(r, c.ans_bytes);
        // Set right after the copy and before the first return, so each path from here on leaves a
        // pointer that the release function can take.
        r->picture = nullptr;
        // Unlike the other commands, a refusal by the device is returned as DEVLINK_ERR_FAILED and
        // not as its own code; that code can still be read from r->ret_code.
        if (r->ret_code < 0) return DEVLINK_ERR_FAILED;
        const wire::PictureAnswer a = wire::decode_picture_answer(answer_of(cs), c.ans_bytes, wire::kPickSizeAt);
        // Overwrites the length copied from the device with the number of picture bytes received,
        // so it agrees with the allocation made below.
        r->picture_len = int32_t(a.picture.size());
        void *p = nullptr;
        if (!copy_bytes(a.picture, &p)) {
            // Keeps length and pointer in step when the memory cannot be had: a null picture goes
            // with a length of 0.
            r->picture_len = 0;
            return DEVLINK_ERR_FAILED;
        }
        r->picture = static_cast<uint8_t *>(p);
        return int(r->ret_code);
    });
}

}  // namespace

// Hands out the static table itself, so the pointer stays valid for the whole run and must not be
// freed. count may be null when the caller does not need it.
const CommandRow *command_table(size_t *count) {
    if (count) *count = kCount;
    return kCommands;
}

const CommandRow *find_command(const char *name) {
    // index_of takes a string_view, and building one from a null pointer is undefined behaviour,
    // so null is answered here.
    if (!name) return nullptr;
    const size_t i = index_of(name);
    // Rows of kind X are found like the others. For client_run_shell_req the result is not null
    // but a row with number 0 and no sizes, so a caller that wants to send must look at the kind.
    return i < kCount ? &kCommands[i] : nullptr;
}

}  // namespace devlink

using namespace devlink;

extern "C" {

// Streams, playback, snapshot, talk
DEVLINK_API int client_live_req(int h, int channel, int stream, int mode) {
    // h is the device's handle, while the result is the handle of the new stream or a negative
    // code. The three words go out in the order channel, stream, mode.
    return start<ROW_OF(client_live_req)>(h, channel, stream, mode);
}
DEVLINK_API int client_stop_live_req(int h, int id) { return action_words<ROW_OF(client_stop_live_req)>(h, id); }
DEVLINK_API int client_playback_req(int h, int w0, int w1, int w2, int w3) {
    // The four words are passed on unchanged and unchecked; the device alone decides what it
    // accepts.
    return start<ROW_OF(client_playback_req)>(h, w0, w1, w2, w3);
}
DEVLINK_API int client_stop_playback_req(int h, int id) {
    return action_words<ROW_OF(client_stop_playback_req)>(h, id);
}
DEVLINK_API int client_ai_start_send_data_req(int h, int channel, int kind) {
    return start<ROW_OF(client_ai_start_send_data_req)>(h, channel, kind);
}
DEVLINK_API int client_ai_stop_send_data_req(int h, int id) {
    return action_words<ROW_OF(client_ai_stop_send_data_req)>(h, id);
}
DEVLINK_API int client_rec_search_req(int h, int w0, int w1, int w2, int w3, LIST_RESULT_ST *r) {
    const std::array<int32_t, 4> req{w0, w1, w2, w3};
    // sizeof req gives 4 * 4 = 16 bytes, the row's request size. list does not compare the two, so
    // the array must keep its four words. The entries are handed back with
    // client_release_rec_search_result.
    return list<ROW_OF(client_rec_search_req)>(h, &req, sizeof req, nullptr, 0, r);
}
DEVLINK_API int client_playback_ctrl_req(int h, int w0, int w1, int w2) {
    return action_words<ROW_OF(client_playback_ctrl_req)>(h, w0, w1, w2);
}
// A picture received here belongs to the caller until it is passed to
// client_get_capture_jpeg_relase.
DEVLINK_API int client_get_capture_jpeg_req(int h, int sel, CAPTURE_JPEG_ST *r) { return capture_jpeg(h, sel, r); }
// The spelling is part of the exported C name, so changing it would break programs that link to
// it. size keeps its value after the release, so the null pointer is the sign that the picture is
// gone.
DEVLINK_API int client_get_capture_jpeg_relase(CAPTURE_JPEG_ST *r) {
    if (r) {
        std::free(r->picture);
        r->picture = nullptr;
    }
    return 0;
}
DEVLINK_API int client_open_talk_req(int h, int sel, TALK_OPEN_ST *r) {
    return get_sel<ROW_OF(client_open_talk_req)>(h, sel, r);
}
DEVLINK_API int client_close_talk_req(int h, int sel, int32_t *r) {
    // A command of kind G although its answer is just ret_code: *r receives the same value that is
    // returned, and with a null r the request is not sent at all.
    return get_sel<ROW_OF(client_close_talk_req)>(h, sel, r);
}

// File information, configuration files and upgrade
DEVLINK_API int client_get_file_info_req(int h, FILE_INFO_REQ_ST req, FILE_INFO_ST *info) {
    // The request is passed by value, as in the other record commands. This is part of the C
    // calling convention of the export, so switching to a pointer would break existing callers.
    return file_info(h, req, info);
}
DEVLINK_API int client_import_config_files_req(int h, int sel, CONFIG_IMPORT_ST *r) {
    return get_sel<ROW_OF(client_import_config_files_req)>(h, sel, r);
}
DEVLINK_API int client_stop_import_config_files_req(int h, int sel) {
    return action_words<ROW_OF(client_stop_import_config_files_req)>(h, sel);
}
DEVLINK_API int client_export_config_files_req(int h, int sel, CONFIG_EXPORT_ST *r) {
    return get_sel<ROW_OF(client_export_config_files_req)>(h, sel, r);
}
DEVLINK_API int client_stop_export_config_files_req(int h, int sel) {
    return action_words<ROW_OF(client_stop_export_config_files_req)>(h, sel);
}
DEVLINK_API int client_update_soft_prepare_req(int h, int sel, UPGRADE_PREPARE_ST *r) {
    return get_sel<ROW_OF(client_update_soft_prepare_req)>(h, sel, r);
}
DEVLINK_API int client_update_soft_prepare_v2_req(int h, UPGRADE_PREPARE_REQ_ST req, UPGRADE_PREPARE_ST *r) {
    return get<ROW_OF(client_update_soft_prepare_v2_req)>(h, req, r);
}
DEVLINK_API int client_update_soft_req(int h, UPGRADE_REQ_ST req) {
    return action<ROW_OF(client_update_soft_req)>(h, req);
}

// Captured faces and portrait library
DEVLINK_API int search_face_info_req(int h, int type, int start_time, int end_time, LIST_RESULT_ST *r) {
    const std::array<int32_t, 3> req{type, start_time, end_time};
    // Three words make the row's 12 bytes. These entries are faces, so list also terminates their
    // paths before the caller sees them.
    return list<ROW_OF(search_face_info_req)>(h, &req, sizeof req, nullptr, 0, r);
}
DEVLINK_API int client_search_face_info_by_page_req(int h, FACE_PAGE_REQ_ST req, FACE_PAGE_RESULT_ST *r) {
    return by_page(h, req, r);
}
DEVLINK_API int client_search_face_info_by_field_req(int h, FACE_FIELD_REQ_ST req, FACE_FIELD_RESULT_ST *r) {
    return get<ROW_OF(client_search_face_info_by_field_req)>(h, req, r);
}
DEVLINK_API int client_get_today_peoplecount_req(int h, int sel, PEOPLE_COUNT_ST *r) {
    return get_sel<ROW_OF(client_get_today_peoplecount_req)>(h, sel, r);
}
DEVLINK_API int client_ai_portrait_pick_up_req(int h, PORTRAIT_PICK_REQ_ST req, PORTRAIT_PICK_RESULT_ST *r) {
    return pick_up(h, req, r);
}
DEVLINK_API int client_ai_portrait_info_add_req(int h, PORTRAIT_INFO_ST info) {
    // Passing info by value copies the picture pointer, not the picture. The caller's picture
    // bytes must stay valid until the call returns.
    return action_picture<ROW_OF(client_ai_portrait_info_add_req)>(h, info);
}
DEVLINK_API int client_ai_portrait_info_del_req(int h, int id) {
    return action_words<ROW_OF(client_ai_portrait_info_del_req)>(h, id);
}
DEVLINK_API int client_ai_portrait_info_edit_req(int h, PORTRAIT_EDIT_ST info) {
    return action_picture<ROW_OF(client_ai_portrait_info_edit_req)>(h, info);
}
DEVLINK_API int client_ai_portrait_info_query_req(int h, PORTRAIT_QUERY_REQ_ST req, LIST_RESULT_ST *r) {
    // This row has no kClearFirst, so when the exchange fails *r stays as the caller left it. It
    // should be initialised before the call, or a later release would work on an undefined
    // pointer.
    return list<ROW_OF(client_ai_portrait_info_query_req)>(h, &req, sizeof req, nullptr, 0, r);
}
DEVLINK_API int client_ai_portrait_cmp_req(int h, PORTRAIT_INFO_ST info, LIST_RESULT_ST *r) {
    // list clears the result as well, but the picture check below can return before list is
    // reached. Without this line that refusal would leave old content in *r.
    if (r) *r = LIST_RESULT_ST{};
    size_t n = 0;
    if (!picture_piece(info.picture_len, info.picture, n)) return DEVLINK_ERR_FAILED;
    // The wire size instead of sizeof info, for the same reason as in action_picture: the struct
    // holds a local pointer that is not part of the message.
    return list<ROW_OF(client_ai_portrait_cmp_req)>(h, &info, PORTRAIT_INFO_WIRE_SIZE, info.picture, n, r);
}
DEVLINK_API int client_release_rec_search_result(LIST_RESULT_ST *r) { return release_items(r); }
DEVLINK_API int client_release_search_face_result(LIST_RESULT_ST *r) { return release_items(r); }
DEVLINK_API int client_release_search_face_by_page_result(FACE_PAGE_RESULT_ST *r) {
    // release_items leaves count alone, so it is reset here, and the null test is needed because
    // this line runs before the one in release_items.
    if (r) r->count = 0;
    return release_items(r);
}
DEVLINK_API int client_release_ai_portrait_info_query_resp_img_data(LIST_RESULT_ST *r) { return release_items(r); }
DEVLINK_API int client_release_ai_portrait_cmp_result(LIST_RESULT_ST *r) { return release_items(r); }
// Frees only the picture copy made by pick_up; picture_len and the rest of the result keep their
// values.
DEVLINK_API int client_release_ai_portrait_pick_up_resp_img_data(PORTRAIT_PICK_RESULT_ST *r) {
    if (r) {
        std::free(r->picture);
        r->picture = nullptr;
    }
    return 0;
}

// Temperature, calibration, thermal view
DEVLINK_API int client_get_temperature_param_req(int h, int sel, TEMPERATURE_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_temperature_param_req)>(h, sel, r);
}
// Sends the same 164-byte record type that the get command fills. The device's answer is a single
// ret_code, which becomes the return value.
DEVLINK_API int client_set_temperature_param_req(int h, TEMPERATURE_PARAM_ST p) {
    return action<ROW_OF(client_set_temperature_param_req)>(h, p);
}
DEVLINK_API int client_get_redview_colorsel_param_req(int h, int sel, REDVIEW_SELECT_ST *r) {
    return get_sel<ROW_OF(client_get_redview_colorsel_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_redview_colorsel_param_req(int h, int w0, int w1, int w2) {
    return action_words<ROW_OF(client_set_redview_colorsel_param_req)>(h, w0, w1, w2);
}
DEVLINK_API int client_get_redview_unitsel_param_req(int h, int sel, REDVIEW_SELECT_ST *r) {
    return get_sel<ROW_OF(client_get_redview_unitsel_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_redview_unitsel_param_req(int h, int w0, int w1, int w2) {
    return action_words<ROW_OF(client_set_redview_unitsel_param_req)>(h, w0, w1, w2);
}
DEVLINK_API int client_get_redview_devip_param_req(int h, int sel, REDVIEW_DEVIP_ST *r) {
    return get_sel<ROW_OF(client_get_redview_devip_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_redview_devip_param_req(int h, REDVIEW_DEVIP_ST p) {
    return action<ROW_OF(client_set_redview_devip_param_req)>(h, p);
}
DEVLINK_API int client_get_redview_mask_param_req(int h, int sel, REDVIEW_MASK_ST *r) {
    return get_sel<ROW_OF(client_get_redview_mask_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_redview_mask_param_req(int h, REDVIEW_MASK_ST p) {
    return action<ROW_OF(client_set_redview_mask_param_req)>(h, p);
}
// Starts an action but is of kind G, so r must not be null; it receives the same ret_code that is
// returned.
DEVLINK_API int client_play_customer_audio_req(int h, int sound, int32_t *r) {
    return get_sel<ROW_OF(client_play_customer_audio_req)>(h, sound, r);
}
// The acknowledgement has 8 bytes, one word more than ret_code, so it is copied to *r. The restore
// and terminate commands below work the same way with their own numbers.
DEVLINK_API int client_set_temperature_calibrate_trigger(int h, int sel, CALIBRATE_ACK_ST *r) {
    return get_sel<ROW_OF(client_set_temperature_calibrate_trigger)>(h, sel, r);
}
DEVLINK_API int client_set_temperature_calibrate_restore(int h, int sel, CALIBRATE_ACK_ST *r) {
    return get_sel<ROW_OF(client_set_temperature_calibrate_restore)>(h, sel, r);
}
DEVLINK_API int client_set_temperature_calibrate_terminate(int h, int sel, CALIBRATE_ACK_ST *r) {
    return get_sel<ROW_OF(client_set_temperature_calibrate_terminate)>(h, sel, r);
}
DEVLINK_API int client_get_temperature_calibrate_state(int h, int sel, CALIBRATE_STATE_ST *r) {
    return get_sel<ROW_OF(client_get_temperature_calibrate_state)>(h, sel, r);
}
DEVLINK_API int client_get_temperature_module_info(int h, int sel, TEMP_MODULE_INFO_ST *r) {
    return get_sel<ROW_OF(client_get_temperature_module_info)>(h, sel, r);
}
DEVLINK_API int client_set_run_level_req(int h, int level, int32_t *r) {
    return get_sel<ROW_OF(client_set_run_level_req)>(h, level, r);
}

// Device parameters
DEVLINK_API int client_get_img_req(int h, int sel, IMG_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_img_req)>(h, sel, r);
}
DEVLINK_API int client_set_img_req(int h, IMG_PARAM_ST p) { return action<ROW_OF(client_set_img_req)>(h, p); }
DEVLINK_API int client_get_img2_req(int h, int sel, IMG2_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_img2_req)>(h, sel, r);
}
DEVLINK_API int client_set_img2_req(int h, IMG2_PARAM_ST p) { return action<ROW_OF(client_set_img2_req)>(h, p); }
DEVLINK_API int client_get_ftp_params_req(int h, int sel, FTP_PARAM_RESP_ST *r) {
    return get_sel<ROW_OF(client_get_ftp_params_req)>(h, sel, r);
}
// Takes a different record than the get command fills, 208 bytes against 212, so the answer cannot
// be passed back as it is.
DEVLINK_API int client_set_ftp_params_req(int h, FTP_PARAM_ST p) {
    return action<ROW_OF(client_set_ftp_params_req)>(h, p);
}
DEVLINK_API int client_get_mail_params_req(int h, int sel, MAIL_PARAM_RESP_ST *r) {
    return get_sel<ROW_OF(client_get_mail_params_req)>(h, sel, r);
}
DEVLINK_API int client_set_mail_params_req(int h, MAIL_PARAM_ST p) {
    return action<ROW_OF(client_set_mail_params_req)>(h, p);
}
DEVLINK_API int client_get_time_req(int h, int sel, TIME_GET_ST *r) {
    return get_sel<ROW_OF(client_get_time_req)>(h, sel, r);
}
// The set record is larger than the get answer here, 88 bytes against 84, so the two types are not
// interchangeable.
DEVLINK_API int client_set_time_req(int h, TIME_SET_ST p) { return action<ROW_OF(client_set_time_req)>(h, p); }
DEVLINK_API int client_get_network_req(int h, int sel, NETWORK_PARAM_RESP_ST *r) {
    // After a good exchange log_answer also prints the address from the copied record, once as a
    // hexadecimal number and once in dotted form.
    return get_sel<ROW_OF(client_get_network_req)>(h, sel, r);
}
DEVLINK_API int client_set_network_req(int h, NETWORK_PARAM_ST p) {
    return action<ROW_OF(client_set_network_req)>(h, p);
}
DEVLINK_API int client_get_sys_maintenance_req(int h, int sel, SYS_MAINTENANCE_ST *r) {
    return get_sel<ROW_OF(client_get_sys_maintenance_req)>(h, sel, r);
}
DEVLINK_API int client_set_sys_maintenance_req(int h, SYS_MAINTENANCE_SET_ST p) {
    return action<ROW_OF(client_set_sys_maintenance_req)>(h, p);
}
DEVLINK_API int client_get_intelligent_face_req(int h, int sel, INTELLIGENT_FACE_RESP_ST *r) {
    return get_sel<ROW_OF(client_get_intelligent_face_req)>(h, sel, r);
}
DEVLINK_API int client_set_intelligent_face_req(int h, INTELLIGENT_FACE_ST p) {
    return action<ROW_OF(client_set_intelligent_face_req)>(h, p);
}
DEVLINK_API int client_get_advance_image_param_req(int h, int a, int b, ADVANCE_IMAGE_PARAM_ST *r) {
    // The row expects 8 request bytes, hence two selectors instead of the usual one; a goes first.
    return get_sel2<ROW_OF(client_get_advance_image_param_req)>(h, a, b, r);
}
DEVLINK_API int client_set_advance_image_param_req(int h, ADVANCE_IMAGE_SET_ST p) {
    return action<ROW_OF(client_set_advance_image_param_req)>(h, p);
}
DEVLINK_API int client_get_rtspinfo_param_req(int h, int sel, RTSP_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_rtspinfo_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_rtspinfo_param_req(int h, RTSP_PARAM_ST p) {
    return action<ROW_OF(client_set_rtspinfo_param_req)>(h, p);
}
DEVLINK_API int client_get_snmpinfo_param_req(int h, int sel, SNMP_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_snmpinfo_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_snmpinfo_param_req(int h, SNMP_PARAM_ST p) {
    return action<ROW_OF(client_set_snmpinfo_param_req)>(h, p);
}
DEVLINK_API int client_get_ddns_param_req(int h, int sel, DDNS_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_ddns_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_ddns_param_req(int h, DDNS_PARAM_ST p) {
    return action<ROW_OF(client_set_ddns_param_req)>(h, p);
}
DEVLINK_API int client_get_upnp_param_req(int h, int sel, UPNP_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_upnp_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_upnp_param_req(int h, UPNP_PARAM_ST p) {
    return action<ROW_OF(client_set_upnp_param_req)>(h, p);
}
DEVLINK_API int client_get_platformDOW_param_req(int h, int sel, PLATFORM_DOW_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_platformDOW_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_platformDOW_param_req(int h, PLATFORM_DOW_PARAM_ST p) {
    return action<ROW_OF(client_set_platformDOW_param_req)>(h, p);
}
DEVLINK_API int client_get_platformGB28181_param_req(int h, int sel, PLATFORM_GB28181_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_platformGB28181_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_platformGB28181_param_req(int h, PLATFORM_GB28181_PARAM_ST p) {
    return action<ROW_OF(client_set_platformGB28181_param_req)>(h, p);
}
DEVLINK_API int client_get_serial_param_req(int h, int sel, SERIAL_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_serial_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_serial_param_req(int h, SERIAL_PARAM_ST p) {
    return action<ROW_OF(client_set_serial_param_req)>(h, p);
}
DEVLINK_API int client_get_MDalarm_param_req(int h, int sel, MDALARM_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_MDalarm_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_MDalarm_param_req(int h, MDALARM_PARAM_ST p) {
    return action<ROW_OF(client_set_MDalarm_param_req)>(h, p);
}
DEVLINK_API int client_get_IOalarm_param_req(int h, int input, IOALARM_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_IOalarm_param_req)>(h, input, r);
}
DEVLINK_API int client_set_IOalarm_param_req(int h, IOALARM_PARAM_ST p) {
    return action<ROW_OF(client_set_IOalarm_param_req)>(h, p);
}
DEVLINK_API int client_get_networkerr_handle_param_req(int h, int sel, NETWORKERR_HANDLE_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_networkerr_handle_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_networkerr_handle_param_req(int h, NETWORKERR_HANDLE_PARAM_ST p) {
    return action<ROW_OF(client_set_networkerr_handle_param_req)>(h, p);
}
DEVLINK_API int client_get_store_param_req(int h, int sel, STORE_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_store_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_store_param_req(int h, STORE_PARAM_ST p) {
    return action<ROW_OF(client_set_store_param_req)>(h, p);
}
DEVLINK_API int client_get_capturepic_param_req(int h, int sel, CAPTUREPIC_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_capturepic_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_capturepic_param_req(int h, CAPTUREPIC_PARAM_ST p) {
    return action<ROW_OF(client_set_capturepic_param_req)>(h, p);
}
DEVLINK_API int client_get_disk_param_req(int h, int sel, DISK_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_disk_param_req)>(h, sel, r);
}
// Not the mirror of the disk query: it sends its own 52-byte record, while
// client_get_disk_param_req fills one of 132 bytes.
DEVLINK_API int client_set_disk_format_param_req(int h, DISK_FORMAT_PARAM_ST p) {
    return action<ROW_OF(client_set_disk_format_param_req)>(h, p);
}
DEVLINK_API int client_get_videomask_param_req(int h, int sel, VIDEOMASK_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_videomask_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_videomask_param_req(int h, VIDEOMASK_PARAM_ST p) {
    return action<ROW_OF(client_set_videomask_param_req)>(h, p);
}
DEVLINK_API int client_get_ROI_param_req(int h, int sel, ROI_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_ROI_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_ROI_param_req(int h, ROI_PARAM_ST p) {
    return action<ROW_OF(client_set_ROI_param_req)>(h, p);
}
DEVLINK_API int client_get_OSD_param_req(int h, int sel, OSD_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_OSD_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_OSD_param_req(int h, OSD_PARAM_ST p) {
    return action<ROW_OF(client_set_OSD_param_req)>(h, p);
}
DEVLINK_API int client_get_videoenc_param_req(int h, int a, int b, VIDEOENC_PARAM_RESP_ST *r) {
    return get_sel2<ROW_OF(client_get_videoenc_param_req)>(h, a, b, r);
}
DEVLINK_API int client_set_videoenc_param_req(int h, VIDEOENC_PARAM_SET_ST p) {
    return action<ROW_OF(client_set_videoenc_param_req)>(h, p);
}
DEVLINK_API int client_get_audioenc_param_req(int h, int sel, AUDIOENC_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_audioenc_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_audioenc_param_req(int h, AUDIOENC_PARAM_ST p) {
    return action<ROW_OF(client_set_audioenc_param_req)>(h, p);
}
DEVLINK_API int client_get_ptz_param_req(int h, int sel, PTZ_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_ptz_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_ptz_param_req(int h, PTZ_PARAM_ST p) {
    return action<ROW_OF(client_set_ptz_param_req)>(h, p);
}
DEVLINK_API int client_get_ieee802_param_req(int h, int sel, IEEE802_PARAM_ST *r) {
    return get_sel<ROW_OF(client_get_ieee802_param_req)>(h, sel, r);
}
DEVLINK_API int client_set_ieee802_param_req(int h, IEEE802_PARAM_ST p) {
    return action<ROW_OF(client_set_ieee802_param_req)>(h, p);
}
DEVLINK_API int client_get_ai_config_req(int h, int a, int b, AI_CONFIG_RESP_ST *r) {
    return get_sel2<ROW_OF(client_get_ai_config_req)>(h, a, b, r);
}
DEVLINK_API int client_set_ai_config_req(int h, AI_CONFIG_ST p) {
    return action<ROW_OF(client_set_ai_config_req)>(h, p);
}
DEVLINK_API int client_get_extern_network_alarm_req(int h, int sel, EXTERN_NETWORK_ALARM_RESP_ST *r) {
    return get_sel<ROW_OF(client_get_extern_network_alarm_req)>(h, sel, r);
}
DEVLINK_API int client_set_extern_network_alarm_req(int h, EXTERN_NETWORK_ALARM_ST p) {
    return action<ROW_OF(client_set_extern_network_alarm_req)>(h, p);
}

// Other single commands
DEVLINK_API int client_get_dev_info_req(int h, int sel, DEV_INFO_ST *r) {
    return get_sel<ROW_OF(client_get_dev_info_req)>(h, sel, r);
}
DEVLINK_API int client_get_p2p_info_req(int h, int sel, P2P_INFO_ST *r) {
    return get_sel<ROW_OF(client_get_p2p_info_req)>(h, sel, r);
}
DEVLINK_API int client_set_user_pass_req(int h, USER_PASS_ST p) {
    return action<ROW_OF(client_set_user_pass_req)>(h, p);
}
DEVLINK_API int client_get_extern_device_status_req(int h, int sel, EXTERN_DEVICE_STATUS_ST *r) {
    return get_sel<ROW_OF(client_get_extern_device_status_req)>(h, sel, r);
}
DEVLINK_API int client_phone_push_notifications_req(int h, PUSH_NOTIFICATIONS_ST p) {
    return action<ROW_OF(client_phone_push_notifications_req)>(h, p);
}
DEVLINK_API int client_set_system_restore_req(int h, int mode) {
    return action_words<ROW_OF(client_set_system_restore_req)>(h, mode);
}
// Request and answer are the same 4836-byte record type. Because req is a copy, a caller may pass
// *r as the request and r as the result without the answer disturbing what is sent.
DEVLINK_API int client_get_syslog_req(int h, SYSLOG_ST req, SYSLOG_ST *r) {
    return get<ROW_OF(client_get_syslog_req)>(h, req, r);
}
// Sends 1812 bytes and gets back just ret_code, yet it is of kind G, so r is required and receives
// the value that is also returned.
DEVLINK_API int client_set_ai_rect_extra_info_req(int h, AI_RECT_EXTRA_INFO_ST p, int32_t *r) {
    return get<ROW_OF(client_set_ai_rect_extra_info_req)>(h, p, r);
}
DEVLINK_API int client_set_extern_network_event_req(int h, int value, int32_t *r) {
    return get_sel<ROW_OF(client_set_extern_network_event_req)>(h, value, r);
}
DEVLINK_API int client_ptz_ctrl_req(int h, PTZ_CTRL_ST ctrl) { return action<ROW_OF(client_ptz_ctrl_req)>(h, ctrl); }
DEVLINK_API int client_get_mac_addr(int h, int sel, MAC_ADDR_ST *r) {
    return get_sel<ROW_OF(client_get_mac_addr)>(h, sel, r);
}
DEVLINK_API int client_get_dev_type(int h, int sel, DEV_TYPE_ST *r) {
    return get_sel<ROW_OF(client_get_dev_type)>(h, sel, r);
}
// Shares the 8-byte record with client_get_dev_type; the two differ in command number and in the
// name shown in the log.
DEVLINK_API int client_get_ircam_type(int h, int sel, DEV_TYPE_ST *r) {
    return get_sel<ROW_OF(client_get_ircam_type)>(h, sel, r);
}

// Not offered
DEVLINK_API int client_run_shell_req(int, SHELL_CMD_ST) { return not_offered<ROW_OF(client_run_shell_req)>(); }
DEVLINK_API int client_set_mac_addr(int, MAC_ADDR_ST) { return not_offered<ROW_OF(client_set_mac_addr)>(); }
DEVLINK_API int client_set_dev_type(int, int) { return not_offered<ROW_OF(client_set_dev_type)>(); }
DEVLINK_API int client_set_ircam_type(int, int) { return not_offered<ROW_OF(client_set_ircam_type)>(); }
// This and the functions below it also write the not-allowed console line, because their rows
// carry kLogNotAllowed; the four above return silently.
DEVLINK_API int client_set_dev_serial_num(int, const char *) {
    return not_offered<ROW_OF(client_set_dev_serial_num)>();
}
DEVLINK_API int client_get_dev_camera_num(int, int32_t *) { return not_offered<ROW_OF(client_get_dev_camera_num)>(); }
DEVLINK_API int client_get_dev_usb_info(int, void *, int) { return not_offered<ROW_OF(client_get_dev_usb_info)>(); }
DEVLINK_API int client_get_rs485_input(int, int32_t *) { return not_offered<ROW_OF(client_get_rs485_input)>(); }
DEVLINK_API int client_get_rtc_data(int, int32_t *) { return not_offered<ROW_OF(client_get_rtc_data)>(); }

}  // extern "C"

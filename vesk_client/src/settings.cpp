// Device settings, as tables and a few templates.  A record row says how a
// device record is fetched and sent back; a setting row names the record and
// the fields one pair of calls reads and writes, each field with its place in
// the record and its conversion between the caller's form and the record's
// (temperature units, volume percent, dotted address texts, texts, switches).
// exchange() carries what every call shares: the login check, the argument
// check, the get and its refusal check, the log line and the write-back.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "record_image.h"
#include "sdk_internal.h"
#include "temperature_record.h"
#include "vesk_client.h"

using vesk::RecordImage;

namespace {

template <class T, class V>
void put_out(T *out, V v) {
    if (out != nullptr) *out = static_cast<T>(v);
}

// ---- conversions ------------------------------------------------------------------
// read(body, out) stores the field into *out (nothing when out is null);
// write(body, v) stores v into the field; kWidth is the field's size.

constexpr auto same = [](auto v) { return v; };
constexpr auto nonzero = [](auto w) { return w != 0; };
constexpr auto one_or_zero = [](bool on) { return on ? 1 : 0; };

// A number kept as Wire: kOut turns it into the caller's value, kIn the
// caller's value into it (cut to Wire); with kZeroKeeps a 0 (or false) leaves
// the record's value.
template <class Wire, auto kOut = same, auto kIn = same, bool kZeroKeeps = false>
struct Number {
    static constexpr size_t kWidth = sizeof(Wire);
    size_t off;
    Wire wire(const auto &b) const { return b.template get<Wire>(off); }
    void read(const auto &b, auto *out) const { put_out(out, kOut(wire(b))); }
    void write(auto &b, auto v) const {
        if (!kZeroKeeps || v) b.template put<Wire>(off, static_cast<Wire>(kIn(v)));
    }
};
// Any value but 0 is on; written as 1 or 0.
template <class Wire>
using Switch = Number<Wire, nonzero, one_or_zero>;
// A switch the SDK only ever turns on.
template <class Wire>
using Raise = Number<Wire, nonzero, one_or_zero, true>;
// A server port; 0 leaves the device's.
using Port = Number<uint16_t, same, same, true>;
// A volume byte (0..255) as percent, truncated both ways.
using Percent = Number<uint8_t, [](int w) { return w * 100 / 255; }, [](int v) { return v * 255 / 100; }>;

// The mask-detection switch counts only while the validity word before it reads 1.
struct MarkedSwitch : Switch<int32_t> {
    static constexpr size_t kMarker = offsetof(AI_CONFIG_ST, mask_valid);
    void read(const auto &b, bool *on) const { put_out(on, b.template get<int32_t>(kMarker) == 1 && wire(b) != 0); }
    void write(auto &b, bool on) const {
        b.template put<int32_t>(kMarker, 1);
        Switch<int32_t>::write(b, on);
    }
};

// An IPv4 word (first octet most significant) as a dotted text; written from a parsed word.
struct Dotted : Number<uint32_t> {
    void read(const auto &b, char *out) const {
        const uint32_t w = wire(b);
        if (out != nullptr) std::snprintf(out, 16, "%u.%u.%u.%u", w >> 24, (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
    }
};

// A text field, cut to Width-1 characters and NUL-terminated; a null text leaves the device's.
template <size_t Width>
struct Text {
    static constexpr size_t kWidth = Width;
    size_t off;
    void read(const auto &b, char *out) const { b.get_text(off, Width, out); }
    void write(auto &b, const char *v) const {
        if (v != nullptr) b.put_text(off, Width, v);
    }
};

// N values kept as Wire one after the other, to and from the caller's array.
template <class Wire, size_t N>
struct Array {
    static constexpr size_t kWidth = N * sizeof(Wire);
    size_t off;
    template <class T>
    void read(const auto &b, T *out) const {
        for (size_t i = 0; i < N; ++i) out[i] = static_cast<T>(b.template get<Wire>(off + i * sizeof(Wire)));
    }
    void write(auto &b, const auto *in) const {
        for (size_t i = 0; i < N; ++i) b.template put<Wire>(off + i * sizeof(Wire), static_cast<Wire>(in[i]));
    }
};

// The temperature fields the device keeps in the unit byte's unit (20 is not one of them).
constexpr size_t kTempFields[] = {8, 12, 16, 24, 28, 32, 36};
constexpr uint8_t kUnitCelsius = 0;
constexpr uint8_t kUnitFahrenheit = 1;

// The unit byte as "Celsius?".  A new unit moves the record's temperatures to
// it, from the other known unit only.
struct Unit : Number<uint8_t> {
    void read(const auto &b, bool *celsius) const { put_out(celsius, wire(b) == kUnitCelsius); }
    void write(auto &b, bool celsius) const {
        move_temperatures(b, celsius);
        put_byte(b, celsius);
    }
    void put_byte(auto &b, bool celsius) const { Number::write(b, celsius ? kUnitCelsius : kUnitFahrenheit); }
    bool known(const auto &b) const { return wire(b) <= kUnitFahrenheit; }
    // Each float32 temperature but the one at `except` is converted in double
    // precision and stored back as float32.
    void move_temperatures(auto &b, bool celsius, size_t except = 0) const {
        if (wire(b) != (celsius ? kUnitFahrenheit : kUnitCelsius)) return;
        for (size_t f : kTempFields) {
            const double t = b.template get<float>(f);
            if (f != except) b.template put<float>(f, static_cast<float>(celsius ? (t - 32.0) / 1.8 : t * 1.8 + 32.0));
        }
    }
};

// A field: devlink's record member at the device's offset, converted by Conv.
// The offsets are the device's (from the record's first byte; for a record
// answered after a ret_code, from the first byte after it); the build stops
// where devlink's record has the member elsewhere or of another width.
template <class Conv>
consteval Conv at(size_t off, size_t member_off, size_t member_width) {
    if (off != member_off || member_width != Conv::kWidth) throw "not where devlink's record has it";
    Conv field{};
    field.off = off;
    return field;
}
#define FIELD(record, member, off, ...) at<__VA_ARGS__>(off, offsetof(record, member), sizeof(record::member))

constexpr auto kTempUnit = FIELD(TEMPERATURE_PARAM_ST, unit, 64, Unit);
constexpr auto kAudioVolume = FIELD(AUDIOENC_PARAM_ST, volume, 16, Percent);

// A float32 temperature in the record's unit, given as {in Celsius?, value}.
// In the other known unit, the record follows the caller: its other
// temperatures and its unit byte move to the caller's unit.  A unit byte the
// SDK does not know leaves the record alone.
struct Temperature : Number<float> {
    void write(auto &b, std::pair<bool, double> t) const {
        if (!kTempUnit.known(b)) return;
        kTempUnit.move_temperatures(b, t.first, off);
        Number::write(b, t.second);
        kTempUnit.put_byte(b, t.first);
    }
};

// The alarm input's schedule: [period][day][start, end] words, each a time
// value above an enabled flag in the low byte; then a flag per day.
constexpr size_t kIoSchedule = 44, kIoPeriodStride = 64, kIoDayStride = 8, kIoDayFlags = 348;
constexpr int kIoDays = 8, kIoPeriods = 4;
static_assert(offsetof(IOALARM_PARAM_ST, schedule) == kIoSchedule &&
              sizeof(IOALARM_PARAM_ST::schedule[0]) == kIoPeriodStride);
static_assert(sizeof(IOALARM_PARAM_ST::schedule[0][0]) == kIoDayStride &&
              offsetof(IOALARM_PARAM_ST, day_flag) == kIoDayFlags);
size_t schedule_word(int day, int period) {
    return kIoSchedule + static_cast<size_t>(period) * kIoPeriodStride + static_cast<size_t>(day) * kIoDayStride;
}

// ---- the record rows ------------------------------------------------------------------
// How one device record is fetched and sent back.  The answer is either the
// record itself with ret_code in its first word, which goes back as 0 or as
// the alarm input's channel, or ret_code followed by the record.  The set
// carries over the kKeep spans {offset, size} of what the get answered.

struct Span {
    size_t at, n;
};
template <class Record>
constexpr Span kWhole[] = {{0, sizeof(Record)}};

template <class Answer, class Record, auto kGet, auto kSet, bool kNeedsHandle = false,
          const auto &kKeep = kWhole<Record>>
struct Exchange {
    using Body = RecordImage<sizeof(Record)>;
    static constexpr bool kHandle = kNeedsHandle;  // also refuses the handle 0 that login_check lets through
    static constexpr size_t kBodyAt = sizeof(Answer) - sizeof(Record);  // 0 or 4
    // The exchange's result; the device's ret_code in `code`, the record in `body`.
    static int get(int h, Body &body, int32_t &code, auto... sel) {
        Answer rec{};
        const int r = kGet(h, sel..., &rec);
        const auto ans = RecordImage<sizeof(Answer)>::from(rec);
        code = ans.template get<int32_t>(0);
        body.copy_from(ans, kBodyAt, sizeof(Record), 0);
        if constexpr (kBodyAt == 0) body.template put<int32_t>(0, (0 + ... + sel));  // the channel, if any
        return r;
    }
    static Body kept(const Body &got) {
        Body set;
        for (const Span s : kKeep) set.copy_from(got, s.at, s.n, s.at);
        return set;
    }
    static int set(int h, const Body &body, auto...) { return kSet(h, body.template as<Record>()); }
};
template <class Record, auto kGet, auto kSet, bool kNeedsHandle = false>
using Shape1 = Exchange<Record, Record, kGet, kSet, kNeedsHandle>;

// The get with the device's selector 0; the get of a record that is only
// written, which leaves it zero.
template <auto kGet>
constexpr auto kFirst = [](int h, auto *answer) { return kGet(h, 0, answer); };
constexpr auto kNoGet = [](int, auto *) { return 0; };

// The device takes back only these bytes of its network and FTP records; the rest goes out as zeros.
constexpr Span kNetKept[] = {{0, 36}, {76, 6}, {84, 20}, {176, 12}};
constexpr Span kFtpKept[] = {{0, 194}};

using TemperatureRecord =
    Shape1<TEMPERATURE_PARAM_ST, kFirst<client_get_temperature_param_req>, client_set_temperature_param_req>;
using AudioRecord = Shape1<AUDIOENC_PARAM_ST, kFirst<client_get_audioenc_param_req>, client_set_audioenc_param_req>;
using IoRecord = Shape1<IOALARM_PARAM_ST, client_get_IOalarm_param_req, client_set_IOalarm_param_req>;
using TimeRecord = Shape1<TIME_GET_ST, kFirst<client_get_time_req>, nullptr, true>;
using TimeSetRecord = Shape1<TIME_SET_ST, kNoGet, client_set_time_req, true>;
using ShellRecord = Shape1<SHELL_CMD_ST, kNoGet, client_run_shell_req>;
using ResetRecord = Shape1<int32_t, kNoGet, client_set_system_restore_req>;  // the mode word alone
// The sound request answers ret_code alone; the clip call needs a handle, the alarm-type call a login.
using ClipRecord = Shape1<int32_t, client_play_customer_audio_req, nullptr, true>;
using SoundRecord = Shape1<int32_t, client_play_customer_audio_req, nullptr>;
using AiRecord = Exchange<AI_CONFIG_RESP_ST, AI_CONFIG_ST,
                          [](int h, AI_CONFIG_RESP_ST *r) { return client_get_ai_config_req(h, 0, 1, r); },
                          client_set_ai_config_req>;
using MailRecord =
    Exchange<MAIL_PARAM_RESP_ST, MAIL_PARAM_ST, kFirst<client_get_mail_params_req>, client_set_mail_params_req>;
using NetworkRecord = Exchange<NETWORK_PARAM_RESP_ST, NETWORK_PARAM_ST, kFirst<client_get_network_req>,
                               client_set_network_req, false, kNetKept>;
using FtpRecord = Exchange<FTP_PARAM_RESP_ST, FTP_PARAM_ST, kFirst<client_get_ftp_params_req>,
                           client_set_ftp_params_req, false, kFtpKept>;
// The video encoder's get and set both name the stream by two words, which
// the set request carries ahead of the body.
struct VideoRecord : Exchange<VIDEOENC_PARAM_RESP_ST, VIDEOENC_PARAM_ST, client_get_videoenc_param_req, nullptr> {
    static int set(int h, const Body &body, int a, int b) {
        RecordImage<8 + Body::size()> req;
        req.put<int32_t>(0, a);
        req.put<int32_t>(4, b);
        req.copy_from(body, 0, Body::size(), 8);
        return client_set_videoenc_param_req(h, req.as<VIDEOENC_PARAM_SET_ST>());
    }
};

// ---- the templates --------------------------------------------------------------------

// The login check (and the handle check where the call needs one), then the
// call's own argument check: a failure's result, or 0 to go on.
int refused(vesk_client_s *client, bool args_ok, bool needs_handle = false) {
    if (!vesk::login_check(client) || (needs_handle && vesk::client_handle(client) <= 0)) return VESK_ERR_FAILED;
    return args_ok ? VESK_OK : VESK_ERR_RANGE;
}

// `call` names the SDK function in the log line; null: the call logs nothing.
void log_failure(const char *call, int r) {
    if (call != nullptr) vesk::log_line("%s error:%d\r\n", call, r);
}

// A call's result from a device result: 0 for any result >= 0, else the
// result itself, logged.
int reported(const char *call, int r) {
    if (r >= 0) return VESK_OK;
    log_failure(call, r);
    return r;
}

// One setting call: the checks and the get; then `use` reads the record (a
// get call), or `use` changes what the set carries over and the record is
// sent (a set call).
enum Direction { kRead, kWrite };
template <class Row, Direction kDir>
int exchange(vesk_client_s *client, const char *call, bool args_ok, auto use, auto... sel) {
    if (const int e = refused(client, args_ok, Row::kHandle)) return e;
    const int h = vesk::client_handle(client);
    typename Row::Body got;
    int32_t code = 0;
    const int r = Row::get(h, got, code, sel...);
    if (r < 0 || code != 0) {
        log_failure(call, r);
        // devlink's get returns the ret_code it copied; should the two ever
        // part, a refused answer is still no success.
        return r != 0 ? r : code;
    }
    if constexpr (kDir == kRead) {
        use(std::as_const(got));
        return VESK_OK;
    } else {
        typename Row::Body set = Row::kept(got);
        use(set);
        return reported(call, Row::set(h, set, sel...));
    }
}

// A setting row: the fields of one record that a get call reads and a set
// call writes, in the order of the calls' arguments.
template <class Row, auto... kFields>
struct Setting {
    static auto reader(auto *...out) {
        return [=](const auto &b) { (kFields.read(b, out), ...); };
    }
    static auto writer(auto... v) {
        return [=](auto &b) { (kFields.write(b, v), ...); };
    }
    static int get(vesk_client_s *c, const char *call, auto *...out) {
        return exchange<Row, kRead>(c, call, true, reader(out...));
    }
    static int set(vesk_client_s *c, const char *call, bool args_ok, auto... v) {
        return exchange<Row, kWrite>(c, call, args_ok, writer(v...));
    }
};

// ---- the setting rows ------------------------------------------------------------------
// The device answers its clock where the set request carries it: the word
// after the leading word (mode in the request, ret_code in the answer).
using Clock = Setting<TimeRecord, FIELD(TIME_SET_ST, time, 4, Number<int32_t>)>;
using ClockSet =
    Setting<TimeSetRecord, FIELD(TIME_SET_ST, mode, 0, Number<int32_t>), FIELD(TIME_SET_ST, time, 4, Number<int32_t>)>;
using Shell = Setting<ShellRecord, FIELD(SHELL_CMD_ST, cmd, 0, Text<256>)>;
using Reset = Setting<ResetRecord, Number<int32_t>{0}>;
using AlarmVolume = Setting<AudioRecord, kAudioVolume>;
using AlarmAudio = Setting<AudioRecord, FIELD(AUDIOENC_PARAM_ST, sample_rate, 8, Number<int32_t>),
                           FIELD(AUDIOENC_PARAM_ST, enable, 12, Switch<uint8_t>), kAudioVolume>;
using Mask = Setting<AiRecord, FIELD(AI_CONFIG_ST, mask_switch, 836, MarkedSwitch)>;
using TempUnit = Setting<TemperatureRecord, kTempUnit>;
using Threshold = Setting<TemperatureRecord, FIELD(TEMPERATURE_PARAM_ST, alarm_threshold, 12, Temperature)>;
using Alarm = Setting<TemperatureRecord, FIELD(TEMPERATURE_PARAM_ST, alarm_switch, 5, Switch<uint8_t>)>;
using Network =
    Setting<NetworkRecord, FIELD(NETWORK_PARAM_ST, ip, 8, Dotted), FIELD(NETWORK_PARAM_ST, netmask, 12, Dotted),
            FIELD(NETWORK_PARAM_ST, gateway, 16, Dotted), FIELD(NETWORK_PARAM_ST, dhcp, 26, Raise<uint8_t>)>;
using Video = Setting<VideoRecord, FIELD(VIDEOENC_PARAM_ST, enc_u16, 4, Array<uint16_t, 2>),
                      FIELD(VIDEOENC_PARAM_ST, enc_u8a, 8, Array<uint8_t, 4>),
                      FIELD(VIDEOENC_PARAM_ST, enc_u32, 12, Number<int32_t>),
                      FIELD(VIDEOENC_PARAM_ST, enc_u8b, 16, Array<uint8_t, 5>)>;
// The upload switches come last: the setter writes them, the getter does not report them.
using Ftp = Setting<FtpRecord, FIELD(FTP_PARAM_ST, server, 0, Text<64>), FIELD(FTP_PARAM_ST, user, 64, Text<32>),
                    FIELD(FTP_PARAM_ST, password, 96, Text<32>), FIELD(FTP_PARAM_ST, remote_dir, 128, Text<64>),
                    FIELD(FTP_PARAM_ST, port, 192, Port), FIELD(FTP_PARAM_ST, switch1, 196, Raise<int32_t>),
                    FIELD(FTP_PARAM_ST, switch2, 200, Raise<int32_t>)>;
using MailLocal = Setting<MailRecord, FIELD(MAIL_PARAM_ST, local1, 64, Text<64>),
                          FIELD(MAIL_PARAM_ST, local2, 128, Text<64>), FIELD(MAIL_PARAM_ST, local3, 192, Text<32>),
                          FIELD(MAIL_PARAM_ST, local4, 0, Text<64>), FIELD(MAIL_PARAM_ST, port, 418, Port)>;
using MailUrl = Setting<MailRecord, FIELD(MAIL_PARAM_ST, url1, 224, Text<64>),
                        FIELD(MAIL_PARAM_ST, url2, 288, Text<64>), FIELD(MAIL_PARAM_ST, url3, 352, Text<64>)>;
using IoProbe = Setting<IoRecord, FIELD(IOALARM_PARAM_ST, probe_switch, 40, Switch<uint8_t>),
                        FIELD(IOALARM_PARAM_ST, value_a, 42, Number<uint8_t>),
                        FIELD(IOALARM_PARAM_ST, value_b, 41, Number<uint8_t>)>;
using IoLinks = Setting<IoRecord, FIELD(IOALARM_PARAM_ST, link_value, 300, Array<int32_t, 7>),
                        FIELD(IOALARM_PARAM_ST, link_switch, 328, Array<uint8_t, 7>)>;
#undef FIELD

constexpr int32_t kAudioRateHz = 32000;
constexpr int32_t kTimeModeSet = 1;
constexpr bool *kNotReported = nullptr;

// The mail calls log under the local-mail names, the alarm-input calls under
// the probe's; every other call under its own (__func__).
constexpr const char *kGetMail = "vesk_client_capi_getmaillocal";
constexpr const char *kSetMail = "vesk_client_capi_setmaillocal";
constexpr const char *kGetIo = "vesk_client_capi_getIOprobe";
constexpr const char *kSetIo = "vesk_client_capi_setIOprobe";

// Strict dotted-quad parse into the device's integer form (first octet most significant).
bool parse_ipv4(const char *text, uint32_t *word) {
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
    *word = ntohl(a.s_addr);
    return true;
}

}  // namespace

extern "C" {

// ---- time, alarm sound and volume, maintenance ----------------------------------------

int vesk_client_capi_gettime(vesk_client_s *c, int *time) { return Clock::get(c, __func__, time); }
int vesk_client_capi_settime(vesk_client_s *c, int time) {
    return ClockSet::set(c, __func__, true, kTimeModeSet, time);  // the 80 bytes after the time stay zero
}

// The clip request writes no log line.
int vesk_client_capi_audio_play_req(vesk_client_s *c, int n) {
    const auto played = [](const auto &) {};
    return exchange<ClipRecord, kRead>(c, nullptr, n >= 0 && n <= 2, played, n);
}

int vesk_client_capi_getalarmaudiotype(vesk_client_s *c, int *type) {
    if (!vesk::login_check(c)) return VESK_ERR_FAILED;
    // The device cannot report its alarm sound; answer what this SDK last set
    // on this client rather than make the device play a sound.
    if (c->alarm_audio_type == 0) return reported(__func__, VESK_ERR_NOT_SUPPORTED);
    put_out(type, c->alarm_audio_type - 1);
    return VESK_OK;
}

// Types 0, 1, 2 are the device's sounds 2, 3, 4; a type is kept once the device took it.
int vesk_client_capi_setalarmaudiotype(vesk_client_s *c, int type) {
    const auto keep = [&](const auto &) { c->alarm_audio_type = type + 1; };
    return exchange<SoundRecord, kRead>(c, __func__, type >= 0 && type <= 2, keep, type + 2);
}

int vesk_client_capi_getalarmaudio(vesk_client_s *c, int *volume) { return AlarmVolume::get(c, __func__, volume); }
int vesk_client_capi_setalarmaudio(vesk_client_s *c, int volume) {
    return AlarmAudio::set(c, __func__, volume >= 0 && volume <= 100, kAudioRateHz, true, volume);
}

int vesk_client_capi_reset(vesk_client_s *c, int mode) { return Reset::set(c, __func__, true, mode); }
int vesk_client_capi_run_shellcmd(vesk_client_s *c, const char *cmd) {
    return Shell::set(c, __func__, cmd != nullptr, cmd);
}
int vesk_client_capi_palntsc(vesk_client_s *, int) { return VESK_OK; }

// ---- mask detection, temperature unit, threshold, alarm, network ------------------------

int vesk_client_capi_getmask(vesk_client_s *c, bool *on) { return Mask::get(c, __func__, on); }
int vesk_client_capi_setmask(vesk_client_s *c, bool on) { return Mask::set(c, __func__, true, on); }
int vesk_client_capi_gettempunit(vesk_client_s *c, bool *celsius) { return TempUnit::get(c, __func__, celsius); }
int vesk_client_capi_settempunit(vesk_client_s *c, bool celsius) { return TempUnit::set(c, __func__, true, celsius); }
int vesk_client_capi_gettempthreshold(vesk_client_s *c, double *t) { return Threshold::get(c, __func__, t); }
int vesk_client_capi_settempthreshold(vesk_client_s *c, bool celsius, double t) {
    return Threshold::set(c, __func__, vesk::temperature_in_range(celsius, t), std::pair{celsius, t});
}
int vesk_client_capi_getalarm(vesk_client_s *c, bool *on) { return Alarm::get(c, __func__, on); }
int vesk_client_capi_setalarm(vesk_client_s *c, bool on) { return Alarm::set(c, __func__, true, on); }

int vesk_client_capi_getnetwork(vesk_client_s *c, char *address, char *netmask, char *gateway, bool *dhcp) {
    return Network::get(c, __func__, address, netmask, gateway, dhcp);
}
// A text that is not an address would otherwise reach the device as
// 255.255.255.255 and cut it off the network.  Address 0 turns DHCP on.
int vesk_client_capi_setnetwork(vesk_client_s *c, const char *address, const char *netmask, const char *gateway) {
    uint32_t addr = 0, mask = 0, gw = 0;
    const bool parsed = parse_ipv4(address, &addr) && parse_ipv4(netmask, &mask) && parse_ipv4(gateway, &gw);
    return Network::set(c, __func__, parsed, addr, mask, gw, addr == 0);
}

// ---- video encoder, FTP, HTTP, mail servers ------------------------------------------------
// v is only touched inside the lambdas, once it is known not to be null.

int vesk_client_capi_getvideo_decode(vesk_client_s *c, int a, int b, vesk_video_t *v) {
    const auto use = [&](const auto &body) { Video::reader(v->enc_u16, v->enc_u8a, &v->enc_u32, v->enc_u8b)(body); };
    return exchange<VideoRecord, kRead>(c, __func__, v != nullptr, use, a, b);
}
int vesk_client_capi_setvideo_decode(vesk_client_s *c, int a, int b, const vesk_video_t *v) {
    const auto change = [&](auto &body) { Video::writer(v->enc_u16, v->enc_u8a, v->enc_u32, v->enc_u8b)(body); };
    return exchange<VideoRecord, kWrite>(c, __func__, v != nullptr, change, a, b);
}

int vesk_client_capi_getftpserver(vesk_client_s *c, char *server, char *user, char *password, char *dir, int *port) {
    return Ftp::get(c, __func__, server, user, password, dir, port, kNotReported, kNotReported);
}
// The upload switches are turned on only together with a server.
int vesk_client_capi_setftpserver(vesk_client_s *c, const char *server, const char *user, const char *password,
                                  const char *dir, int port) {
    const bool on = server != nullptr;
    return Ftp::set(c, __func__, true, server, user, password, dir, port, on, on);
}

int vesk_client_capi_gethttpserver(vesk_client_s *, char *, char *, char *) { return VESK_ERR_FAILED; }
int vesk_client_capi_sethttpserver(vesk_client_s *, const char *, const char *, const char *) {
    return VESK_ERR_FAILED;
}

int vesk_client_capi_getmaillocal(vesk_client_s *c, char *text1, char *text2, char *text3, char *text4, int *port) {
    return MailLocal::get(c, kGetMail, text1, text2, text3, text4, port);
}
int vesk_client_capi_setmaillocal(vesk_client_s *c, const char *text1, const char *text2, const char *text3,
                                  const char *text4, int port) {
    return MailLocal::set(c, kSetMail, true, text1, text2, text3, text4, port);
}
int vesk_client_capi_getmailurl(vesk_client_s *c, char *url1, char *url2, char *url3) {
    return MailUrl::get(c, kGetMail, url1, url2, url3);
}
int vesk_client_capi_setmailurl(vesk_client_s *c, const char *url1, const char *url2, const char *url3) {
    return MailUrl::set(c, kSetMail, true, url1, url2, url3);
}

// ---- alarm input (IO probe) -------------------------------------------------------
// schedule and act are only touched inside the lambdas, once they are known not to be null.

int vesk_client_capi_getIOprobe(vesk_client_s *c, int channel, bool *enable, int *a, int *b) {
    return exchange<IoRecord, kRead>(c, kGetIo, true, IoProbe::reader(enable, a, b), channel);
}
int vesk_client_capi_setIOprobe(vesk_client_s *c, int channel, bool enable, int a, int b) {
    return exchange<IoRecord, kWrite>(c, kSetIo, true, IoProbe::writer(enable, a, b), channel);
}

// Only enabled periods are reported, each counted; a flagged day reports them as 0 to 0.
int vesk_client_capi_getIOprobeTime(vesk_client_s *c, int channel, vesk_IOprobeTime_t *schedule) {
    const auto use = [&](const IoRecord::Body &img) {
        for (int d = 0; d < kIoDays; ++d) {
            vesk_IOprobeDay_t &day = schedule->day[d];
            const bool flagged = img.get<uint8_t>(kIoDayFlags + d) != 0;
            for (int i = 0; i < kIoPeriods; ++i) {
                const size_t s = schedule_word(d, i);
                if ((img.get<uint32_t>(s) & 0xFFu) == 0) continue;
                day.start[i] = flagged ? 0 : static_cast<int32_t>(img.get<uint32_t>(s) >> 8);
                day.end[i] = flagged ? 0 : static_cast<int32_t>(img.get<uint32_t>(s + 4) >> 8);
                day.count += 1;
            }
        }
    };
    return exchange<IoRecord, kRead>(c, kGetIo, schedule != nullptr, use, channel);
}

// The enabled flag in each word's low byte is the device's; a period of 0 to 0
// flags its day, and day flags are never cleared.
int vesk_client_capi_setIOprobeTime(vesk_client_s *c, int channel, const vesk_IOprobeTime_t *schedule) {
    // count indexes the four periods of a day; anything else would read past them.
    bool counts_ok = schedule != nullptr;
    for (int d = 0; counts_ok && d < kIoDays; ++d)
        counts_ok = schedule->day[d].count >= 0 && schedule->day[d].count <= kIoPeriods;
    const auto change = [&](IoRecord::Body &img) {
        const auto put = [&](size_t w, int32_t v) {
            img.put<uint32_t>(w, ((static_cast<uint32_t>(v) & 0xFFFFFFu) << 8) | (img.get<uint32_t>(w) & 0xFFu));
        };
        for (int d = 0; d < kIoDays; ++d) {
            const vesk_IOprobeDay_t &day = schedule->day[d];
            for (int i = 0; i < day.count; ++i) {
                put(schedule_word(d, i), day.start[i]);
                put(schedule_word(d, i) + 4, day.end[i]);
                if (day.start[i] == 0 && day.end[i] == 0) img.put<uint8_t>(kIoDayFlags + d, 1);
            }
        }
    };
    return exchange<IoRecord, kWrite>(c, kSetIo, counts_ok, change, channel);
}

int vesk_client_capi_getIOprobeLinkAct(vesk_client_s *c, int channel, vesk_IOprobeLinkAct_t *act) {
    const auto use = [&](const auto &body) { IoLinks::reader(act->link_value, act->link_flag)(body); };
    return exchange<IoRecord, kRead>(c, kGetIo, act != nullptr, use, channel);
}
int vesk_client_capi_setIOprobeLinkAct(vesk_client_s *c, int channel, const vesk_IOprobeLinkAct_t *act) {
    const auto change = [&](auto &body) { IoLinks::writer(act->link_value, act->link_flag)(body); };
    return exchange<IoRecord, kWrite>(c, kSetIo, act != nullptr, change, channel);
}

// ---- AI-analysis data stream -----------------------------------------------------

int vesk_client_capi_aianalysis_data_request(vesk_client_s *c, int channel, int kind) {
    if (const int e = refused(c, channel >= 0 && channel <= 1)) return e;
    const int r = client_ai_start_send_data_req(vesk::client_handle(c), channel, kind);
    c->ai_id[0] = r;  // the stream id, or the refusal as it came
    return reported(__func__, r) == VESK_OK ? VESK_OK : VESK_ERR_FAILED;
}

int vesk_client_capi_aianalysis_data_stop(vesk_client_s *c, int id) {
    if (const int e = refused(c, id >= 0)) return e;
    return reported(__func__, client_ai_stop_send_data_req(vesk::client_handle(c), id));
}

}  // extern "C"

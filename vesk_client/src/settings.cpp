// Device settings: thin read-modify-write layers over devlink's parameter
// records, with the SDK's value conversions (temperature units, volume
// percent, dotted address texts, alarm-input schedule words).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "record_image.h"
#include "sdk_internal.h"
#include "temperature_record.h"
#include "vesk_client.h"

using vesk::RecordImage;

namespace {

// ---- record layouts (offsets from the record's first byte) -------------

// TEMPERATURE_PARAM_ST, shape 1.
constexpr size_t kTempAlarm = 5;
constexpr size_t kTempThreshold = 12;
constexpr size_t kTempUnit = 64;
// The fields the device keeps in the unit byte's unit (20 is not one of them).
constexpr size_t kTempFields[] = {8, 12, 16, 24, 28, 32, 36};
constexpr uint8_t kUnitCelsius = 0;
constexpr uint8_t kUnitFahrenheit = 1;

// AUDIOENC_PARAM_ST, shape 1.
constexpr size_t kAudioSize = 20;
constexpr size_t kAudioRate = 8;
constexpr size_t kAudioSwitch = 12;
constexpr size_t kAudioVolume = 16;
constexpr int32_t kAudioRateHz = 32000;

// AI_CONFIG_ST, shape 2: body offsets.
constexpr size_t kAiBody = 3380;
constexpr size_t kAiMaskValid = 792;
constexpr size_t kAiMaskSwitch = 836;

// NETWORK_PARAM_ST, shape 2.
constexpr size_t kNetBody = 216;
constexpr size_t kNetAddress = 8;
constexpr size_t kNetMask = 12;
constexpr size_t kNetGateway = 16;
constexpr size_t kNetDhcp = 26;

// VIDEOENC_PARAM_ST body (after ret_code in the answer, after a and b in the set).
constexpr size_t kVideoBody = 24;

// FTP_PARAM_ST, shape 2.
constexpr size_t kFtpBody = 208;
constexpr size_t kFtpServer = 0, kFtpUser = 64, kFtpPassword = 96, kFtpDir = 128;
constexpr size_t kFtpPort = 192;
constexpr size_t kFtpKept = 194;  // bytes carried over from the get
constexpr size_t kFtpSwitch1 = 196, kFtpSwitch2 = 200;

// MAIL_PARAM_ST, shape 2.
constexpr size_t kMailBody = 420;
constexpr size_t kMailPort = 418;

// IOALARM_PARAM_ST, shape 1.
constexpr size_t kIoSize = 364;
constexpr size_t kIoSwitch = 40;
constexpr size_t kIoValueB = 41;
constexpr size_t kIoValueA = 42;
constexpr size_t kIoSchedule = 44;
constexpr size_t kIoPeriodStride = 64;
constexpr size_t kIoDayStride = 8;
constexpr size_t kIoLinkValues = 300;
constexpr size_t kIoLinkFlags = 328;
constexpr size_t kIoDayFlags = 348;
constexpr int kIoDays = 8;
constexpr int kIoPeriods = 4;

constexpr size_t kTimeAnswer = 84;
constexpr int32_t kTimeModeSet = 1;
constexpr size_t kShellField = 256;

// The offsets above are the device's; devlink's records must agree with them.
static_assert(offsetof(TEMPERATURE_PARAM_ST, alarm_switch) == kTempAlarm);
static_assert(offsetof(TEMPERATURE_PARAM_ST, alarm_threshold) == kTempThreshold);
static_assert(offsetof(TEMPERATURE_PARAM_ST, unit) == kTempUnit);
static_assert(sizeof(AUDIOENC_PARAM_ST) == kAudioSize && offsetof(AUDIOENC_PARAM_ST, volume) == kAudioVolume);
static_assert(offsetof(AUDIOENC_PARAM_ST, sample_rate) == kAudioRate && offsetof(AUDIOENC_PARAM_ST, enable) == kAudioSwitch);
static_assert(sizeof(AI_CONFIG_ST) == kAiBody && offsetof(AI_CONFIG_ST, mask_valid) == kAiMaskValid);
static_assert(offsetof(AI_CONFIG_ST, mask_switch) == kAiMaskSwitch);
static_assert(sizeof(NETWORK_PARAM_ST) == kNetBody && offsetof(NETWORK_PARAM_ST, dhcp) == kNetDhcp);
static_assert(offsetof(NETWORK_PARAM_ST, ip) == kNetAddress && offsetof(NETWORK_PARAM_ST, netmask) == kNetMask);
static_assert(offsetof(NETWORK_PARAM_ST, gateway) == kNetGateway);
static_assert(sizeof(VIDEOENC_PARAM_ST) == kVideoBody);
static_assert(sizeof(FTP_PARAM_ST) == kFtpBody && offsetof(FTP_PARAM_ST, port) == kFtpPort);
static_assert(offsetof(FTP_PARAM_ST, switch1) == kFtpSwitch1 && offsetof(FTP_PARAM_ST, switch2) == kFtpSwitch2);
static_assert(sizeof(MAIL_PARAM_ST) == kMailBody && offsetof(MAIL_PARAM_ST, port) == kMailPort);
static_assert(sizeof(IOALARM_PARAM_ST) == kIoSize && offsetof(IOALARM_PARAM_ST, schedule) == kIoSchedule);
static_assert(offsetof(IOALARM_PARAM_ST, probe_switch) == kIoSwitch && offsetof(IOALARM_PARAM_ST, value_a) == kIoValueA);
static_assert(offsetof(IOALARM_PARAM_ST, value_b) == kIoValueB && offsetof(IOALARM_PARAM_ST, day_flag) == kIoDayFlags);
static_assert(offsetof(IOALARM_PARAM_ST, link_value) == kIoLinkValues);
static_assert(offsetof(IOALARM_PARAM_ST, link_switch) == kIoLinkFlags);
static_assert(sizeof(TIME_GET_ST) == kTimeAnswer && sizeof(SHELL_CMD_ST) == kShellField);

using TempImage = vesk::TemperatureImage;
using AudioImage = RecordImage<kAudioSize>;
using IoImage = RecordImage<kIoSize>;
template <size_t N>
int32_t ret_code(const RecordImage<N> &img) {
    return img.template get<int32_t>(0);
}

// Body of a shape-2 answer as a set request.
template <size_t N>
RecordImage<N - 4> body_of(const RecordImage<N> &answer) {
    RecordImage<N - 4> body;
    body.copy_from(answer, 4, N - 4, 0);
    return body;
}

double to_fahrenheit(double c) { return c * 1.8 + 32.0; }
double to_celsius(double f) { return (f - 32.0) / 1.8; }

// Converts one float32 field in double precision and stores it back as float32.
template <class F>
void convert_field(TempImage &rec, size_t off, F conv) {
    rec.put<float>(off, static_cast<float>(conv(static_cast<double>(rec.get<float>(off)))));
}

void format_ipv4(uint32_t word, char *out) {
    if (out == nullptr) return;
    std::snprintf(out, 16, "%u.%u.%u.%u", (word >> 24) & 0xFFu, (word >> 16) & 0xFFu, (word >> 8) & 0xFFu,
                  word & 0xFFu);
}

// Strict dotted-quad parse into the device's integer form (first octet most significant).
bool parse_ipv4(const char *text, uint32_t *word) {
    if (text == nullptr) return false;
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) return false;
    *word = ntohl(a.s_addr);
    return true;
}

}  // namespace

namespace vesk {

// Each works on record images; the devlink struct is only the carrier.
int get_temperature(int handle, TemperatureImage &img) {
    TEMPERATURE_PARAM_ST rec{};
    int r = client_get_temperature_param_req(handle, 0, &rec);
    img = TemperatureImage::from(rec);
    return r;
}

int set_temperature(int handle, const TemperatureImage &img) {
    return client_set_temperature_param_req(handle, img.as<TEMPERATURE_PARAM_ST>());
}

bool temperature_in_range(bool celsius, double t) {
    // Each edge of the device's window moved up by 0.001, so that the lower
    // edge itself is refused and the upper edge accepted.  Written as "inside"
    // rather than "not outside" so that a NaN is refused too.
    const double lo = celsius ? 35.8 : 95.8;
    const double hi = celsius ? 39.8 : 110.8;
    return t >= lo + 0.001 && t <= hi + 0.001;
}

}  // namespace vesk


// ---- records as the settings calls see them -----------------------------------
//
// Every setting is a read-modify-write of one device record: login check,
// argument check, get, refusal check with a log line, change, set with a log
// line.  A row below says how one record is fetched (and where its ret_code
// sits) and how it goes back; read_setting and change_setting carry the rest,
// so each call keeps only its field conversions.

namespace {

// Shape 1: the record is its own answer, ret_code in its first word, which
// goes back as `first_word` (0, or the alarm input's channel).
template <class Record, auto kGet, auto kSet>
struct Shape1 {
    using Body = RecordImage<sizeof(Record)>;
    template <class... Sel>
    static int get(int h, Body &body, int32_t &code, Sel... sel) {
        Record rec{};
        int r = kGet(h, sel..., &rec);
        body = Body::from(rec);
        code = ret_code(body);
        body.template put<int32_t>(0, first_word(sel...));
        return r;
    }
    template <class... Sel>
    static int set(int h, const Body &body, Sel...) {
        return kSet(h, body.template as<Record>());
    }
    static int32_t first_word() { return 0; }
    static int32_t first_word(int channel) { return channel; }
};

// Shape 2: the answer is ret_code, then the body the set request carries.
template <class Answer, class Record, auto kGet, auto kSet>
struct Shape2 {
    using Body = RecordImage<sizeof(Record)>;
    template <class... Sel>
    static int get(int h, Body &body, int32_t &code, Sel... sel) {
        Answer rec{};
        int r = kGet(h, sel..., &rec);
        auto ans = RecordImage<sizeof(Answer)>::from(rec);
        code = ret_code(ans);
        body = body_of(ans);
        return r;
    }
    static int set(int h, const Body &body) { return kSet(h, body.template as<Record>()); }
};

// The table: one row per device record the settings calls read and write.
using TemperatureRecord = Shape1<TEMPERATURE_PARAM_ST,
                                 [](int h, TEMPERATURE_PARAM_ST *r) { return client_get_temperature_param_req(h, 0, r); },
                                 client_set_temperature_param_req>;
using AudioRecord = Shape1<AUDIOENC_PARAM_ST,
                           [](int h, AUDIOENC_PARAM_ST *r) { return client_get_audioenc_param_req(h, 0, r); },
                           client_set_audioenc_param_req>;
// The mail and alarm-input calls return the device's ret_code for a refused get.
struct IoRecord : Shape1<IOALARM_PARAM_ST, client_get_IOalarm_param_req, client_set_IOalarm_param_req> {
    static constexpr bool kRefusalIsCode = true;
};
using AiRecord = Shape2<AI_CONFIG_RESP_ST, AI_CONFIG_ST,
                        [](int h, AI_CONFIG_RESP_ST *r) { return client_get_ai_config_req(h, 0, 1, r); },
                        client_set_ai_config_req>;
using NetworkRecord = Shape2<NETWORK_PARAM_RESP_ST, NETWORK_PARAM_ST,
                             [](int h, NETWORK_PARAM_RESP_ST *r) { return client_get_network_req(h, 0, r); },
                             client_set_network_req>;
using FtpRecord = Shape2<FTP_PARAM_RESP_ST, FTP_PARAM_ST,
                         [](int h, FTP_PARAM_RESP_ST *r) { return client_get_ftp_params_req(h, 0, r); },
                         client_set_ftp_params_req>;
struct MailRecord : Shape2<MAIL_PARAM_RESP_ST, MAIL_PARAM_ST,
                           [](int h, MAIL_PARAM_RESP_ST *r) { return client_get_mail_params_req(h, 0, r); },
                           client_set_mail_params_req> {
    static constexpr bool kRefusalIsCode = true;
};
// The video encoder's get and set both name the stream by two words, which
// the set request carries ahead of the body.
struct VideoRecord : Shape2<VIDEOENC_PARAM_RESP_ST, VIDEOENC_PARAM_ST, client_get_videoenc_param_req, nullptr> {
    static int set(int h, const Body &body, int a, int b) {
        RecordImage<8 + kVideoBody> req;
        req.put<int32_t>(0, a);
        req.put<int32_t>(4, b);
        req.copy_from(body, 0, kVideoBody, 8);
        return client_set_videoenc_param_req(h, req.as<VIDEOENC_PARAM_SET_ST>());
    }
};
// The clock is only read here; its set goes out without a get.
struct TimeRecord : Shape1<TIME_GET_ST, [](int h, TIME_GET_ST *r) { return client_get_time_req(h, 0, r); }, nullptr> {
    static constexpr bool kNeedsHandle = true;
};

// What a call returns when the device refused its get with the exchange
// itself fine: most calls pass the exchange's result on (0), the mail and
// alarm-input calls the device's ret_code.
template <class Row>
int refusal(int r, int32_t code) {
    if constexpr (requires { Row::kRefusalIsCode; })
        return r != 0 ? r : code;
    else
        return r;
}

// Logged in; the clock calls also refuse the handle 0 that login_check lets through.
bool ready(vesk_client_s *client, bool needs_handle) {
    return vesk::login_check(client) && (!needs_handle || vesk::client_handle(client) > 0);
}
template <class Row>
bool ready(vesk_client_s *client) {
    if constexpr (requires { Row::kNeedsHandle; })
        return ready(client, true);
    else
        return ready(client, false);
}

void log_failure(const char *call, int r) { vesk::log_line("%s error:%d\r\n", call, r); }

// Fetches the record and hands its body to `use`.  `call` names the SDK
// function in the log line; `args_ok` is the call's own argument check,
// which comes after the login check.
template <class Row, class Use, class... Sel>
int read_setting(vesk_client_s *client, const char *call, bool args_ok, Use use, Sel... sel) {
    if (!ready<Row>(client)) return -1;
    if (!args_ok) return -5;
    typename Row::Body body;
    int32_t code = 0;
    int r = Row::get(vesk::client_handle(client), body, code, sel...);
    if (r < 0 || code != 0) {
        log_failure(call, r);
        return refusal<Row>(r, code);
    }
    use(static_cast<const typename Row::Body &>(body));
    return 0;
}

// Fetches the record, lets `change` edit it and sends it back.
template <class Row, class Change, class... Sel>
int change_setting(vesk_client_s *client, const char *call, bool args_ok, Change change, Sel... sel) {
    if (!ready<Row>(client)) return -1;
    if (!args_ok) return -5;
    const int h = vesk::client_handle(client);
    typename Row::Body body;
    int32_t code = 0;
    int r = Row::get(h, body, code, sel...);
    if (r < 0 || code != 0) {
        log_failure(call, r);
        return refusal<Row>(r, code);
    }
    change(body);
    r = Row::set(h, body, sel...);
    if (r < 0) {
        log_failure(call, r);
        return r;
    }
    return 0;
}

// A request that writes without reading first.
template <class Send>
int send_setting(vesk_client_s *client, const char *call, bool args_ok, Send send, bool needs_handle = false) {
    if (!ready(client, needs_handle)) return -1;
    if (!args_ok) return -5;
    int r = send(vesk::client_handle(client));
    if (r < 0) {
        log_failure(call, r);
        return r;
    }
    return 0;
}

template <class T, class V>
void put_out(T *out, V v) {
    if (out != nullptr) *out = static_cast<T>(v);
}

size_t schedule_word(int day, int period) {
    return kIoSchedule + static_cast<size_t>(period) * kIoPeriodStride + static_cast<size_t>(day) * kIoDayStride;
}

constexpr const char *kGetMail = "vesk_client_capi_getmaillocal";
constexpr const char *kSetMail = "vesk_client_capi_setmaillocal";
constexpr const char *kGetIo = "vesk_client_capi_getIOprobe";
constexpr const char *kSetIo = "vesk_client_capi_setIOprobe";

}  // namespace

extern "C" {

// ---- time -------------------------------------------------------------------

int vesk_client_capi_gettime(vesk_client_s *client, int *time) {
    // The device answers its clock where the set request carries it: the word
    // after the leading word (mode in the request, ret_code in the answer).
    return read_setting<TimeRecord>(client, "vesk_client_capi_gettime", true,
                                    [&](const auto &ans) { put_out(time, ans.template get<int32_t>(4)); });
}

int vesk_client_capi_settime(vesk_client_s *client, int time) {
    return send_setting(
        client, "vesk_client_capi_settime", true,
        [&](int h) {
            RecordImage<sizeof(TIME_SET_ST)> img;  // the 80 bytes after the time stay zero
            img.put<int32_t>(0, kTimeModeSet);
            img.put<int32_t>(4, time);
            return client_set_time_req(h, img.as<TIME_SET_ST>());
        },
        true);
}

// ---- alarm audio ---------------------------------------------------------------

int vesk_client_capi_audio_play_req(vesk_client_s *client, int n) {
    if (!vesk::login_check(client) || vesk::client_handle(client) <= 0) return -1;
    if (n < 0 || n > 2) return -5;
    int32_t code = -1;
    int r = client_play_customer_audio_req(vesk::client_handle(client), n, &code);
    if (r < 0 || code != 0) return r;
    return 0;
}

int vesk_client_capi_getalarmaudiotype(vesk_client_s *client, int *type) {
    if (!vesk::login_check(client)) return -1;
    // The device cannot report its alarm sound; answer what this SDK last set
    // on this client rather than make the device play a sound.
    if (client->alarm_audio_type == 0) {
        log_failure("vesk_client_capi_getalarmaudiotype", -16);
        return -16;
    }
    put_out(type, client->alarm_audio_type - 1);
    return 0;
}

int vesk_client_capi_setalarmaudiotype(vesk_client_s *client, int type) {
    if (!vesk::login_check(client)) return -1;
    if (type < 0 || type > 2) return -5;
    int32_t code = -1;
    int r = client_play_customer_audio_req(vesk::client_handle(client), type + 2, &code);
    if (r < 0 || code != 0) {
        log_failure("vesk_client_capi_setalarmaudiotype", r);
        return r;
    }
    client->alarm_audio_type = type + 1;
    return 0;
}

int vesk_client_capi_getalarmaudio(vesk_client_s *client, int *volume) {
    return read_setting<AudioRecord>(client, "vesk_client_capi_getalarmaudio", true, [&](const AudioImage &img) {
        put_out(volume, img.get<uint8_t>(kAudioVolume) * 100 / 255);
    });
}

int vesk_client_capi_setalarmaudio(vesk_client_s *client, int volume) {
    return change_setting<AudioRecord>(client, "vesk_client_capi_setalarmaudio", volume >= 0 && volume <= 100,
                                       [&](AudioImage &img) {
                                           img.put<int32_t>(kAudioRate, kAudioRateHz);
                                           img.put<uint8_t>(kAudioSwitch, 1);
                                           img.put<uint8_t>(kAudioVolume, static_cast<uint8_t>(volume * 255 / 100));
                                       });
}

// ---- mask detection ------------------------------------------------------------

int vesk_client_capi_getmask(vesk_client_s *client, bool *on) {
    return read_setting<AiRecord>(client, "vesk_client_capi_getmask", true, [&](const AiRecord::Body &body) {
        put_out(on, body.get<int32_t>(kAiMaskValid) == 1 && body.get<int32_t>(kAiMaskSwitch) != 0);
    });
}

int vesk_client_capi_setmask(vesk_client_s *client, bool on) {
    return change_setting<AiRecord>(client, "vesk_client_capi_setmask", true, [&](AiRecord::Body &body) {
        body.put<int32_t>(kAiMaskValid, 1);
        body.put<int32_t>(kAiMaskSwitch, on ? 1 : 0);
    });
}

// ---- temperature unit, threshold, alarm -------------------------------------------

int vesk_client_capi_gettempunit(vesk_client_s *client, bool *celsius) {
    return read_setting<TemperatureRecord>(client, "vesk_client_capi_gettempunit", true, [&](const TempImage &rec) {
        put_out(celsius, rec.get<uint8_t>(kTempUnit) == kUnitCelsius);
    });
}

int vesk_client_capi_settempunit(vesk_client_s *client, bool celsius) {
    return change_setting<TemperatureRecord>(client, "vesk_client_capi_settempunit", true, [&](TempImage &rec) {
        const uint8_t unit = rec.get<uint8_t>(kTempUnit);
        if (unit == kUnitCelsius && !celsius) {
            for (size_t off : kTempFields) convert_field(rec, off, to_fahrenheit);
        } else if (unit == kUnitFahrenheit && celsius) {
            for (size_t off : kTempFields) convert_field(rec, off, to_celsius);
        }
        rec.put<uint8_t>(kTempUnit, celsius ? kUnitCelsius : kUnitFahrenheit);
    });
}

int vesk_client_capi_gettempthreshold(vesk_client_s *client, double *threshold) {
    return read_setting<TemperatureRecord>(client, "vesk_client_capi_gettempthreshold", true,
                                           [&](const TempImage &rec) { put_out(threshold, rec.get<float>(kTempThreshold)); });
}

int vesk_client_capi_settempthreshold(vesk_client_s *client, bool celsius, double threshold) {
    return change_setting<TemperatureRecord>(
        client, "vesk_client_capi_settempthreshold", vesk::temperature_in_range(celsius, threshold), [&](TempImage &rec) {
            const uint8_t unit = rec.get<uint8_t>(kTempUnit);
            const float t = static_cast<float>(threshold);
            if (unit == (celsius ? kUnitCelsius : kUnitFahrenheit)) {
                rec.put<float>(kTempThreshold, t);
            } else if (unit == kUnitCelsius || unit == kUnitFahrenheit) {
                // The caller's unit differs from the device's: the device follows the
                // caller, so its other temperatures move to the caller's unit too.
                for (size_t off : kTempFields) {
                    if (off == kTempThreshold) continue;
                    convert_field(rec, off, celsius ? to_celsius : to_fahrenheit);
                }
                rec.put<float>(kTempThreshold, t);
                rec.put<uint8_t>(kTempUnit, celsius ? kUnitCelsius : kUnitFahrenheit);
            }
        });
}

int vesk_client_capi_getalarm(vesk_client_s *client, bool *on) {
    return read_setting<TemperatureRecord>(client, "vesk_client_capi_getalarm", true,
                                           [&](const TempImage &rec) { put_out(on, rec.get<uint8_t>(kTempAlarm) != 0); });
}

int vesk_client_capi_setalarm(vesk_client_s *client, bool on) {
    return change_setting<TemperatureRecord>(client, "vesk_client_capi_setalarm", true,
                                             [&](TempImage &rec) { rec.put<uint8_t>(kTempAlarm, on ? 1 : 0); });
}

// ---- network -----------------------------------------------------------------

int vesk_client_capi_getnetwork(vesk_client_s *client, char *address, char *netmask, char *gateway, bool *dhcp) {
    return read_setting<NetworkRecord>(client, "vesk_client_capi_getnetwork", true, [&](const NetworkRecord::Body &body) {
        format_ipv4(body.get<uint32_t>(kNetAddress), address);
        format_ipv4(body.get<uint32_t>(kNetMask), netmask);
        format_ipv4(body.get<uint32_t>(kNetGateway), gateway);
        put_out(dhcp, body.get<uint8_t>(kNetDhcp) != 0);
    });
}

int vesk_client_capi_setnetwork(vesk_client_s *client, const char *address, const char *netmask,
                                const char *gateway) {
    // A text that is not an address would otherwise reach the device as
    // 255.255.255.255 and cut it off the network.
    uint32_t addr = 0, mask = 0, gw = 0;
    const bool parsed = parse_ipv4(address, &addr) && parse_ipv4(netmask, &mask) && parse_ipv4(gateway, &gw);
    return change_setting<NetworkRecord>(client, "vesk_client_capi_setnetwork", parsed, [&](NetworkRecord::Body &got) {
        // The device takes back only this selection of its record; the rest is sent as zeros.
        NetworkRecord::Body set;
        set.copy_from(got, 0, 36, 0);
        for (size_t off : {76u, 84u, 88u, 96u, 176u, 180u}) set.copy_from(got, off, 4, off);
        for (size_t off : {80u, 92u, 94u, 100u, 102u, 184u, 186u}) set.copy_from(got, off, 2, off);
        set.put<uint32_t>(kNetAddress, addr);
        set.put<uint32_t>(kNetMask, mask);
        set.put<uint32_t>(kNetGateway, gw);
        if (addr == 0) set.put<uint8_t>(kNetDhcp, 1);
        got = set;
    });
}

// ---- maintenance -----------------------------------------------------------------

int vesk_client_capi_reset(vesk_client_s *client, int mode) {
    return send_setting(client, "vesk_client_capi_reset", true,
                        [&](int h) { return client_set_system_restore_req(h, mode); });
}

int vesk_client_capi_run_shellcmd(vesk_client_s *client, const char *cmd) {
    return send_setting(client, "vesk_client_capi_run_shellcmd", cmd != nullptr, [&](int h) {
        RecordImage<kShellField> field;
        field.put_text(0, kShellField, cmd);
        return client_run_shell_req(h, field.as<SHELL_CMD_ST>());
    });
}

// ---- video encoder ----------------------------------------------------------------

int vesk_client_capi_getvideo_decode(vesk_client_s *client, int a, int b, vesk_video_t *video) {
    return read_setting<VideoRecord>(
        client, "vesk_client_capi_getvideo_decode", video != nullptr,
        [&](const VideoRecord::Body &body) {
            video->enc_u16[0] = body.get<uint16_t>(4);
            video->enc_u16[1] = body.get<uint16_t>(6);
            for (int i = 0; i < 4; ++i) video->enc_u8a[i] = body.get<uint8_t>(8 + i);
            video->enc_u32 = body.get<int32_t>(12);
            for (int i = 0; i < 5; ++i) video->enc_u8b[i] = body.get<uint8_t>(16 + i);
        },
        a, b);
}

int vesk_client_capi_setvideo_decode(vesk_client_s *client, int a, int b, const vesk_video_t *video) {
    return change_setting<VideoRecord>(
        client, "vesk_client_capi_setvideo_decode", video != nullptr,
        [&](VideoRecord::Body &body) {
            body.put<uint16_t>(4, static_cast<uint16_t>(video->enc_u16[0]));
            body.put<uint16_t>(6, static_cast<uint16_t>(video->enc_u16[1]));
            for (int i = 0; i < 4; ++i) body.put<uint8_t>(8 + i, video->enc_u8a[i]);
            body.put<int32_t>(12, video->enc_u32);
            for (int i = 0; i < 5; ++i) body.put<uint8_t>(16 + i, video->enc_u8b[i]);
        },
        a, b);
}

int vesk_client_capi_palntsc(vesk_client_s *, int) { return 0; }

// ---- FTP, HTTP, mail servers ------------------------------------------------------------

int vesk_client_capi_getftpserver(vesk_client_s *client, char *server, char *user, char *password, char *directory,
                                  int *port) {
    return read_setting<FtpRecord>(client, "vesk_client_capi_getftpserver", true, [&](const FtpRecord::Body &body) {
        body.get_text(kFtpServer, 64, server);
        body.get_text(kFtpUser, 32, user);
        body.get_text(kFtpPassword, 32, password);
        body.get_text(kFtpDir, 64, directory);
        put_out(port, body.get<uint16_t>(kFtpPort));
    });
}

int vesk_client_capi_setftpserver(vesk_client_s *client, const char *server, const char *user, const char *password,
                                  const char *directory, int port) {
    return change_setting<FtpRecord>(client, "vesk_client_capi_setftpserver", true, [&](FtpRecord::Body &got) {
        // The upload switches are only turned on together with a server; without
        // one they go out cleared.
        FtpRecord::Body set;
        set.copy_from(got, 0, kFtpKept, 0);
        if (server != nullptr) {
            set.put_text(kFtpServer, 64, server);
            set.put<int32_t>(kFtpSwitch1, 1);
            set.put<int32_t>(kFtpSwitch2, 1);
        }
        if (user != nullptr) set.put_text(kFtpUser, 32, user);
        if (password != nullptr) set.put_text(kFtpPassword, 32, password);
        if (directory != nullptr) set.put_text(kFtpDir, 64, directory);
        if (port != 0) set.put<uint16_t>(kFtpPort, static_cast<uint16_t>(port));
        got = set;
    });
}

int vesk_client_capi_gethttpserver(vesk_client_s *, char *, char *, char *) { return -1; }
int vesk_client_capi_sethttpserver(vesk_client_s *, const char *, const char *, const char *) { return -1; }

int vesk_client_capi_getmaillocal(vesk_client_s *client, char *text1, char *text2, char *text3, char *text4,
                                  int *port) {
    return read_setting<MailRecord>(client, kGetMail, true, [&](const MailRecord::Body &body) {
        body.get_text(64, 64, text1);
        body.get_text(128, 64, text2);
        body.get_text(192, 32, text3);
        body.get_text(0, 64, text4);
        put_out(port, body.get<uint16_t>(kMailPort));
    });
}

int vesk_client_capi_setmaillocal(vesk_client_s *client, const char *text1, const char *text2, const char *text3,
                                  const char *text4, int port) {
    return change_setting<MailRecord>(client, kSetMail, true, [&](MailRecord::Body &body) {
        if (text1 != nullptr) body.put_text(64, 64, text1);
        if (text2 != nullptr) body.put_text(128, 64, text2);
        if (text3 != nullptr) body.put_text(192, 32, text3);
        if (text4 != nullptr) body.put_text(0, 64, text4);
        if (port != 0) body.put<uint16_t>(kMailPort, static_cast<uint16_t>(port));
    });
}

int vesk_client_capi_getmailurl(vesk_client_s *client, char *url1, char *url2, char *url3) {
    return read_setting<MailRecord>(client, kGetMail, true, [&](const MailRecord::Body &body) {
        body.get_text(224, 64, url1);
        body.get_text(288, 64, url2);
        body.get_text(352, 64, url3);
    });
}

int vesk_client_capi_setmailurl(vesk_client_s *client, const char *url1, const char *url2, const char *url3) {
    return change_setting<MailRecord>(client, kSetMail, true, [&](MailRecord::Body &body) {
        if (url1 != nullptr) body.put_text(224, 64, url1);
        if (url2 != nullptr) body.put_text(288, 64, url2);
        if (url3 != nullptr) body.put_text(352, 64, url3);
    });
}

// ---- alarm input (IO probe) -------------------------------------------------------
// Every alarm-input call logs under the probe's own two names.

int vesk_client_capi_getIOprobe(vesk_client_s *client, int channel, bool *enable, int *a, int *b) {
    return read_setting<IoRecord>(
        client, kGetIo, true,
        [&](const IoImage &img) {
            put_out(enable, img.get<uint8_t>(kIoSwitch) != 0);
            put_out(a, img.get<uint8_t>(kIoValueA));
            put_out(b, img.get<uint8_t>(kIoValueB));
        },
        channel);
}

int vesk_client_capi_setIOprobe(vesk_client_s *client, int channel, bool enable, int a, int b) {
    return change_setting<IoRecord>(
        client, kSetIo, true,
        [&](IoImage &img) {
            img.put<uint8_t>(kIoSwitch, enable ? 1 : 0);
            img.put<uint8_t>(kIoValueA, static_cast<uint8_t>(a));
            img.put<uint8_t>(kIoValueB, static_cast<uint8_t>(b));
        },
        channel);
}

int vesk_client_capi_getIOprobeTime(vesk_client_s *client, int channel, vesk_IOprobeTime_t *schedule) {
    return read_setting<IoRecord>(
        client, kGetIo, schedule != nullptr,
        [&](const IoImage &img) {
            for (int d = 0; d < kIoDays; ++d) {
                vesk_IOprobeDay_t &day = schedule->day[d];
                const bool flagged = img.get<uint8_t>(kIoDayFlags + d) != 0;
                for (int i = 0; i < kIoPeriods; ++i) {
                    const uint32_t start = img.get<uint32_t>(schedule_word(d, i));
                    const uint32_t end = img.get<uint32_t>(schedule_word(d, i) + 4);
                    if ((start & 0xFFu) == 0) continue;  // period disabled
                    day.start[i] = flagged ? 0 : static_cast<int32_t>(start >> 8);
                    day.end[i] = flagged ? 0 : static_cast<int32_t>(end >> 8);
                    day.count += 1;
                }
            }
        },
        channel);
}

int vesk_client_capi_setIOprobeTime(vesk_client_s *client, int channel, const vesk_IOprobeTime_t *schedule) {
    // count indexes the four periods of a day; anything else would read past them.
    bool counts_ok = schedule != nullptr;
    if (counts_ok)
        for (const vesk_IOprobeDay_t &day : schedule->day) counts_ok = counts_ok && day.count >= 0 && day.count <= kIoPeriods;
    return change_setting<IoRecord>(
        client, kSetIo, counts_ok,
        [&](IoImage &img) {
            for (int d = 0; d < kIoDays; ++d) {
                const vesk_IOprobeDay_t &day = schedule->day[d];
                for (int i = 0; i < day.count; ++i) {
                    const size_t s = schedule_word(d, i);
                    const uint32_t start = img.get<uint32_t>(s);
                    const uint32_t end = img.get<uint32_t>(s + 4);
                    // The enabled flag in each word's low byte is the device's.
                    img.put<uint32_t>(s, ((static_cast<uint32_t>(day.start[i]) & 0xFFFFFFu) << 8) | (start & 0xFFu));
                    img.put<uint32_t>(s + 4, ((static_cast<uint32_t>(day.end[i]) & 0xFFFFFFu) << 8) | (end & 0xFFu));
                    if (day.start[i] == 0 && day.end[i] == 0) img.put<uint8_t>(kIoDayFlags + d, 1);
                }
            }
        },
        channel);
}

int vesk_client_capi_getIOprobeLinkAct(vesk_client_s *client, int channel, vesk_IOprobeLinkAct_t *act) {
    return read_setting<IoRecord>(
        client, kGetIo, act != nullptr,
        [&](const IoImage &img) {
            for (int i = 0; i < 7; ++i) {
                act->link_value[i] = img.get<int32_t>(kIoLinkValues + 4 * i);
                act->link_flag[i] = img.get<uint8_t>(kIoLinkFlags + i);
            }
        },
        channel);
}

int vesk_client_capi_setIOprobeLinkAct(vesk_client_s *client, int channel, const vesk_IOprobeLinkAct_t *act) {
    return change_setting<IoRecord>(
        client, kSetIo, act != nullptr,
        [&](IoImage &img) {
            for (int i = 0; i < 7; ++i) {
                img.put<int32_t>(kIoLinkValues + 4 * i, act->link_value[i]);
                img.put<uint8_t>(kIoLinkFlags + i, act->link_flag[i]);
            }
        },
        channel);
}

// ---- AI-analysis data stream -----------------------------------------------------

int vesk_client_capi_aianalysis_data_request(vesk_client_s *client, int channel, int kind) {
    if (!vesk::login_check(client)) return -1;
    if (channel < 0 || channel > 1) return -5;
    int r = client_ai_start_send_data_req(vesk::client_handle(client), channel, kind);
    client->ai_id[0] = r;
    if (r < 0) {
        vesk::log_line("vesk_client_capi_aianalysis_data_request error:%d\r\n", r);
        return -1;
    }
    return 0;
}

int vesk_client_capi_aianalysis_data_stop(vesk_client_s *client, int id) {
    if (!vesk::login_check(client)) return -1;
    if (id < 0) return -5;
    int r = client_ai_stop_send_data_req(vesk::client_handle(client), id);
    if (r < 0) {
        vesk::log_line("vesk_client_capi_aianalysis_data_stop error:%d\r\n", r);
        return r;
    }
    return 0;
}

}  // extern "C"

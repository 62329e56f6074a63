// Temperature calibration: black-body region and reference temperature
// written into the temperature parameters, and the calibration commands.
#include <cstdint>

#include "record_image.h"
#include "sdk_internal.h"
#include "temperature_record.h"
#include "vesk_client.h"

namespace {

using TempImage = vesk::TemperatureImage;

// The device calibrates in a fixed frame, whatever picture the caller shows.
constexpr int64_t kFrameWidth = 704;
constexpr int64_t kFrameHeight = 576;

// Byte offsets into the temperature record. The get and put calls name the field type at each use,
// so an offset and its type must stay matched.
constexpr size_t kTempAlarm = 5;
constexpr size_t kTempReference = 28;
// Four consecutive int32 values fill bytes 44 to 59, which leaves the start mark at 62 untouched.
constexpr size_t kRegion = 44;  // x1, y1, x2, y2 as int32
constexpr size_t kStartMark = 62;
constexpr size_t kCalSwitch = 63;  // 0 on, 1 off
constexpr size_t kTempUnit = 64;

// Same window as the alarm threshold, in the device's unit.  A unit byte the
// SDK does not know is taken as Celsius.
bool reference_in_range(uint8_t unit, double t) { return vesk::temperature_in_range(unit != 1, t); }

// Maps a picture coordinate to the device frame. With a picture 1920 wide, x = 100 gives 100 * 704
// / 1920 = 36, the fraction dropped. The picture size is the divisor, so callers must rule out
// zero first.
int32_t scale(int32_t v, int64_t frame, int32_t picture) {
    // 64-bit so that no coordinate overflows; division truncates like the device expects.
    return static_cast<int32_t>(static_cast<int64_t>(v) * frame / picture);
}

using AckFn = int (*)(int, int, CALIBRATE_ACK_ST *);

// Shared body of the trigger, stop and reset commands, which differ only in the SDK function and
// the log text. Success needs both a non-negative return and a zero code in the acknowledgement.
// The line must hold exactly one %d, because r is the only value passed with it.
int ack_call(vesk_client_s *client, AckFn fn, const char *line) {
    if (!vesk::login_check(client)) return VESK_ERR_FAILED;
    CALIBRATE_ACK_ST ack{};
    int r = fn(vesk::client_handle(client), 0, &ack);
    const int32_t code = vesk::RecordImage<sizeof ack>::from(ack).get<int32_t>(0);
    if (r >= 0 && code == 0) return 0;
    vesk::log_line(line, r);
    return r;
}

}  // namespace

extern "C" {

// Reads the whole temperature record, changes the calibration fields and writes it back, so
// settings not touched here keep the values the device reported.
int vesk_client_capi_temp_calibration_start(vesk_client_s *client, vesk_size_s size, vesk_rect_s region, bool on,
                                            double temperature) {
    if (!vesk::login_check(client)) return VESK_ERR_FAILED;
    // A zero (or negative) picture size has no scale to the device frame.
    if (size.width <= 0 || size.height <= 0) return VESK_ERR_RANGE;
    // An edge equal to the picture size is allowed: a region covering the full picture ends at
    // 704, 576 in the device frame.
    if (region.right > size.width || region.bottom > size.height) return VESK_ERR_RANGE;
    const int32_t x1 = scale(region.left, kFrameWidth, size.width);
    const int32_t y1 = scale(region.top, kFrameHeight, size.height);
    const int32_t x2 = scale(region.right, kFrameWidth, size.width);
    const int32_t y2 = scale(region.bottom, kFrameHeight, size.height);

    TempImage rec;
    int r = vesk::get_temperature(vesk::client_handle(client), rec);
    if (r < 0 || rec.get<int32_t>(0) != 0) {
        vesk::log_line("vesk_client_capi_temp_calibration_start get error:%d\r\n", r);
        return r;
    }
    // This check has to follow the read, because the unit that decides the allowed window comes
    // from the device's own record. A rejected temperature returns before anything is written.
    if (!reference_in_range(rec.get<uint8_t>(kTempUnit), temperature)) return VESK_ERR_RANGE;

    rec.put<int32_t>(0, 0);
    rec.put<uint8_t>(kTempAlarm, 1);
    // The switch is stored inverted: on = true writes 0, on = false writes 1.
    rec.put<uint8_t>(kCalSwitch, on ? 0 : 1);
    rec.put<uint8_t>(kStartMark, 1);
    rec.put<float>(kTempReference, static_cast<float>(temperature));
    rec.put<int32_t>(kRegion + 0, x1);
    rec.put<int32_t>(kRegion + 4, y1);
    rec.put<int32_t>(kRegion + 8, x2);
    rec.put<int32_t>(kRegion + 12, y2);
    r = vesk::set_temperature(vesk::client_handle(client), rec);
    if (r < 0) {
        vesk::log_line("vesk_client_capi_temp_calibration_start error:%d\r\n", r);
        return r;
    }
    return 0;
}

// Either output pointer may be null when the caller doesn't need that value. The temperature is
// handed back as stored, with no unit conversion.
int vesk_client_capi_temp_calibration_get(vesk_client_s *client, bool *on, double *temperature) {
    if (client == nullptr) return VESK_ERR_FAILED;
    TempImage rec;
    int r = vesk::get_temperature(vesk::client_handle(client), rec);
    if (r < 0 || rec.get<int32_t>(0) != 0) {
        vesk::log_line("vesk_client_capi_temp_calibration_get error:%d\r\n", r);
        return r;
    }
    const uint8_t sw = rec.get<uint8_t>(kCalSwitch);
    // A switch byte other than 0 or 1 leaves *on unchanged while the call still returns 0, so the
    // caller should initialise it.
    if (on != nullptr) {
        if (sw == 0)
            *on = true;
        else if (sw == 1)
            *on = false;
    }
    if (temperature != nullptr) *temperature = rec.get<float>(kTempReference);
    return 0;
}

int vesk_client_capi_temp_calibration_trigger(vesk_client_s *client) {
    return ack_call(client, client_set_temperature_calibrate_trigger,
                    "vesk_client_capi_temp_calibration_trigger error:%d\r\n");
}

int vesk_client_capi_temp_calibration_stop(vesk_client_s *client) {
    return ack_call(client, client_set_temperature_calibrate_terminate,
                    "vesk_client_capi_temp_calibration_stop error:%d\r\n");
}

int vesk_client_capi_temp_calibration_reset(vesk_client_s *client) {
    return ack_call(client, client_set_temperature_calibrate_restore,
                    "vesk_client_capi_temp_calibration_reset error:%d\r\n");
}

// A negative SDK result is logged and returned; otherwise the status from the answer becomes the
// return value. *state is written only when that status is 0, so check the return before using it.
int vesk_client_capi_temp_calibration_state(vesk_client_s *client, int *state) {
    if (!vesk::login_check(client)) return VESK_ERR_FAILED;
    CALIBRATE_STATE_ST ans{};
    int r = client_get_temperature_calibrate_state(vesk::client_handle(client), 0, &ans);
    if (r < 0) {
        vesk::log_line("vesk_client_capi_temp_calibration_state error:%d\r\n", r);
        return r;
    }
    const auto img = vesk::RecordImage<sizeof ans>::from(ans);
    const int32_t status = img.get<int32_t>(4);
    if (status == 0 && state != nullptr) *state = img.get<int32_t>(8);
    return status;
}

}  // extern "C"

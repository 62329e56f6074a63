// Temperature unit, alarm threshold and alarm switch against devsim: ranges,
// unit conversions and what reaches the device's record.
#include <cmath>

#include "settings_fixture.h"

namespace settings_test {
namespace {

// The device's temperature fields that follow its unit (20 does not).
constexpr size_t kUnitFields[] = {8, 12, 16, 24, 28, 32, 36};

// Reads by byte offset so that one loop can cover every entry of kUnitFields. The offset is not
// checked, so it must leave four bytes inside the record; memcpy avoids a misaligned or wrongly
// typed read.
float field(const TEMPERATURE_PARAM_ST &t, size_t off) {
    float v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(&t) + off, sizeof v);
    return v;
}
// A float32 converted in double precision and stored back as float32.
float to_f(float c) { return static_cast<float>(static_cast<double>(c) * 1.8 + 32.0); }
// Rounds to float32 only once, at the end, because the tests compare these results for exact
// equality. 99.5 gives (99.5 - 32) / 1.8 = 37.5.
float to_c(float f) { return static_cast<float>((static_cast<double>(f) - 32.0) / 1.8); }

using SettingsTemperature = DeviceSettings;

// The value is in the unit the flag names. Any result other than VESK_ERR_RANGE makes the loop
// read the threshold back from the device.
struct ThresholdCase {
    bool celsius;
    double value;
    int result;
};

TEST_F(SettingsTemperature, ThresholdRangeEdgesInTheCallersUnit) {
    // The lower limit is exclusive and the upper one inclusive: 35.8 is refused and 35.81 taken,
    // while 39.8 is taken and 39.802 refused. 37.3 passes as Celsius but fails as Fahrenheit, so
    // the flag must pick the range. NaN compares false with everything, so a check that only looks
    // for values below or above the limits would let it through.
    const ThresholdCase cases[] = {
        {true, 35.8, VESK_ERR_RANGE},
        {true, 35.7, VESK_ERR_RANGE},
        {true, 35.81, VESK_OK},
        {true, 37.3, VESK_OK},
        {true, 39.8, VESK_OK},
        {true, 39.802, VESK_ERR_RANGE},
        {true, -40.0, VESK_ERR_RANGE},
        {false, 95.8, VESK_ERR_RANGE},
        {false, 95.81, VESK_OK},
        {false, 110.8, VESK_OK},
        {false, 110.802, VESK_ERR_RANGE},
        {false, 37.3, VESK_ERR_RANGE},
        {true, std::nan(""), VESK_ERR_RANGE},
        {false, std::nan(""), VESK_ERR_RANGE},
        {true, HUGE_VAL, VESK_ERR_RANGE},
        {false, -HUGE_VAL, VESK_ERR_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << (c.celsius ? "C " : "F ") << c.value);
        // Reseeding in the caller's unit keeps conversion out of this test and puts the threshold
        // back to 37.5 or 99.5, so an accepted case cannot pass on the value left by the one
        // before.
        put_temperature(temperature_seed(c.celsius ? 0 : 1));
        // Seeding is itself a request to the device, so the list must be emptied after it for the
        // zero count below to hold.
        device().clear_received();
        EXPECT_EQ(vesk_client_capi_settempthreshold(client_, c.celsius, c.value), c.result);
        if (c.result == VESK_ERR_RANGE) {
            EXPECT_EQ(device().received().size(), 0u) << "a refused threshold must not reach the device";
        } else {
            // The record holds a float32, so the expected double is narrowed too; 37.3 as a double
            // does not equal 37.3f.
            EXPECT_EQ(temperature().alarm_threshold, static_cast<float>(c.value));
        }
    }
}

TEST_F(SettingsTemperature, ThresholdOnADeviceInTheSameUnitChangesOnlyTheThreshold) {
    const TEMPERATURE_PARAM_ST seed = temperature_seed(0);
    put_temperature(seed);
    ASSERT_EQ(vesk_client_capi_settempthreshold(client_, true, 37.3), VESK_OK);

    const TEMPERATURE_PARAM_ST got = temperature();
    // Starting from the seed and comparing all bytes also catches a change in fields this test
    // does not name.
    TEMPERATURE_PARAM_ST want = seed;
    want.alarm_threshold = 37.3f;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);

    const auto sent = last_request(kTempSet);
    // The size has to be asserted first: read_at returns 0 for a short buffer, which would look
    // like selector 0.
    ASSERT_EQ(sent.size(), sizeof(TEMPERATURE_PARAM_ST));
    EXPECT_EQ(read_at<int32_t>(sent, 0), 0) << "the set carries selector 0";
}

// A threshold in the unit the device is not in moves the device to the caller's unit.
TEST_F(SettingsTemperature, ThresholdInTheOtherUnitConvertsTheDevice) {
    struct Case {
        uint8_t device_unit;
        bool celsius;
        double threshold;
        float (*convert)(float);
    };
    // Each convert function goes from the device's unit to the caller's, so a Fahrenheit device
    // with a Celsius caller uses to_c.
    for (const Case c : {Case{1, true, 37.3, to_c}, Case{0, false, 100.4, to_f}}) {
        SCOPED_TRACE(c.threshold);
        const TEMPERATURE_PARAM_ST seed = temperature_seed(c.device_unit);
        put_temperature(seed);
        ASSERT_EQ(vesk_client_capi_settempthreshold(client_, c.celsius, c.threshold), VESK_OK);

        const TEMPERATURE_PARAM_ST got = temperature();
        EXPECT_EQ(got.unit, c.celsius ? 0 : 1);
        EXPECT_EQ(got.alarm_threshold, static_cast<float>(c.threshold));
        for (size_t off : kUnitFields) {
            // Offset 12 is the alarm threshold, which takes the caller's value instead of a
            // converted one: the 99.5 seed would convert to 37.5, but 37.3 is expected.
            if (off == 12) continue;
            SCOPED_TRACE(off);
            EXPECT_EQ(field(got, off), c.convert(field(seed, off)));
        }
        EXPECT_EQ(got.value_20, 20.0f) << "offset 20 is not a temperature";
        EXPECT_EQ(std::memcmp(got.device_65, seed.device_65, sizeof got.device_65), 0);
    }
}

TEST_F(SettingsTemperature, UnknownUnitByteLeavesTheRecordAsItWas) {
    TEMPERATURE_PARAM_ST seed = temperature_seed(0);
    // 7 is neither Celsius (0) nor Fahrenheit (1). The setter still returns VESK_OK, so that code
    // alone does not prove the threshold was stored.
    seed.unit = 7;
    put_temperature(seed);
    ASSERT_EQ(vesk_client_capi_settempthreshold(client_, true, 37.3), VESK_OK);
    const TEMPERATURE_PARAM_ST got = temperature();
    EXPECT_EQ(std::memcmp(&got, &seed, sizeof got), 0);
}

TEST_F(SettingsTemperature, SetTempUnitTwiceConvertsOnce) {
    const TEMPERATURE_PARAM_ST seed = temperature_seed(0);
    put_temperature(seed);

    // Every temperature of `got` is `from`'s converted; offset 20 is never converted.
    const auto expect_converted = [](const TEMPERATURE_PARAM_ST &got, const TEMPERATURE_PARAM_ST &from,
                                     float (*convert)(float)) {
        // Offset 12 is included here, since a unit change brings no new threshold: 37.5 must
        // become 99.5.
        for (size_t off : kUnitFields) EXPECT_EQ(field(got, off), convert(field(from, off))) << off;
        EXPECT_EQ(got.value_20, 20.0f);
    };
    ASSERT_EQ(vesk_client_capi_settempunit(client_, false), VESK_OK);
    const TEMPERATURE_PARAM_ST once = temperature();
    EXPECT_EQ(once.unit, 1);
    expect_converted(once, seed, to_f);

    // Converting again would turn 30.5, already 86.9, into 188.42.
    ASSERT_EQ(vesk_client_capi_settempunit(client_, false), VESK_OK);
    const TEMPERATURE_PARAM_ST twice = temperature();
    EXPECT_EQ(std::memcmp(&twice, &once, sizeof twice), 0) << "a device already in Fahrenheit converts nothing";

    // Starts as the opposite of the expected answer, so a getter that writes nothing fails the
    // check.
    bool celsius = true;
    ASSERT_EQ(vesk_client_capi_gettempunit(client_, &celsius), VESK_OK);
    EXPECT_FALSE(celsius);

    ASSERT_EQ(vesk_client_capi_settempunit(client_, true), VESK_OK);
    const TEMPERATURE_PARAM_ST back = temperature();
    EXPECT_EQ(back.unit, 0);
    expect_converted(back, once, to_c);
    // Each direction rounds to float32, so the round trip is compared with a tolerance, not bit
    // for bit.
    for (size_t off : kUnitFields) EXPECT_NEAR(field(back, off), field(seed, off), 1e-4) << off;
    ASSERT_EQ(vesk_client_capi_gettempunit(client_, &celsius), VESK_OK);
    EXPECT_TRUE(celsius);
}

TEST_F(SettingsTemperature, ThresholdAndAlarmSwitchReadBack) {
    put_temperature(temperature_seed(0));
    double threshold = 0;
    ASSERT_EQ(vesk_client_capi_gettempthreshold(client_, &threshold), VESK_OK);
    EXPECT_EQ(threshold, static_cast<double>(37.5f));

    for (bool on : {true, false}) {
        ASSERT_EQ(vesk_client_capi_setalarm(client_, on), VESK_OK);
        EXPECT_EQ(temperature().alarm_switch, on ? 1 : 0);
        bool got = !on;
        ASSERT_EQ(vesk_client_capi_getalarm(client_, &got), VESK_OK);
        EXPECT_EQ(got, on);
    }
    EXPECT_EQ(vesk_client_capi_getalarm(client_, nullptr), VESK_OK) << "a null output is skipped";
}

TEST_F(SettingsTemperature, RefusedGetStopsTheSetter) {
    put_temperature(temperature_seed(0));
    device().clear_received();
    // Set after seeding and before the setter, whose own get must use up this answer; the get in
    // the last check has to succeed again.
    device().script_answer(kTempGet, devsim::answer_code(DEVLINK_ERR_MEMORY));
    const std::string log = logged([&] { EXPECT_EQ(vesk_client_capi_settempunit(client_, false), VESK_ERR_MEMORY); });
    EXPECT_NE(log.find("vesk_client_capi_settempunit error:-12\r\n"), std::string::npos) << log;
    EXPECT_EQ(count(kTempSet), 0u);
    EXPECT_EQ(temperature().unit, 0);
}

}  // namespace
}  // namespace settings_test

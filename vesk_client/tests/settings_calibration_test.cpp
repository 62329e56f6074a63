// Temperature calibration against devsim, and the VESKTempSDK bindings of the
// settings and calibration calls.
#include <cmath>

#include "settings_fixture.h"

namespace settings_test {
namespace {

using SettingsCalibration = DeviceSettings;

// One picture size, a rectangle in that picture given as left, top, right, bottom, and the corners
// expected in the device's 704 by 576 frame.
struct RegionCase {
    vesk_size_s size;
    vesk_rect_s region;
    int32_t x1, y1, x2, y2;
};

// Each x is multiplied by 704 and divided by the picture width, each y by 576 and the height. With
// 1408 by 1152, 100 becomes 50 on both axes; with 1000 by 1000, 999 gives 703.296 and 575.424,
// stored as 703 and 575.
TEST_F(SettingsCalibration, StartScalesTheRegionToTheDeviceFrame) {
    const RegionCase cases[] = {
        {{1408, 1152}, {100, 100, 300, 300}, 50, 50, 150, 150},
        {{1408, 1152}, {0, 0, 1408, 1152}, 0, 0, 704, 576},  // right == width is inside
        {{704, 576}, {1, 2, 3, 4}, 1, 2, 3, 4},
        {{1000, 1000}, {1, 1, 999, 999}, 0, 0, 703, 575},  // quotients truncate
        {{1920, 1080}, {960, 540, 1920, 1080}, 352, 288, 704, 576},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size.width << "x" << c.size.height << " right " << c.region.right);
        TEMPERATURE_PARAM_ST seed = temperature_seed(0);
        // Both switches are seeded with the opposite of what start must leave, so the values
        // checked below can only come from the call. Reseeding in each round also removes the
        // previous case's result.
        seed.alarm_switch = 0;
        seed.calibrate_switch = 1;
        put_temperature(seed);
        ASSERT_EQ(vesk_client_capi_temp_calibration_start(client_, c.size, c.region, true, 36.5), VESK_OK);
        const TEMPERATURE_PARAM_ST got = temperature();
        EXPECT_EQ(got.region_x1, c.x1);
        EXPECT_EQ(got.region_y1, c.y1);
        EXPECT_EQ(got.region_x2, c.x2);
        EXPECT_EQ(got.region_y2, c.y2);
        EXPECT_EQ(got.calibrate_ref, 36.5f);
        EXPECT_EQ(got.alarm_switch, 1);
        EXPECT_EQ(got.calibrate_start, 1);
        EXPECT_EQ(got.calibrate_switch, 0) << "0 is on";
        EXPECT_EQ(got.alarm_threshold, seed.alarm_threshold) << "nothing else changes";
        // Start reads the whole record, changes its own fields and writes the record back, so
        // bytes it has no use for must return exactly as they were read.
        EXPECT_EQ(std::memcmp(got.device_65, seed.device_65, sizeof got.device_65), 0);
    }
    // The last case left calibrate_switch at 0, so the 1 seen next was written by this call.
    ASSERT_EQ(vesk_client_capi_temp_calibration_start(client_, {704, 576}, {0, 0, 1, 1}, false, 37.0), VESK_OK);
    EXPECT_EQ(temperature().calibrate_switch, 1) << "1 is off";
}

// The first two regions exceed an edge by one. The others have right and bottom within the stated
// size, so only a check of the size itself stops them; a zero width or height would otherwise
// become a divisor.
TEST_F(SettingsCalibration, RegionOutsideThePictureOrNoPictureIsRefusedBeforeAnyExchange) {
    const std::pair<vesk_size_s, vesk_rect_s> bad[] = {
        {{1408, 1152}, {0, 0, 1409, 100}}, {{1408, 1152}, {0, 0, 100, 1153}}, {{0, 1152}, {0, 0, 0, 0}},
        {{1408, 0}, {0, 0, 0, 0}},         {{-704, 576}, {0, 0, -704, 0}},
    };
    for (const auto &[size, region] : bad) {
        SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
        EXPECT_EQ(vesk_client_capi_temp_calibration_start(client_, size, region, true, 36.5), VESK_ERR_RANGE);
    }
    EXPECT_EQ(device().received().size(), 0u);
}

// Unit 1 is Fahrenheit and unit 0 Celsius: 98.0 is accepted in the first and refused in the
// second. The unit is known only from the device's record, so the get is sent even for a value
// that is then refused, and the set is not. The lower Celsius limit is exclusive: 35.8 fails,
// 35.81 passes.
TEST_F(SettingsCalibration, ReferenceTemperatureIsCheckedInTheDevicesUnitAfterTheGet) {
    struct Case {
        uint8_t unit;
        double temperature;
        int result;
    };
    const Case cases[] = {{1, 36.0, VESK_ERR_RANGE},
                          {1, 98.0, VESK_OK},
                          {1, 95.8, VESK_ERR_RANGE},
                          {1, 110.8, VESK_OK},
                          {0, 98.0, VESK_ERR_RANGE},
                          {0, 35.8, VESK_ERR_RANGE},
                          {0, 35.81, VESK_OK},
                          {0, 39.8, VESK_OK},
                          {0, std::nan(""), VESK_ERR_RANGE},
                          {1, std::nan(""), VESK_ERR_RANGE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.unit) << " " << c.temperature);
        put_temperature(temperature_seed(c.unit));
        device().clear_received();
        EXPECT_EQ(vesk_client_capi_temp_calibration_start(client_, {704, 576}, {10, 10, 20, 20}, true, c.temperature),
                  c.result);
        EXPECT_EQ(count(kTempGet), 1u);
        EXPECT_EQ(count(kTempSet), c.result == VESK_OK ? 1u : 0u);
        // The record holds a float. 35.81 has no exact binary form, so the expected value needs
        // the same narrowing before an exact comparison.
        EXPECT_EQ(temperature().calibrate_ref,
                  c.result == VESK_OK ? static_cast<float>(c.temperature) : temperature_seed(c.unit).calibrate_ref);
    }
}

TEST_F(SettingsCalibration, GetReportsTheSwitchAndTheReference) {
    struct Case {
        uint8_t byte;
        bool before, after;
    };
    // Byte 0 reads as on and 1 as off, each starting from the opposite value so the write is
    // visible. Any other byte, here 5, leaves the caller's variable alone, which takes both
    // starting values to show.
    for (const Case c : {Case{0, false, true}, Case{1, true, false}, Case{5, true, true}, Case{5, false, false}}) {
        SCOPED_TRACE(int(c.byte));
        TEMPERATURE_PARAM_ST seed = temperature_seed(0);
        seed.calibrate_switch = c.byte;
        seed.calibrate_ref = 36.25f;
        put_temperature(seed);
        bool on = c.before;
        double t = 0;
        ASSERT_EQ(vesk_client_capi_temp_calibration_get(client_, &on, &t), VESK_OK);
        EXPECT_EQ(on, c.after);
        EXPECT_EQ(t, 36.25);
    }
    EXPECT_EQ(vesk_client_capi_temp_calibration_get(client_, nullptr, nullptr), VESK_OK);
    device().script_answer(kTempGet, devsim::answer_code(DEVLINK_ERR_NOT_SUPPORTED));
    EXPECT_EQ(vesk_client_capi_temp_calibration_get(client_, nullptr, nullptr), VESK_ERR_NOT_SUPPORTED);
}

// In the scripted answer the second word is the status and the third the state. {0, 0, 9, 0}
// returns VESK_OK and stores 9; {0, 3, 7, 0} returns 3 and the 7 is dropped.
TEST_F(SettingsCalibration, StateReturnsTheStatusAndWritesTheStateOnlyWhenValid) {
    device().script_answer(kCalState, devsim::answer_words({0, 0, 9, 0}));
    int state = -1;
    EXPECT_EQ(vesk_client_capi_temp_calibration_state(client_, &state), VESK_OK);
    EXPECT_EQ(state, 9);

    device().script_answer(kCalState, devsim::answer_words({0, 3, 7, 0}));
    state = -1;
    EXPECT_EQ(vesk_client_capi_temp_calibration_state(client_, &state), 3);
    EXPECT_EQ(state, -1) << "a non-zero status leaves the output untouched";

    device().script_answer(kCalState, devsim::answer_words({0, 0, 9, 0}));
    EXPECT_EQ(vesk_client_capi_temp_calibration_state(client_, nullptr), VESK_OK);
    device().script_answer(kCalState, devsim::answer_code(DEVLINK_ERR_NOT_SUPPORTED));
    EXPECT_EQ(vesk_client_capi_temp_calibration_state(client_, &state), VESK_ERR_NOT_SUPPORTED);
    EXPECT_EQ(state, -1);
}

TEST_F(SettingsCalibration, TriggerStopAndResetPassTheDevicesVerdictOn) {
    struct Op {
        const char *name;
        uint32_t command;
        int (*call)(vesk_client_s *);
    };
    const Op ops[] = {{"trigger", kCalTrigger, vesk_client_capi_temp_calibration_trigger},
                      {"stop", kCalTerminate, vesk_client_capi_temp_calibration_stop},
                      {"reset", kCalRestore, vesk_client_capi_temp_calibration_reset}};
    for (const auto &op : ops) {
        SCOPED_TRACE(op.name);
        device().clear_received();
        // The second word is 1, yet the calls must return VESK_OK: unlike the state query, these
        // three don't turn that word into their result. Only an error code as the answer, as
        // scripted below, makes them fail.
        device().script_answer(op.command, devsim::answer_words({0, 1}));
        EXPECT_EQ(op.call(client_), VESK_OK);
        // Must hold before last_request is used, which needs a recorded request of this command.
        ASSERT_EQ(count(op.command), 1u);
        EXPECT_EQ(read_at<int32_t>(last_request(op.command), 0), 0) << "selector 0";
        device().script_answer(op.command, devsim::answer_code(DEVLINK_ERR_FILE_OPEN));
        EXPECT_EQ(op.call(client_), VESK_ERR_FILE_OPEN);
    }
}

// ---- class bindings ------------------------------------------------------------------------

using SettingsFacade = DeviceSettings;

TEST_F(SettingsFacade, PlainClientRefusesWhereTheSdkChecksTheRange) {
    put_temperature(temperature_seed(0));
    device().clear_received();
    VESKClient base;
    EXPECT_EQ(base.vesk_client_settempthreshold(client_, true, 35.8), VESK_ERR_FAILED);
    // 37.0 is a value the derived class accepts further down, so the base class refuses regardless
    // of the value, and with VESK_ERR_FAILED instead of a range error.
    EXPECT_EQ(base.vesk_client_settempthreshold(client_, true, 37.0), VESK_ERR_FAILED);
    EXPECT_EQ(device().received().size(), 0u) << "the base class contacts nothing";
    {
        VESKTempSDK sdk;
        // Calls go through a base reference, so they reach the VESKTempSDK versions only by
        // virtual dispatch.
        VESKClient &through_base = sdk;
        EXPECT_EQ(through_base.vesk_client_settempthreshold(client_, true, 35.8), VESK_ERR_RANGE);
        // Unlike the calibration start, the threshold call refuses 35.8 without first reading the
        // device's record.
        EXPECT_EQ(device().received().size(), 0u);
        EXPECT_EQ(through_base.vesk_client_settempthreshold(client_, true, 37.0), VESK_OK);
        EXPECT_EQ(temperature().alarm_threshold, 37.0f);

        // A few bindings through the virtual table reach the device as the flat calls do.
        ASSERT_EQ(through_base.vesk_client_setalarm(client_, true), VESK_OK);
        EXPECT_EQ(temperature().alarm_switch, 1);
        ASSERT_EQ(through_base.vesk_client_setIOprobe(client_, 2, true, 4, 6), VESK_OK);
        IOALARM_PARAM_ST io{};
        // Read back with the lower-level request on the device handle, so the check doesn't depend
        // on the bindings it is testing.
        ASSERT_EQ(client_get_IOalarm_param_req(handle(), 2, &io), DEVLINK_OK);
        EXPECT_EQ(io.value_a, 4);
        char address[16];
        ASSERT_EQ(through_base.vesk_client_getnetwork(client_, address, nullptr, nullptr, nullptr), VESK_OK);
        EXPECT_EQ(through_base.vesk_client_temp_calibration_start(client_, {0, 0}, {0, 0, 0, 0}, true, 36.5),
                  VESK_ERR_RANGE);
        EXPECT_EQ(through_base.vesk_client_palntsc(client_, 0), VESK_OK);
        EXPECT_EQ(through_base.vesk_client_gethttpserver(client_, address, address, address), VESK_ERR_FAILED);
        vesk_client_capi_close(client_);  // before the SDK object stops the library
    }
}

// A derived class replaces one binding; the others keep calling the flat functions.
class OneOverride : public VESKTempSDK {
public:
    // Returns a fixed number without touching the client, so a result of 123 together with no set
    // request shows that this body ran and the flat function did not.
    int vesk_client_setalarm(vesk_client_s *, bool) override { return 123; }
};

TEST_F(SettingsFacade, DerivedClassReplacesOnlyItsOverride) {
    put_temperature(temperature_seed(0));
    device().clear_received();
    {
        OneOverride sdk;
        VESKClient &through_base = sdk;
        EXPECT_EQ(through_base.vesk_client_setalarm(client_, true), 123);
        EXPECT_EQ(count(kTempSet), 0u);
        // Starts as true so that the false below must have been written by getalarm, which this
        // class doesn't override.
        bool on = true;
        ASSERT_EQ(through_base.vesk_client_getalarm(client_, &on), VESK_OK);
        EXPECT_FALSE(on);
        // The fixture's client outlives this block, so it is closed while the library is still
        // running; the SDK object stops it on destruction.
        vesk_client_capi_close(client_);
    }
}

}  // namespace
}  // namespace settings_test

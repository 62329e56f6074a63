// calibration: calibrates a device's temperature measurement against a black
// body of known temperature in the picture.  Reads the current calibration,
// starts one with the black body's region (in a picture of the given size)
// and reference temperature, triggers the measurement, polls its state a few
// times, stops, and with --reset yes restores the factory calibration.
//
//   calibration --address A [--user U] [--password W] [--reference 37.0]
//               [--region left,top,right,bottom] [--picture width,height] [--reset yes]
//
// Exit status: 0 done, 1 a step failed, 64 bad usage.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "example_session.h"

namespace {

constexpr int kStatePolls = 3;
constexpr auto kStatePollPeriod = std::chrono::milliseconds(200);

// "a,b,c,d" into n integers; false when the count or a number is wrong.
bool parse_ints(const std::string &text, int32_t *out, int n) {
    const char *p = text.c_str();
    for (int i = 0; i < n; ++i) {
        char *end = nullptr;
        out[i] = static_cast<int32_t>(std::strtol(p, &end, 10));
        if (end == p || *end != (i + 1 < n ? ',' : '\0')) return false;
        p = end + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    example::Options options;
    int32_t region[4], picture[2];
    if (!example::parse_options(argc, argv, options) ||
        !parse_ints(example::option(options, "region", "300,200,400,300"), region, 4) ||
        !parse_ints(example::option(options, "picture", "704,576"), picture, 2))
        return example::usage(
            "calibration --address A [--user U] [--password W] [--reference 37.0]\n"
            "       [--region left,top,right,bottom] [--picture width,height] [--reset yes]");
    example::Session session(options);
    if (!session.logged_in()) return 1;
    vesk_client_s *c = session.client();

    bool on = false;
    double reference = 0;
    if (!example::report("read the calibration", vesk_client_capi_temp_calibration_get(c, &on, &reference))) return 1;
    std::printf("  calibration %s, reference %.2f\n", on ? "on" : "off", reference);

    reference = std::strtod(example::option(options, "reference", "37.0").c_str(), nullptr);
    const vesk_size_s size = {picture[0], picture[1]};
    const vesk_rect_s box = {region[0], region[1], region[2], region[3]};
    if (!example::report("start", vesk_client_capi_temp_calibration_start(c, size, box, true, reference)) ||
        !example::report("trigger", vesk_client_capi_temp_calibration_trigger(c)))
        return 1;
    for (int i = 0; i < kStatePolls; ++i) {
        int state = 0;
        const int status = vesk_client_capi_temp_calibration_state(c, &state);
        if (status < 0) return example::report("read the state", status), 1;
        std::printf("  state %d (status %d)\n", state, status);
        std::this_thread::sleep_for(kStatePollPeriod);
    }
    if (!example::report("stop", vesk_client_capi_temp_calibration_stop(c))) return 1;
    if (example::option(options, "reset") == "yes" &&
        !example::report("factory calibration", vesk_client_capi_temp_calibration_reset(c)))
        return 1;
    return 0;
}

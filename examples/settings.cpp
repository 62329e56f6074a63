// settings: reads a device's temperature settings (unit, alarm threshold,
// alarm switch), changes the threshold and the alarm when asked, and reads
// them back.
//
//   settings --address A [--user U] [--password W] [--threshold T] [--unit c|f] [--alarm on|off]
//
// The threshold is given in Celsius (--unit c, the default) or Fahrenheit.
// Exit status: 0 done, 1 a step failed (a threshold out of range included), 64 bad usage.
#include <cstdlib>

#include "example_session.h"

namespace {

bool show(vesk_client_s *c) {
    bool celsius = true, alarm = false;
    double threshold = 0;
    if (!example::report("read the unit", vesk_client_capi_gettempunit(c, &celsius)) ||
        !example::report("read the threshold", vesk_client_capi_gettempthreshold(c, &threshold)) ||
        !example::report("read the alarm", vesk_client_capi_getalarm(c, &alarm)))
        return false;
    std::printf("  threshold %.2f %s, alarm %s\n", threshold, celsius ? "C" : "F", alarm ? "on" : "off");
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    example::Options options;
    if (!example::parse_options(argc, argv, options))
        return example::usage(
            "settings --address A [--user U] [--password W] [--threshold T] [--unit c|f] "
            "[--alarm on|off]");
    example::Session session(options);
    if (!session.logged_in()) return 1;
    vesk_client_s *c = session.client();
    if (!show(c)) return 1;

    bool changed = false;
    if (options.count("threshold")) {
        const bool celsius = example::option(options, "unit", "c") != "f";
        const double threshold = std::strtod(options["threshold"].c_str(), nullptr);
        // Out of range (35.801..39.801 C, 95.801..110.801 F) the SDK refuses with VESK_ERR_RANGE and sends nothing.
        const int rc = vesk_client_capi_settempthreshold(c, celsius, threshold);
        if (rc == VESK_ERR_RANGE) std::printf("  %g is outside 35.801..39.801 C and 95.801..110.801 F\n", threshold);
        if (!example::report("set the threshold", rc)) return 1;
        changed = true;
    }
    if (options.count("alarm")) {
        if (!example::report("set the alarm", vesk_client_capi_setalarm(c, options["alarm"] == "on"))) return 1;
        changed = true;
    }
    if (changed && !show(c)) return 1;
    return 0;
}

// The temperature parameters as the settings and calibration calls share
// them: one exchange each way on a record image, and the accepted window of
// alarm thresholds and calibration references.
#pragma once

#include "devlink.h"
#include "record_image.h"

namespace vesk {

constexpr size_t kTemperatureRecordSize = 164;  // TEMPERATURE_PARAM_ST, shape 1
using TemperatureImage = RecordImage<kTemperatureRecordSize>;

// client_get_temperature_param_req with selector 0 into img (cleared first); its result.
inline int get_temperature(int handle, TemperatureImage &img) {
    TEMPERATURE_PARAM_ST rec{};
    const int r = client_get_temperature_param_req(handle, 0, &rec);
    img = TemperatureImage::from(rec);
    return r;
}

// client_set_temperature_param_req with img as it stands; its result.
inline int set_temperature(int handle, const TemperatureImage &img) {
    return client_set_temperature_param_req(handle, img.as<TEMPERATURE_PARAM_ST>());
}

// The device accepts a threshold (or calibration reference) above 35.801 up
// to 39.801 in Celsius, above 95.801 up to 110.801 in Fahrenheit, compared in
// double precision: 35.8 and 95.8 are refused, 39.8 and 110.8 accepted.
// Written as "inside" rather than "not outside" so that a NaN is refused too.
inline bool temperature_in_range(bool celsius, double t) {
    const double lo = celsius ? 35.8 : 95.8;
    const double hi = celsius ? 39.8 : 110.8;
    return t >= lo + 0.001 && t <= hi + 0.001;
}

}  // namespace vesk

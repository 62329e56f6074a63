// The temperature parameters as the settings and calibration calls share
// them: one exchange each way on a record image, and the accepted window of
// alarm thresholds and calibration references.
#pragma once

#include "record_image.h"

namespace vesk {

constexpr size_t kTemperatureRecordSize = 164;  // TEMPERATURE_PARAM_ST, shape 1
using TemperatureImage = RecordImage<kTemperatureRecordSize>;

// client_get_temperature_param_req with selector 0 into img (cleared first); its result.
int get_temperature(int handle, TemperatureImage &img);
// client_set_temperature_param_req with img as it stands; its result.
int set_temperature(int handle, const TemperatureImage &img);

// The device accepts a threshold (or calibration reference) above 35.801 up
// to 39.801 in Celsius, above 95.801 up to 110.801 in Fahrenheit, compared in
// double precision: 35.8 and 95.8 are refused, 39.8 and 110.8 accepted.
bool temperature_in_range(bool celsius, double t);

}  // namespace vesk

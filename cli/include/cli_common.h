// The vesk tool's vocabulary: exit statuses, capture kinds, days, capture
// entries and the rules that turn a device's picture path into an address and
// a local file name.  Pure functions on values; no device, no file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vesk_client.h"

namespace vesk_cli {

// Exit statuses of every command.
constexpr int kExitOk = 0;       // everything asked for was done
constexpr int kExitPartial = 1;  // done in part: some pictures, devices or steps failed
constexpr int kExitUsage = 2;    // bad command line (unknown kind, bad date, ...)
constexpr int kExitConnect = 3;  // connection or login failed (every device, when several)

// Kinds of capture as the export tool names them; "all" is the three.
enum class Kind { normal, anomalous, nomask };

// "normal", "anomalous" (also "abnormal"), "nomask" or "all"; nothing for another text.
std::optional<std::vector<Kind>> parse_kinds(const std::string &text);
const char *kind_name(Kind k);  // "normal", "anomalous", "nomask"
const char *kind_dir(Kind k);   // the export tree's folder: "Normal", "Anomalous", "NoMask"
VESK_SEARCH_TYPE search_type(Kind k);
int32_t device_code(Kind k);  // the device's search code: 9, 3, 5
// Whether a capture of this kind has its second picture exported (as the export tool does).
bool exports_second_picture(Kind k);

// A calendar day.
struct Day {
    int year = 0, month = 0, day = 0;
    bool operator==(const Day &) const = default;
};
// "YYYY-MM-DD" (a real date, years 1970..2105) or "today"; nothing otherwise.
std::optional<Day> parse_day(const std::string &text);
Day today();
// 00:00:00 of the day in local wall-clock seconds counted as UTC (the device's time scale).
int64_t day_start(const Day &d);
// The day holding a device time.
Day day_of(int64_t device_seconds);
std::vector<Day> day_range(const Day &from, const Day &to);  // both included; empty when to < from
std::string day_dir(const Day &d);                           // the export tool's day folder: "2021-5-7"
std::string day_text(const Day &d);                          // "2021-05-07"
// "YYYY-MM-DD HH:MM:SS" of a device time (local wall-clock seconds counted as UTC).
std::string time_text(int64_t device_seconds);
// The present moment on the device's time scale.
int64_t device_now();

// One capture as the tool reports it.
struct Capture {
    std::string device;  // address of the device it came from
    Kind kind = Kind::normal;
    int64_t time = -1;                  // device time; -1 when the entry does not carry it
    std::optional<double> temperature;  // Celsius, when the entry carries it
    std::optional<bool> mask;           // mask worn, when the entry carries it
    std::string picture1, picture2;     // device paths
};
// Reads a search entry.  The capture data is the device's own; the layout its
// cameras fill (time at 0, kind code at 4, temperature x 100 at 8, mask flag at
// 12) is taken only when the time falls in the searched window and the kind
// code is the one searched, so an entry of another layout keeps the fields empty.
Capture decode_capture(const CAPTURE_FACE_ST &entry, Kind kind, int64_t window_start, int64_t window_end,
                       const std::string &device);

// A device picture path the tool refuses: empty, a ".." component, a
// backslash, a control character, or a last segment that is no plain name.
bool hostile_picture_path(const std::string &device_path);
// The file name of a picture (its last path segment); nothing for a hostile path.
std::optional<std::string> picture_file_name(const std::string &device_path);
// "http://ADDRESS[:PORT]/" + the path from its first "data" on (port 80 is left out).
std::string picture_url(const std::string &address, int http_port, const std::string &device_path);

// Texts for JSON and CSV output.
std::string csv_field(const std::string &text);  // quoted when it holds a comma, quote or line break
// "NAME: meaning (code)" of an SDK result code.
std::string result_text(int code);

}  // namespace vesk_cli

/*
 * Turns command-line text and raw capture records into kinds, days and captures, and turns those
 * back into names, dates, URLs and CSV fields. Times are seconds of a local wall clock counted as
 * if it were UTC, so a day is exactly 86400 seconds and no later step applies a time zone.
 * Calendar work goes through one pair of inverse day-number conversions, and facts about a kind
 * come from one table. Nothing here keeps state between calls.
 */
#include "cli_common.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

namespace vesk_cli {

namespace {

constexpr int64_t kDaySeconds = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t days_from_civil(int y, int m, int d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls last.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 gives era 4, yoe 369 and doy 306, hence doe 135080, and 584388 + 135080 - 719468
    // = 0.
    return era * 146097 + doe - 719468;
}

Day civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0, so 10 and 11 are January and February, which need the year
    // added back below.
    const int64_t mp = (5 * doy + 2) / 153;
    Day out;
    out.day = int(doy - (153 * mp + 2) / 5 + 1);
    out.month = int(mp < 10 ? mp + 3 : mp - 9);
    out.year = int(yoe + era * 400 + (out.month <= 2));
    return out;
}

// What each kind is called where it appears, in the order of Kind.
struct KindRow {
    const char *name;
    const char *dir;
    VESK_SEARCH_TYPE search;
    int32_t device_code;
};
// Rows are found by the enumerator's value, so a new kind needs its row at the same position;
// without one it reads as normal.
constexpr KindRow kKinds[] = {
    {"normal", "Normal", VESK_SEARCH_NORMAL, FACE_SEARCH_NORMAL},
    {"anomalous", "Anomalous", VESK_SEARCH_ANOMALOUS, FACE_SEARCH_ABNORMAL},
    {"nomask", "NoMask", VESK_SEARCH_NOMASK, FACE_SEARCH_NO_MASK},
};

// A value outside the enumeration reads as normal.
const KindRow &row_of(Kind k) {
    const auto i = size_t(k);
    return kKinds[i < std::size(kKinds) ? i : 0];
}

int32_t word_at(const uint8_t *p) {
    // Little-endian, whatever the host's order. Each byte is widened to unsigned first, because
    // shifting a promoted int by 24 could overflow into the sign.
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

std::optional<std::vector<Kind>> parse_kinds(const std::string &text) {
    if (text == "normal") return std::vector<Kind>{Kind::normal};
    if (text == "anomalous" || text == "abnormal") return std::vector<Kind>{Kind::anomalous};
    if (text == "nomask") return std::vector<Kind>{Kind::nomask};
    if (text == "all") return std::vector<Kind>{Kind::normal, Kind::anomalous, Kind::nomask};
    return std::nullopt;
}

const char *kind_name(Kind k) { return row_of(k).name; }
const char *kind_dir(Kind k) { return row_of(k).dir; }
VESK_SEARCH_TYPE search_type(Kind k) { return row_of(k).search; }
int32_t device_code(Kind k) { return row_of(k).device_code; }

bool exports_second_picture(Kind k) { return k != Kind::normal; }

std::optional<Day> parse_day(const std::string &text) {
    if (text == "today") return today();
    int y = 0, m = 0, d = 0, used = 0;
    // %n isn't counted in sscanf's result, hence 3. The dash positions matter too: " 2021-2-03"
    // also has ten characters and parses, but has '1' at index 4.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3 || used != 10 ||
        text[4] != '-' || text[7] != '-')
        return std::nullopt;
    // 2105 is the last full year whose seconds fit the unsigned 32-bit time that decode_capture
    // reads.
    if (y < 1970 || y > 2105 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    const Day day{y, m, d};
    // 2021-02-30 comes back as another date.
    if (!(civil_from_days(days_from_civil(y, m, d)) == day)) return std::nullopt;
    return day;
}

int64_t device_now() {
    const time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Adding the UTC offset makes day_of yield the local date: at UTC+2 the result is 7200 ahead
    // of Unix time.
    return int64_t(now) + tm.tm_gmtoff;
}

Day today() { return day_of(device_now()); }

int64_t day_start(const Day &d) { return days_from_civil(d.year, d.month, d.day) * kDaySeconds; }

// Rounds down to midnight before dividing, since plain division rounds towards zero: -1 becomes
// -86400, which is day -1, 1969-12-31.
Day day_of(int64_t s) { return civil_from_days((s - ((s % kDaySeconds) + kDaySeconds) % kDaySeconds) / kDaySeconds); }

// Both ends are included; a from later than to gives an empty list.
std::vector<Day> day_range(const Day &from, const Day &to) {
    std::vector<Day> out;
    for (int64_t z = days_from_civil(from.year, from.month, from.day); z <= days_from_civil(to.year, to.month, to.day);
         ++z)
        out.push_back(civil_from_days(z));
    return out;
}

// Unpadded, as in 2021-2-3, unlike day_text's 2021-02-03; the two aren't interchangeable.
std::string day_dir(const Day &d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
}

std::string day_text(const Day &d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

std::string time_text(int64_t s) {
    // Negative times give an empty string; 90061 gives 1970-01-02 01:01:01.
    if (s < 0) return "";
    const Day d = day_of(s);
    const int64_t tod = s - day_start(d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", day_text(d).c_str(), int(tod / 3600), int(tod / 60 % 60),
                  int(tod % 60));
    return buf;
}

Capture decode_capture(const CAPTURE_FACE_ST &e, Kind kind, int64_t window_start, int64_t window_end,
                       const std::string &device) {
    Capture c;
    c.device = device;
    c.kind = kind;
    // strnlen stops at the array's end, so a path that fills it needs no terminator.
    c.picture1.assign(e.picture1_path, strnlen(e.picture1_path, sizeof e.picture1_path));
    c.picture2.assign(e.picture2_path, strnlen(e.picture2_path, sizeof e.picture2_path));
    const int64_t time = int64_t(uint32_t(word_at(e.capture_data)));
    // Time, temperature and mask are taken only when the time lies in the window, ends included,
    // and the code matches the kind. Otherwise they keep Capture's defaults, while the picture
    // paths are still returned.
    if (time >= window_start && time <= window_end && word_at(e.capture_data + 4) == device_code(kind)) {
        c.time = time;
        // Stored in hundredths: 3650 becomes 36.5.
        c.temperature = word_at(e.capture_data + 8) / 100.0;
        const int32_t mask = word_at(e.capture_data + 12);
        if (mask == 0 || mask == 1) c.mask = mask == 1;
    }
    return c;
}

bool hostile_picture_path(const std::string &p) {
    // Such a path has no file name to take.
    if (p.empty() || p.back() == '/') return true;
    // Unsigned, so bytes from 0x80 up, as in UTF-8 names, don't compare as below 0x20.
    for (unsigned char ch : p)
        if (ch < 0x20 || ch == 0x7f || ch == '\\') return true;
    size_t at = 0;
    while (at <= p.size()) {
        const size_t slash = p.find('/', at);
        const std::string part = p.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // Whole components are compared, so "a..b" passes while "a/../b" doesn't.
        if (part == "..") return true;
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    // With no slash, npos + 1 wraps to 0 and the whole path is the name. A name made only of dots
    // is refused.
    const std::string name = p.substr(p.rfind('/') + 1);
    return name.find_first_not_of('.') == std::string::npos;
}

std::optional<std::string> picture_file_name(const std::string &device_path) {
    if (hostile_picture_path(device_path)) return std::nullopt;
    return device_path.substr(device_path.rfind('/') + 1);
}

std::string picture_url(const std::string &address, int http_port, const std::string &device_path) {
    // Keeps the path from the first "data" on: "/mnt/data/a.jpg" is requested as "/data/a.jpg".
    const size_t at = device_path.find("data");
    std::string url = "http://" + address;
    if (http_port != 80) url += ":" + std::to_string(http_port);
    url += "/";
    url += at == std::string::npos ? device_path : device_path.substr(at);
    return url;
}

std::string csv_field(const std::string &t) {
    // Only text with a comma, quote or line break is quoted, and inner quotes are doubled: a"b
    // becomes "a""b".
    if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
    std::string out = "\"";
    for (char c : t) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string result_text(int code) { return std::string(vesk_strerror(code)) + " (" + std::to_string(code) + ")"; }

}  // namespace vesk_cli

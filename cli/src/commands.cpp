/*
 * Parses the command line, starts the SDK and hands over to one function for the chosen command. A
 * typical command opens a session through connect_device, makes its SDK calls, prints to ctx.out
 * as JSON or plain text and returns an exit status; messages and progress go to ctx.err, so
 * results can be piped. The session closes when the command's function returns, which has to be
 * before the Sdk object in run is destroyed. Input is mostly checked before a device is contacted,
 * so a mistyped value costs no login.
 */
#include "cli_commands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli_export.h"

#ifndef VESK_CLI_VERSION
// Used when the build sets no version. It has to be a quoted literal, because run joins it to
// "vesk " by placing the two literals side by side.
#define VESK_CLI_VERSION "0"
#endif

namespace vesk_cli {

namespace {

using nlohmann::json;

// Cuts line ends and spaces from the end only; leading blanks stay. Text made of nothing else
// becomes empty.
std::string trimmed(const char *text) {
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// A device step that failed: the one-line message and exit status 1.
int step_failed(Context &ctx, const std::string &address, const std::string &step, int code) {
    *ctx.err << "vesk: " << address << ": " << step << ": " << result_text(code) << "\n";
    return kExitPartial;
}

// Prints the message and returns the status, so a caller can report and leave in a single return
// statement.
int usage_error(Context &ctx, const std::string &text) {
    *ctx.err << "vesk: " << text << "\n";
    return kExitUsage;
}

// Formats real UTC seconds, as the device clock calls use them: 0 gives 1970-01-01T00:00:00Z.
// Capture times are on another scale, local wall-clock seconds, and go through time_text instead.
std::string utc_text(int64_t t) {
    const time_t tt = time_t(t);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

int cmd_info(Context &ctx, const std::string &address) {
    int status = 0;
    auto s = connect_device(ctx, address, &status);
    // connect_device has already printed the reason and set status, so nothing is added here. The
    // other commands rely on the same contract.
    if (!s) return status;
    const vesk_client_s *c = s->client();
    // The outer list consists of name and value pairs, so it becomes a JSON object; the three
    // module texts in braces become an array. The plain output below takes name, firmware and id
    // from this object, which keeps both forms alike.
    const json j = {{"address", address},
                    {"name", trimmed(c->dev_text[0])},
                    {"firmware", trimmed(c->dev_text[1])},
                    {"id", trimmed(c->dev_text[2])},
                    {"thermal_module", {trimmed(c->dev_text[3]), trimmed(c->dev_text[4]), trimmed(c->dev_text[5])}}};
    if (ctx.json) {
        *ctx.out << j.dump() << "\n";
    } else {
        *ctx.out << "address:        " << address << "\nname:           " << j["name"].get<std::string>()
                 << "\nfirmware:       " << j["firmware"].get<std::string>()
                 << "\nid:             " << j["id"].get<std::string>()
                 << "\nthermal module: " << trimmed(c->dev_text[3]) << " " << trimmed(c->dev_text[4]) << " "
                 << trimmed(c->dev_text[5]) << "\n";
    }
    return kExitOk;
}

int cmd_counters(Context &ctx, const std::string &address) {
    int status = 0;
    auto s = connect_device(ctx, address, &status);
    if (!s) return status;
    int n = 0, a = 0, m = 0;
    // The three counters are printed only after this call returns 0; on failure no result line is
    // written and the exit status is 1.
    if (int rc = vesk_client_capi_getcapture_count(s->client(), &n, &a, &m); rc != 0)
        return step_failed(ctx, address, "capture counters", rc);
    if (ctx.json)
        *ctx.out << json{{"address", address}, {"normal", n}, {"anomalous", a}, {"nomask", m}}.dump() << "\n";
    else
        *ctx.out << "today: normal " << n << ", anomalous " << a << ", nomask " << m << "\n";
    return kExitOk;
}

int cmd_time(Context &ctx, const std::string &address, bool sync) {
    int status = 0;
    auto s = connect_device(ctx, address, &status);
    if (!s) return status;
    if (sync) {
        // Setting comes before reading, so the time and offset reported below are those of the
        // clock after the change, read back from the device.
        if (int rc = vesk_client_capi_settime(s->client(), int(std::time(nullptr))); rc != 0)
            return step_failed(ctx, address, "set time", rc);
    }
    int t = 0;
    if (int rc = vesk_client_capi_gettime(s->client(), &t); rc != 0) return step_failed(ctx, address, "get time", rc);
    // Positive when the device is ahead: a device at 1000060 against a computer at 1000000 gives
    // 60, printed as +60. Both sides are widened first so the subtraction is done in 64 bits.
    const int64_t offset = int64_t(t) - int64_t(std::time(nullptr));
    if (ctx.json)
        *ctx.out
            << json{{"address", address}, {"time", utc_text(t)}, {"seconds", t}, {"offset", offset}, {"synced", sync}}
                   .dump()
            << "\n";
    else
        *ctx.out << "device clock " << utc_text(t) << " (" << (offset >= 0 ? "+" : "") << offset
                 << " s from this computer)" << (sync ? ", set from this computer" : "") << "\n";
    return kExitOk;
}

// Fields the entry does not carry become null instead of being left out, so a script finds the
// same keys in each capture. The temperature is rounded to hundredths: 36.504 becomes 36.5.
json capture_json(const Capture &c) {
    return {{"device", c.device},
            {"time", c.time >= 0 ? json(time_text(c.time)) : json(nullptr)},
            {"kind", kind_name(c.kind)},
            {"temperature", c.temperature ? json(std::round(*c.temperature * 100) / 100) : json(nullptr)},
            {"mask", c.mask ? json(*c.mask) : json(nullptr)},
            {"picture1", c.picture1},
            {"picture2", c.picture2}};
}

// Two fixed decimals for the table and the CSV, so 36.5 reads 36.50; an empty text, not zero,
// stands for a capture without a temperature.
std::string temperature_text(const Capture &c) {
    if (!c.temperature) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", *c.temperature);
    return buf;
}

int cmd_captures(Context &ctx, const std::string &address, const std::vector<Day> &days, const std::vector<Kind> &kinds,
                 bool csv) {
    int status = 0;
    auto s = connect_device(ctx, address, &status);
    if (!s) return status;
    // Collects the results of all the searches below, which relies on search_day adding to the
    // vector. Nothing is printed until the last search has succeeded, so a failure on a later day
    // leaves no partial list on the output.
    std::vector<Capture> all;
    for (const Day &d : days)
        for (Kind k : kinds) {
            Failure f;
            if (s->search_day(k, d, all, &f) != 0)
                return step_failed(ctx, address, f.step + " " + kind_name(k) + " " + day_text(d), f.code);
        }
    // The searches run day by day and kind by kind, so the kinds have to be merged by time here.
    // The stable sort keeps search order for equal times; captures without a time hold -1 and come
    // first.
    std::stable_sort(all.begin(), all.end(), [](const Capture &a, const Capture &b) { return a.time < b.time; });
    if (ctx.json) {
        json list = json::array();
        for (const auto &c : all) list.push_back(capture_json(c));
        *ctx.out << list.dump() << "\n";
    } else if (csv) {
        *ctx.out << "time,kind,temperature,mask,picture1,picture2\n";
        // The mask column is 1, 0 or empty when unknown. The two picture paths come from the
        // device and may hold a comma or quote, hence csv_field; the other columns are built from
        // numbers and fixed names.
        for (const auto &c : all)
            *ctx.out << time_text(c.time) << "," << kind_name(c.kind) << "," << temperature_text(c) << ","
                     << (c.mask ? (*c.mask ? "1" : "0") : "") << "," << csv_field(c.picture1) << ","
                     << csv_field(c.picture2) << "\n";
    } else {
        // Holds one row at a time; snprintf cuts what does not fit. The heading and the rows
        // repeat the same column widths, so a width changed in one format has to change in the
        // other.
        char line[640];
        std::snprintf(line, sizeof line, "%-19s  %-9s  %6s  %-4s  %s\n", "TIME", "KIND", "TEMP", "MASK", "PICTURES");
        *ctx.out << line;
        for (const auto &c : all) {
            std::snprintf(line, sizeof line, "%-19s  %-9s  %6s  %-4s  %s %s\n", time_text(c.time).c_str(),
                          kind_name(c.kind), temperature_text(c).c_str(), c.mask ? (*c.mask ? "yes" : "no") : "",
                          c.picture1.c_str(), c.picture2.c_str());
            *ctx.out << line;
        }
        *ctx.out << all.size() << " captures\n";
    }
    return kExitOk;
}

// Runs a blocking transfer and reports its progress meanwhile (what probe
// says, on a thread of its own; empty: nothing to say yet), redrawn on a
// terminal, a plain line every five seconds otherwise.
template <typename P, typename F>
int with_progress(Context &ctx, const std::string &label, P &&probe, F &&transfer) {
    // Tells the watcher to stop. It is atomic because this thread sets it while the watcher reads
    // it. The transfer stays on the calling thread, and probe runs on the watcher, so probe must
    // touch nothing the transfer changes without protection.
    std::atomic<bool> done{false};
    // Standard error is the one tested because progress goes there; redirecting the results alone
    // keeps the redrawn line.
    const bool tty = isatty(STDERR_FILENO);
    bool drawn = false;
    std::thread watcher([&] {
        int ticks = 0;
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The watcher wakes every 200 ms. On a terminal each tick draws; otherwise each 25th
            // does, and 25 x 200 ms is the five seconds.
            if (++ticks % (tty ? 1 : 25) != 0) continue;
            const std::string now = probe();
            if (now.empty()) continue;
            *ctx.err << (tty ? "\r\x1b[K" : "") << "vesk: " << label << " " << now << (tty ? "" : "\n") << std::flush;
            drawn = true;
        }
    });
    const int rc = transfer();
    // The flag has to be set before the join, or the watcher would loop on and the join would not
    // return. The watcher may be in its sleep, so the join can add up to about 200 ms to a
    // transfer.
    done = true;
    watcher.join();
    // After the join the watcher writes no more, so drawn can be read without a lock and the
    // progress line erased without being redrawn over the messages that follow.
    if (tty && drawn) *ctx.err << "\r\x1b[K" << std::flush;
    return rc;
}

// Progress of the upload of devlink session handle (counted in whole percent).
std::string upload_percent(int handle) {
    // A failed query or a transfer that is not running gives an empty text, which with_progress
    // takes as nothing to say. The line therefore starts with the running state and is not updated
    // outside it.
    int state = 0, percent = 0;
    if (client_get_file_write_status(handle, &state, &percent) != 0 || state != FILE_TRANSFER_RUNNING) return "";
    return std::to_string(percent) + "%";
}

int cmd_get(Context &ctx, const std::string &address, const std::string &device_path, const std::string &local) {
    int status = 0;
    auto s = connect_device(ctx, address, &status);
    if (!s) return status;
    // The download goes to this side file and gets its real name only when complete, so an
    // existing local file stays as it was if the transfer fails.
    const std::string part = local + ".part";
    // Progress is the side file's present size. Until the SDK has created the file, file_size sets
    // ec and the empty text keeps the display quiet.
    const auto grown = [&] {
        std::error_code ec;
        const auto n = std::filesystem::file_size(part, ec);
        return ec ? std::string() : std::to_string(n) + " bytes";
    };
    const int rc = with_progress(ctx, "get " + device_path, grown, [&] {
        return vesk_client_capi_download_file(s->client(), device_path.c_str(), part.c_str());
    });
    std::error_code ec;
    if (rc != 0) {
        // Drops the partial data. The outcome of the removal is ignored, because the download's
        // own error is the one to report.
        std::filesystem::remove(part, ec);
        return step_failed(ctx, address, "download " + device_path, rc);
    }
    // Both names are in the same folder, so this is a plain rename that needs no copying and
    // replaces an older file of that name.
    std::filesystem::rename(part, local, ec);
    // The comma operator uses usage_error for its message alone: its status 2 is discarded and 1
    // is returned, since the command line was right and the local step failed.
    if (ec) return usage_error(ctx, "cannot rename to " + local + ": " + ec.message()), kExitPartial;
    const auto size = std::filesystem::file_size(local, ec);
    if (ctx.json)
        *ctx.out << json{{"device_path", device_path}, {"file", local}, {"size", size}}.dump() << "\n";
    else
        *ctx.out << local << ": " << size << " bytes\n";
    return kExitOk;
}

int cmd_put(Context &ctx, const std::string &address, const std::string &local, const std::string &device_path,
            bool upgrade) {
    std::error_code ec;
    // Checked before connecting, so a mistyped file name ends with status 2 and no login. A folder
    // is refused as well, because only a regular file passes.
    if (!std::filesystem::is_regular_file(local, ec)) return usage_error(ctx, "no such file " + local);
    int status = 0;
    auto s = connect_device(ctx, address, &status);
    if (!s) return status;
    const auto size = std::filesystem::file_size(local, ec);
    *ctx.err << "vesk: " << (upgrade ? "upgrading with " : "uploading ") << local << " (" << size << " bytes)\n";
    // Read here: the SDK's own threads never change it while the transfer runs.
    const int handle = s->client()->handle;
    // Both kinds of transfer report through the same upload status of the session's handle, so one
    // probe serves both and only the label and the SDK call differ.
    const int rc = with_progress(
        ctx, upgrade ? "upgrade" : "put " + device_path, [&] { return upload_percent(handle); },
        [&] {
            return upgrade ? vesk_client_capi_software_update(s->client(), local.c_str())
                           : vesk_client_capi_upload_file(s->client(), device_path.c_str(), local.c_str());
        });
    if (rc != 0) return step_failed(ctx, address, upgrade ? "upgrade" : "upload " + device_path, rc);
    // The second key itself depends on the command: "upgraded": true after an upgrade,
    // "device_path" with the path after an upload.
    if (ctx.json)
        *ctx.out << json{{"file", local},
                         {"size", size},
                         {upgrade ? "upgraded" : "device_path", upgrade ? json(true) : json(device_path)}}
                        .dump()
                 << "\n";
    else
        *ctx.out << (upgrade ? "upgrade accepted" : "uploaded to " + device_path) << "\n";
    return kExitOk;
}

// ---------------------------------------------------------------------------
// Settings: the ones an operator changes, by name.

struct SettingsReader {
    vesk_client_s *c;
    // Holds the settings read so far, by name. A setting that fails is absent here and has a line
    // in errors instead; one failure does not stop the reads that follow.
    json values = json::object();
    std::vector<std::string> errors;

    // Each branch leaves its result in rc, and the end of the function turns a nonzero one into an
    // error line. A name without a branch would leave rc at 0 and vanish silently, so the caller
    // checks names against kSettings first.
    void read(const std::string &name) {
        int rc = 0;
        if (name == "threshold") {
            // The number means little without its unit, so two calls are needed. The second is
            // made only if the first succeeds, and the value is stored only after both; rc keeps
            // whichever failure came first.
            double t = 0;
            bool celsius = true;
            rc = vesk_client_capi_gettempthreshold(c, &t);
            if (rc == 0) rc = vesk_client_capi_gettempunit(c, &celsius);
            if (rc == 0) values[name] = {{"value", std::round(t * 100) / 100}, {"unit", celsius ? "C" : "F"}};
        } else if (name == "unit") {
            bool celsius = true;
            if ((rc = vesk_client_capi_gettempunit(c, &celsius)) == 0)
                values[name] = celsius ? "celsius" : "fahrenheit";
        } else if (name == "alarm" || name == "mask") {
            bool on = false;
            rc = name == "alarm" ? vesk_client_capi_getalarm(c, &on) : vesk_client_capi_getmask(c, &on);
            if (rc == 0) values[name] = on ? "on" : "off";
        } else if (name == "volume") {
            int v = 0;
            if ((rc = vesk_client_capi_getalarmaudio(c, &v)) == 0) values[name] = v;
        } else if (name == "sound") {
            int type = 0;
            rc = vesk_client_capi_getalarmaudiotype(c, &type);
            // The device cannot tell its sound type; only one set here is known.
            values[name] = rc == 0 ? json(type) : json(nullptr);
            // Cleared so that an unknown sound type shows as null instead of reaching errors,
            // where it would turn the exit status of a full listing into 1.
            rc = 0;
        } else if (name == "network") {
            // Sixteen bytes fit the longest dotted IPv4 text, 15 characters, and its terminating
            // zero.
            char a[16] = {}, m[16] = {}, g[16] = {};
            bool dhcp = false;
            if ((rc = vesk_client_capi_getnetwork(c, a, m, g, &dhcp)) == 0)
                values[name] = {{"address", a}, {"netmask", m}, {"gateway", g}, {"dhcp", dhcp}};
        } else if (name == "ftp") {
            char server[64] = {}, user[32] = {}, password[32] = {}, dir[64] = {};
            int port = 0;
            if ((rc = vesk_client_capi_getftpserver(c, server, user, password, dir, &port)) == 0)
                values[name] = {{"server", server}, {"user", user}, {"directory", dir}, {"port", port}};
            std::memset(password, 0, sizeof password);  // never shown
        } else if (name == "mail") {
            // Three slots, of which the empty ones are left out below, so the array has from zero
            // to three addresses and a position in it need not be the device's slot number.
            char u[3][64] = {};
            if ((rc = vesk_client_capi_getmailurl(c, u[0], u[1], u[2])) == 0) {
                values[name] = json::array();
                for (auto &a : u)
                    if (a[0]) values[name].push_back(trimmed(a));
            }
        } else if (name == "ioprobe") {
            bool on = false;
            int a = 0, b = 0;
            if ((rc = vesk_client_capi_getIOprobe(c, 0, &on, &a, &b)) == 0)
                values[name] = {{"enabled", on ? "on" : "off"}, {"a", a}, {"b", b}};
        }
        if (rc != 0) errors.push_back(name + ": " + result_text(rc));
    }
};

// The names accepted by settings get, in the order they are read. A new one needs a branch in
// SettingsReader::read and a place in the message of cmd_settings_get, which spells the list out.
const std::vector<std::string> kSettings = {"threshold", "unit",    "alarm", "mask", "volume",
                                            "sound",     "network", "ftp",   "mail", "ioprobe"};

// Matches exact lower-case words. Other text gives no value instead of false, so a typing error is
// refused and does not switch something off.
std::optional<bool> on_off(const std::string &v) {
    if (v == "on" || v == "1" || v == "true" || v == "yes") return true;
    if (v == "off" || v == "0" || v == "false" || v == "no") return false;
    return std::nullopt;
}

int cmd_settings_get(Context &ctx, const std::string &address, const std::string &name) {
    // An empty name is valid and stands for all settings; a name that is given has to be one of
    // the list.
    if (!name.empty() && std::find(kSettings.begin(), kSettings.end(), name) == kSettings.end())
        return usage_error(ctx, "unknown setting " + name +
                                    " (threshold, unit, alarm, mask, volume, sound, network, ftp, mail, ioprobe)");
    int status = 0;
    auto s = connect_device(ctx, address, &status);
    if (!s) return status;
    // The reader borrows the session's client, so s has to outlive the reads.
    SettingsReader r{s->client(), nlohmann::json::object(), {}};
    for (const auto &n : kSettings)
        if (name.empty() || n == name) r.read(n);
    for (const auto &e : r.errors) *ctx.err << "vesk: " << address << ": get " << e << "\n";
    if (ctx.json) {
        *ctx.out << r.values.dump() << "\n";
    } else {
        // A JSON object of this library is sorted by key, so a full listing comes out
        // alphabetically, from alarm to volume, and not in the order of kSettings.
        for (auto it = r.values.begin(); it != r.values.end(); ++it) {
            std::string v;
            // This value is an object of number and unit; it is joined into one text such as
            // "37.30 C" instead of being shown as JSON.
            if (it.key() == "threshold") {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.2f %s", it.value()["value"].get<double>(),
                              it.value()["unit"].get<std::string>().c_str());
                v = buf;
            } else {
                // Plain strings are printed without JSON quotes. Numbers, null and the composite
                // settings such as network appear as compact JSON even in the plain output.
                v = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
            }
            *ctx.out << (name.empty() ? it.key() + " " : "") << v << "\n";
        }
    }
    // One failed setting is enough for status 1, although the ones that were read have been
    // printed.
    return r.errors.empty() ? kExitOk : kExitPartial;
}

int cmd_settings_set(Context &ctx, const std::string &address, const std::string &name, const std::string &value) {
    // Every value is checked before the device is asked.
    std::function<int(vesk_client_s *)> apply;
    if (name == "threshold") {
        std::string v = value;
        bool celsius = true;
        // A trailing C or F picks the unit, and without one the value is Celsius. "99.1F" sets
        // celsius to false and leaves "99.1" for the number; "F" alone leaves an empty text, which
        // is refused below.
        if (!v.empty() && (v.back() == 'F' || v.back() == 'f')) celsius = false;
        if (!v.empty() && std::strchr("CcFf", v.back())) v.pop_back();
        char *end = nullptr;
        const double t = std::strtod(v.c_str(), &end);
        // A nonzero *end means text was left over, as in "37x". The finite check is needed because
        // strtod also accepts "inf" and "nan".
        if (v.empty() || *end || !std::isfinite(t))
            return usage_error(ctx, "bad threshold " + value + " (e.g. 37.3 or 99.1F)");
        // Captures by copy, because celsius and t go out of scope at the end of this branch and
        // apply is called later, once the session is open.
        apply = [=](vesk_client_s *c) { return vesk_client_capi_settempthreshold(c, celsius, t); };
    } else if (name == "unit") {
        if (value != "celsius" && value != "fahrenheit" && value != "C" && value != "F")
            return usage_error(ctx, "bad unit " + value + " (celsius or fahrenheit)");
        const bool celsius = value == "celsius" || value == "C";
        apply = [=](vesk_client_s *c) { return vesk_client_capi_settempunit(c, celsius); };
    } else if (name == "alarm" || name == "mask") {
        const auto on = on_off(value);
        if (!on) return usage_error(ctx, "bad value " + value + " for " + name + " (on or off)");
        apply = [=, v = *on](vesk_client_s *c) {
            return name == "alarm" ? vesk_client_capi_setalarm(c, v) : vesk_client_capi_setmask(c, v);
        };
    } else if (name == "volume" || name == "sound") {
        char *end = nullptr;
        const long v = std::strtol(value.c_str(), &end, 10);
        const long top = name == "volume" ? 100 : 2;
        // The empty text needs its own test, since strtol then stops at the terminating zero and
        // *end looks fine. A number too large for long is returned as the largest long, so the
        // range test refuses it too.
        if (value.empty() || *end || v < 0 || v > top)
            return usage_error(ctx, "bad " + name + " " + value + " (0 to " + std::to_string(top) + ")");
        apply = [=](vesk_client_s *c) {
            return name == "volume" ? vesk_client_capi_setalarmaudio(c, int(v))
                                    : vesk_client_capi_setalarmaudiotype(c, int(v));
        };
    } else if (name == "mail") {
        // Up to three addresses, comma-separated; the ones not given are cleared.
        std::vector<std::string> list;
        // Empty parts are skipped. For "a,,b" the rounds start at 0, 2 and 3 and yield "a",
        // nothing and "b"; the last sets at to 5, past the size of 4, and ends the loop. An empty
        // value gives an empty list, which clears all three addresses.
        for (size_t at = 0; at <= value.size();) {
            const size_t comma = std::min(value.find(',', at), value.size());
            if (comma > at) list.push_back(value.substr(at, comma - at));
            at = comma + 1;
        }
        const bool bad =
            list.size() > 3 || std::any_of(list.begin(), list.end(), [](const std::string &a) {
                // At most 63 characters, so that an address and its terminating zero fit the
                // 64-byte slots used for reading. Spaces and control characters are refused;
                // unsigned char keeps bytes above 127 from comparing as negative and being refused
                // with them.
                return a.size() >= 64 || std::any_of(a.begin(), a.end(), [](unsigned char ch) { return ch < 0x21; });
            });
        if (bad) return usage_error(ctx, "bad mail " + value + " (up to three addresses, comma-separated)");
        // Fills up with empty strings, so the three indexes used below exist and the missing
        // addresses are sent as empty.
        list.resize(3);
        apply = [=](vesk_client_s *c) {
            return vesk_client_capi_setmailurl(c, list[0].c_str(), list[1].c_str(), list[2].c_str());
        };
    } else if (name == "ioprobe") {
        const auto on = on_off(value);
        if (!on) return usage_error(ctx, "bad value " + value + " for ioprobe (on or off)");
        // The switch only: the input's values A and B stay as the device has them.
        apply = [v = *on](vesk_client_s *c) {
            // Receives the present switch state, which the getter returns along with the two
            // values and which is not used. If this read fails nothing is written, so the device
            // does not get zeros for values that were not read.
            bool was = false;
            int a = 0, b = 0;
            const int rc = vesk_client_capi_getIOprobe(c, 0, &was, &a, &b);
            return rc != 0 ? rc : vesk_client_capi_setIOprobe(c, 0, v, a, b);
        };
    } else {
        // Also reached by network and ftp, which can be read but not set here.
        return usage_error(ctx, "cannot set " + name + " (threshold, unit, alarm, mask, volume, sound, mail, ioprobe)");
    }
    int status = 0;
    auto s = connect_device(ctx, address, &status);
    if (!s) return status;
    // The single place where the device is changed; the branches above only checked the text and
    // prepared the call.
    if (int rc = apply(s->client()); rc != 0) return step_failed(ctx, address, "set " + name, rc);
    // The confirmation repeats the value as typed; it is not read back from the device.
    if (ctx.json)
        *ctx.out << json{{name, value}, {"set", true}}.dump() << "\n";
    else
        *ctx.out << name << " set to " << value << "\n";
    return kExitOk;
}

int cmd_discover(Context &ctx) {
    // Filled by the search and given back below. The search needs no session, so this command
    // works without a password.
    vesk_search_t found{};
    if (vesk_client_capi_search_device(&found) != 0) {
        *ctx.err << "vesk: discover: no device answered the LAN search\n";
        return kExitPartial;
    }
    json list = json::array();
    for (uint32_t i = 0; i < found.count; ++i) {
        const vesk_search_entry_t &e = found.entries[i];
        // Texts by their place in the device's description: name at 4, id at 36,
        // model at 68, version at 100; the first network record's MAC, address,
        // netmask and gateway.
        list.push_back({{"address", e.net_text2},
                        {"netmask", e.net_text3},
                        {"gateway", e.net_text4},
                        {"id", e.text4},
                        {"name", e.text1},
                        {"model", e.text3},
                        {"version", e.text5},
                        {"mac", e.net_text1},
                        {"network_mode", e.mode == 1 ? "dhcp" : "static"}});
    }
    // The list has its own copies of the texts, so it can still be printed once the entries are
    // released. Moving this above the loop would leave the loop reading released entries.
    vesk_client_capi_search_release(&found);
    if (ctx.json) {
        *ctx.out << list.dump() << "\n";
    } else {
        for (const auto &d : list)
            *ctx.out << d["address"].get<std::string>() << "  " << d["id"].get<std::string>() << "  "
                     << d["name"].get<std::string>() << "  " << d["version"].get<std::string>() << "  "
                     << d["mac"].get<std::string>() << "  " << d["network_mode"].get<std::string>() << "\n";
    }
    return kExitOk;
}

// Days of --day and --to, or the usage error.
std::optional<std::vector<Day>> days_of(Context &ctx, const std::string &from, const std::string &to, int *status) {
    // On failure the message is printed, *status is set and nothing is returned; on success
    // *status is left as it was. kinds_of follows the same rule.
    const auto d1 = parse_day(from);
    if (!d1) {
        *status = usage_error(ctx, "bad date " + from + " (YYYY-MM-DD or today)");
        return std::nullopt;
    }
    // Without --to the range is the single day of --day.
    const auto d2 = to.empty() ? d1 : parse_day(to);
    if (!d2) {
        *status = usage_error(ctx, "bad date " + to + " (YYYY-MM-DD or today)");
        return std::nullopt;
    }
    // Both ends are valid dates by now and the range includes them, so an empty result can only
    // mean that the end lies before the start.
    auto days = day_range(*d1, *d2);
    if (days.empty()) {
        *status = usage_error(ctx, "--to " + to + " is before --day " + from);
        return std::nullopt;
    }
    return days;
}

std::optional<std::vector<Kind>> kinds_of(Context &ctx, const std::string &text, int *status) {
    auto k = parse_kinds(text);
    if (!k) *status = usage_error(ctx, "unknown kind " + text + " (normal, anomalous, nomask or all)");
    return k;
}

// Adds to out and keeps what is there, so addresses from the command line stay in front of those
// from the file. Repeated addresses are not removed.
bool read_device_list(Context &ctx, const std::string &file, std::vector<std::string> &out) {
    std::ifstream in(file);
    if (!in) {
        *ctx.err << "vesk: cannot read the device list " << file << ": " << std::strerror(errno) << "\n";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Finds the first character that is not blank; blank lines and lines starting with # are
        // skipped. A # further on stays part of the address. Trimming \r lets files with Windows
        // line ends work.
        const auto a = line.find_first_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#') continue;
        // For "  cam1 " the first character is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters
        // are kept.
        out.push_back(line.substr(a, line.find_last_not_of(" \t\r") - a + 1));
    }
    return true;
}

// An option whose default --help shows and whose value must lie in [low, high].
template <class T>
CLI::Option *add_bounded(CLI::App *cmd, const std::string &name, T &value, const std::string &help, T low, T high) {
    // The default shown is the variable's value at this moment, so it has to be initialized before
    // the option is added. A value out of range makes the parser throw, which ends the program
    // with status 2.
    return cmd->add_option(name, value, help)->capture_default_str()->check(CLI::Range(low, high));
}

// The days and the kind of the captures a command reads.
void add_days_and_kind(CLI::App *cmd, std::string &day, std::string &to, std::string &kind) {
    cmd->add_option("--day", day, "first day, YYYY-MM-DD or today")->required();
    cmd->add_option("--to", to, "last day (default: --day)");
    cmd->add_option("--kind", kind, "normal, anomalous, nomask or all")->capture_default_str();
}

}  // namespace

int export_workers(Context &ctx, const ExportOptions &opt, const std::vector<std::string> &passthrough);

int run(int argc, char **argv, const std::atomic<bool> *stop) {
    Context ctx;
    ctx.out = &std::cout;
    ctx.err = &std::cerr;
    ctx.stop = stop;

    CLI::App app{"vesk: find, query and export temperature-screening cameras"};
    app.set_version_flag("--version", "vesk " VESK_CLI_VERSION);  // "NAME X.Y.Z", as every program of the suite
    // Exactly one command has to be given, so one of the tests at the end of this function
    // matches.
    app.require_subcommand(1);
    // Lets the general options stand after the command too, as in "vesk info ADDR --json". It
    // precedes the subcommands because they take the setting over when they are created.
    app.fallthrough();
    app.add_option("--user", ctx.creds.user, "login user name")->capture_default_str();
    app.add_option("--password-file", ctx.password_file,
                   "file whose first line is the password (else VESK_PASSWORD, else a prompt)");
    app.add_flag("--json", ctx.json, "results as JSON for scripts");

    // Several commands bind the same variable, which works because one command runs per call. The
    // initial values here and below double as the defaults that --help shows.
    std::string address, day, to, kind = "all", out_dir, device_path, local, name, value, devices_file;
    std::vector<std::string> addresses;
    bool sync = false, csv = false, plain = false;
    int jobs = 8, http_port = 80, frames = 1, seconds = 5, period = 5, stall = 10, retries = 2;

    auto *discover = app.add_subcommand("discover", "LAN search: one line per device");
    auto *info = app.add_subcommand("info", "device information");
    info->add_option("ADDR", address, "device address")->required();
    auto *counters = app.add_subcommand("counters", "today's capture counters");
    counters->add_option("ADDR", address, "device address")->required();
    auto *time_cmd = app.add_subcommand("time", "the device clock");
    time_cmd->add_option("ADDR", address, "device address")->required();
    time_cmd->add_flag("--sync", sync, "set the device clock from this computer's first");
    auto *captures = app.add_subcommand("captures", "the face captures of some days as a table");
    captures->add_option("ADDR", address, "device address")->required();
    add_days_and_kind(captures, day, to, kind);
    captures->add_flag("--csv", csv, "CSV instead of a table");
    auto *exp = app.add_subcommand("export", "export the captures' pictures and a manifest, resumable");
    exp->add_option("ADDR", addresses, "device addresses");
    exp->add_option("--devices", devices_file, "file with one device address a line");
    add_days_and_kind(exp, day, to, kind);
    exp->add_option("--out", out_dir, "export folder")->required();
    add_bounded(exp, "--jobs", jobs, "HTTP transfers at once per device", 1, 64);
    add_bounded(exp, "--http-port", http_port, "port of the devices' HTTP server", 1, 65535);
    add_bounded(exp, "--stall", stall, "seconds without a byte before a transfer is retried", 1, 3600);
    add_bounded(exp, "--retries", retries, "further attempts of a failed transfer", 0, 10);
    exp->add_flag("--plain-progress", plain, "periodic progress lines even on a terminal");
    bool subtree = false;
    exp->add_flag("--subtree", subtree, "each device in a folder of its own, also when it is alone");
    auto *get = app.add_subcommand("get", "download a device file");
    get->add_option("ADDR", address, "device address")->required();
    get->add_option("DEVICE_PATH", device_path, "device file")->required();
    get->add_option("LOCAL", local, "local file")->required();
    auto *put = app.add_subcommand("put", "upload a file to the device");
    put->add_option("ADDR", address, "device address")->required();
    put->add_option("LOCAL", local, "local file")->required();
    put->add_option("DEVICE_PATH", device_path, "device file")->required();
    auto *upgrade = app.add_subcommand("upgrade", "upgrade the device's firmware");
    upgrade->add_option("ADDR", address, "device address")->required();
    upgrade->add_option("FIRMWARE", local, "firmware file")->required();
    auto *settings = app.add_subcommand("settings", "read or change device settings");
    // Either get or set has to follow. The address belongs to settings itself, so both share it.
    settings->require_subcommand(1);
    settings->add_option("ADDR", address, "device address")->required();
    auto *sget = settings->add_subcommand("get", "read one setting or all");
    sget->add_option("NAME", name, "threshold, unit, alarm, mask, volume, sound, network, ftp");
    auto *sset = settings->add_subcommand("set", "change one setting");
    sset->add_option("NAME", name, "threshold, unit, alarm, mask, volume, sound")->required();
    sset->add_option("VALUE", value, "new value")->required();
    auto *live = app.add_subcommand("live", "decoded pictures of the live stream as PNG");
    live->add_option("ADDR", address, "device address")->required();
    add_bounded(live, "--frames", frames, "pictures to write", 1, 100000);
    live->add_option("--out", out_dir, "folder for the pictures")->required();
    auto *record = app.add_subcommand("record", "the live H.264 stream into an MP4 file, not re-encoded");
    record->add_option("ADDR", address, "device address")->required();
    add_bounded(record, "--seconds", seconds, "length", 1, 86400);
    record->add_option("OUT", local, "MP4 file")->required();
    auto *watch = app.add_subcommand("watch", "follow today's captures as JSON lines");
    watch->add_option("ADDR", addresses, "device addresses")->required();
    watch->add_option("--kind", kind, "abnormal, nomask, normal or all")->capture_default_str();
    watch->add_option("--download", out_dir, "also fetch each new capture's pictures into this folder");
    add_bounded(watch, "--http-port", http_port, "port of the devices' HTTP server", 1, 65535);
    int64_t watch_count = 0;
    watch->add_option("--count", watch_count, "stop after this many captures (default: until Ctrl-C)");
    add_bounded(watch, "--every", period, "seconds between searches", 1, 3600);

    try {
        // The parser reports help and version requests by exceptions derived from ParseError, so
        // they have to be caught ahead of it; otherwise --help would be treated as a bad command
        // line.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) { return app.exit(e); } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) { return app.exit(e); } catch (const CLI::ParseError &e) {
        std::cerr << "vesk: " << e.what() << " (vesk --help)\n";
        return kExitUsage;
    }

    // Created after parsing, so help and usage errors do not start the SDK. It lives until run
    // returns, which is after the command has closed its sessions.
    Sdk sdk;
    if (sdk.result() != 0) {
        std::cerr << "vesk: the SDK did not start: " << result_text(sdk.result()) << "\n";
        return kExitConnect;
    }
    int status = kExitOk;
    // A subcommand converts to true when it was given on the command line.
    if (*discover) return cmd_discover(ctx);
    if (*info) return cmd_info(ctx, address);
    if (*counters) return cmd_counters(ctx, address);
    if (*time_cmd) return cmd_time(ctx, address, sync);
    if (*captures) {
        const auto days = days_of(ctx, day, to, &status);
        // Skipped when the days were bad, so only the first mistake is reported and status keeps
        // its code. An empty kinds then stands for either failure.
        const auto kinds = days ? kinds_of(ctx, kind, &status) : std::nullopt;
        return kinds ? cmd_captures(ctx, address, *days, *kinds, csv) : status;
    }
    if (*get) return cmd_get(ctx, address, device_path, local);
    if (*put) return cmd_put(ctx, address, local, device_path, false);
    // The device path is empty because cmd_put does not use it for an upgrade.
    if (*upgrade) return cmd_put(ctx, address, local, "", true);
    if (*sget) return cmd_settings_get(ctx, address, name);
    if (*sset) return cmd_settings_set(ctx, address, name, value);
    if (*live || *record) {
        const MediaCommands *media = media_commands(ctx);
        // media_commands has already printed why the module could not be loaded.
        if (!media) return kExitPartial;
        return *live ? media->live(ctx, address, frames, out_dir) : media->record(ctx, address, seconds, local);
    }
    if (*watch) {
        const auto kinds = kinds_of(ctx, kind, &status);
        return kinds ? cmd_watch(ctx, addresses, *kinds, out_dir, http_port, period, watch_count) : status;
    }
    if (*exp) {
        ExportOptions o;
        const auto days = days_of(ctx, day, to, &status);
        const auto kinds = days ? kinds_of(ctx, kind, &status) : std::nullopt;
        if (!kinds) return status;
        o.days = *days;
        o.kinds = *kinds;
        // Addresses given directly and those of the --devices file are combined; the check for an
        // empty list has to wait until both are in.
        o.devices = addresses;
        if (!devices_file.empty() && !read_device_list(ctx, devices_file, o.devices)) return kExitUsage;
        if (o.devices.empty()) return usage_error(ctx, "export: no device address (ADDR... or --devices FILE)");
        o.out = out_dir;
        o.http_port = http_port;
        o.plain_progress = plain;
        o.subtrees = subtree;
        o.fetch.jobs = jobs;
        o.fetch.stall_s = stall;
        o.fetch.retries = retries;
        std::string error;
        // Settled once here, before the export splits into devices or processes, so a prompt
        // appears a single time. run_export receives the credentials alone and not the password
        // file.
        if (ctx.creds.password.empty() && !resolve_password(ctx.password_file, ctx.creds, &error))
            return usage_error(ctx, error);
        // 24 devices still run in this process; the 25th moves the whole export to worker
        // processes.
        if (o.devices.size() > kDevicesPerProcess) {
            // Has to repeat the export options the user can set: one that is missing would
            // silently fall back to its default in the workers. --subtree is forced because a
            // worker may get a single device, as with 25 split into 24 and 1, and would then write
            // straight into the shared folder. The password is not on this list; export_workers
            // has it in ctx.
            std::vector<std::string> passthrough = {"--day",
                                                    day,
                                                    "--kind",
                                                    kind,
                                                    "--out",
                                                    out_dir,
                                                    "--jobs",
                                                    std::to_string(jobs),
                                                    "--http-port",
                                                    std::to_string(http_port),
                                                    "--stall",
                                                    std::to_string(stall),
                                                    "--retries",
                                                    std::to_string(retries),
                                                    "--user",
                                                    ctx.creds.user,
                                                    "--plain-progress",
                                                    "--subtree"};
            // Passed on only when it was given, since an omitted --to means the single day of
            // --day.
            if (!to.empty()) passthrough.insert(passthrough.end(), {"--to", to});
            return export_workers(ctx, o, passthrough);
        }
        return run_export(o, ctx.creds, ctx.json, *ctx.out, *ctx.err, stop);
    }
    return kExitUsage;
}

}  // namespace vesk_cli

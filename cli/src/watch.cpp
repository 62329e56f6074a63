// vesk watch: today's captures of some devices followed by a face search every
// few seconds; each capture not seen before becomes one JSON line on standard
// output, optionally with its pictures fetched like an export's.  A device
// that stops answering is logged in again at the next round, and what was
// seen before stays seen, so a restart of the device repeats no line.
//
// Thread: all on the calling thread, device after device each round.
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli_commands.h"
#include "cli_export.h"

namespace vesk_cli {

namespace {

namespace fs = std::filesystem;

struct Watched {
    std::string address;
    std::unique_ptr<Session> session;
    std::set<std::string> seen;  // picture paths and time of every capture reported
    bool baseline = false;       // the captures present at the start were taken in
    bool reported_down = false;
};

std::string key_of(const Capture &c) { return c.picture1 + '\n' + c.picture2 + '\n' + std::to_string(c.time); }

// Fetches a capture's pictures into dir/<kind>/<day>/; the files written, relative to dir.
nlohmann::json fetch_pictures(Session &s, const Capture &c, const fs::path &dir, int http_port, std::ostream &err) {
    nlohmann::json files = nlohmann::json::array();
    std::vector<FetchJob> jobs;
    std::vector<std::string> paths;
    const Day day = c.time >= 0 ? day_of(c.time) : today();
    for (const std::string *p : {&c.picture1, &c.picture2}) {
        if (p == &c.picture2 && !exports_second_picture(c.kind)) continue;
        const auto name = picture_file_name(*p);
        if (!name) {
            err << "vesk: " << c.device << ": refused the picture path \"" << *p << "\"\n";
            continue;
        }
        const fs::path rel = fs::path(kind_dir(c.kind)) / day_dir(day) / *name;
        std::error_code ec;
        fs::create_directories((dir / rel).parent_path(), ec);
        FetchJob j;
        j.url = picture_url(c.device, http_port, *p);
        j.target = dir / rel;
        jobs.push_back(std::move(j));
        paths.push_back(*p);
    }
    FetchOptions opt;
    opt.jobs = 2;
    fetch_all(
        jobs, opt, [](FetchJob &) {}, nullptr, nullptr);
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!jobs[i].ok && !jobs[i].write_failed) fetch_via_device(s, paths[i], jobs[i]);
        if (jobs[i].ok)
            files.push_back(fs::relative(jobs[i].target, dir).string());
        else
            err << "vesk: " << c.device << ": " << paths[i] << ": " << jobs[i].error << "\n";
    }
    return files;
}

}  // namespace

int cmd_watch(Context &ctx, const std::vector<std::string> &addresses, const std::vector<Kind> &kinds,
              const std::string &download_dir, int http_port, int period_s, int64_t limit) {
    std::vector<Watched> devices;
    for (const auto &a : addresses) devices.push_back({a, nullptr, {}, false, false});
    std::string error;
    if (ctx.creds.password.empty() && !resolve_password(ctx.password_file, ctx.creds, &error)) {
        *ctx.err << "vesk: " << error << "\n";
        return kExitUsage;
    }
    int64_t printed = 0;
    bool any_connected = false;
    for (bool first_round = true;; first_round = false) {
        for (auto &d : devices) {
            if (ctx.stop && ctx.stop->load()) return kExitOk;
            Failure f;
            if (!d.session || !vesk_client_capi_isconnect(d.session->client())) {
                d.session = Session::open(d.address, ctx.creds, &f);
                if (!d.session) {
                    if (!d.reported_down) *ctx.err << "vesk: " << d.address << ": " << f.text() << "; retrying\n";
                    d.reported_down = true;
                    continue;
                }
                if (d.reported_down) *ctx.err << "vesk: " << d.address << ": connected again\n";
                d.reported_down = false;
                any_connected = true;
            }
            const int64_t start = day_start(today());
            std::vector<Capture> found;
            for (Kind k : kinds) {
                if (d.session->search_range(k, start, start + 86399, found, &f) != 0) {
                    *ctx.err << "vesk: " << d.address << ": " << f.text() << "; logging in again\n";
                    d.session.reset();
                    break;
                }
            }
            if (!d.session) continue;
            std::stable_sort(found.begin(), found.end(),
                             [](const Capture &a, const Capture &b) { return a.time < b.time; });
            for (const auto &c : found) {
                if (!d.seen.insert(key_of(c)).second || !d.baseline) continue;
                nlohmann::json line = {{"device", c.device},
                                       {"time", c.time >= 0 ? time_text(c.time) : ""},
                                       {"kind", kind_name(c.kind)},
                                       {"picture1", c.picture1},
                                       {"picture2", c.picture2}};
                if (c.temperature) line["temperature"] = std::round(*c.temperature * 100) / 100;
                if (c.mask) line["mask"] = *c.mask;
                if (!download_dir.empty()) {
                    const fs::path dir =
                        devices.size() > 1 ? fs::path(download_dir) / d.address : fs::path(download_dir);
                    line["files"] = fetch_pictures(*d.session, c, dir, http_port, *ctx.err);
                }
                *ctx.out << line.dump() << std::endl;
                if (limit > 0 && ++printed >= limit) return kExitOk;
            }
            d.baseline = true;
        }
        if (first_round && !any_connected && devices.size() == 1) return kExitConnect;
        for (int i = 0; i < period_s * 10; ++i) {
            if (ctx.stop && ctx.stop->load()) return kExitOk;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
}

}  // namespace vesk_cli

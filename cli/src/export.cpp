/*
 * Exports the face pictures of one or more devices into folders on disk, with a manifest beside
 * them. run_export gives each device its own thread, progress counters and result slot, while a
 * printer thread reads the counters. Each device thread searches the wanted days, turns the
 * picture paths into one job per file, fetches them over HTTP and tries the device's own file
 * transfer for what is left. Files already on disk are kept, so a repeated run continues an
 * interrupted one. The results are merged into messages, a summary and an exit status after the
 * threads have joined.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_export.h"

namespace vesk_cli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Shortest time between manifest saves while transfers run; the save at the end does not wait for
// it.
constexpr auto kManifestPeriod = std::chrono::seconds(1);

// Counters of one device's export, read by the progress printer.
struct DeviceProgress {
    std::string address;
    // done includes the skipped files, bytes only what this run fetched. The device's thread
    // writes these while the printer reads them, hence the atomics.
    std::atomic<uint64_t> total{0}, done{0}, failed{0}, skipped{0}, bytes{0};
    std::atomic<bool> finished{false};
    // Set before the device thread starts, so connecting and searching count towards the elapsed
    // time.
    Clock::time_point started = Clock::now();
};

std::string progress_line(const DeviceProgress &p) {
    const double secs = std::chrono::duration<double>(Clock::now() - p.started).count();
    // Files already on disk cost no transfer time, so they are left out of the rate. With 100 in
    // total, 40 done of which 20 skipped, and 10 seconds gone, the rate is 2/s and the 60 left
    // give an ETA of 30 s.
    const uint64_t fetched = p.done - p.skipped;
    const double rate = secs > 0 ? double(fetched) / secs : 0;
    const uint64_t left = p.total - p.done - p.failed;
    char buf[256];
    // The temporary string behind the ETA lives until the snprintf call has ended, so its c_str()
    // stays valid here.
    std::snprintf(buf, sizeof buf, "%-15s %llu/%llu pictures, %llu failed, %.1f/s, %.1f MB, ETA %s", p.address.c_str(),
                  (unsigned long long)p.done.load(), (unsigned long long)p.total.load(),
                  (unsigned long long)p.failed.load(), rate, double(p.bytes) / 1e6,
                  p.finished ? "done"
                  : rate > 0 ? (std::to_string(int(double(left) / rate)) + " s").c_str()
                             : "?");
    return buf;
}

// Prints the devices' progress: redrawn in place on a terminal, a plain line
// per device every ten seconds otherwise.
class ProgressPrinter {
public:
    ProgressPrinter(std::vector<std::unique_ptr<DeviceProgress>> &devices, std::ostream &err, bool plain)
        : devices_(devices), err_(err), tty_(!plain && isatty(STDERR_FILENO)) {
        // Started in the body, once the members that run() uses have been initialised.
        thread_ = std::thread([this] { run(); });
    }
    ~ProgressPrinter() {
        {
            std::lock_guard<std::mutex> g(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        thread_.join();
        // The thread has ended, so this last print needs no lock; it shows the final counters.
        print();
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "vesk-progress");
        const auto period = tty_ ? std::chrono::milliseconds(500) : std::chrono::milliseconds(10000);
        std::unique_lock<std::mutex> g(m_);
        while (!cv_.wait_for(g, period, [this] { return stopping_; })) print();
    }
    void print() {
        std::string text;
        // Moves the cursor up one line per device, over the previous block. The first print has no
        // block to go over, which is what drawn_ records.
        if (tty_ && drawn_) text += "\x1b[" + std::to_string(devices_.size()) + "A";
        for (const auto &d : devices_) text += (tty_ ? "\r\x1b[K" : "vesk: ") + progress_line(*d) + "\n";
        err_ << text << std::flush;
        drawn_ = true;
    }
    std::vector<std::unique_ptr<DeviceProgress>> &devices_;
    std::ostream &err_;
    bool tty_;
    bool drawn_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;  // guarded by m_
    std::thread thread_;
};

struct DeviceResult {
    int status = kExitOk;
    std::vector<std::string> messages;  // one line each, without the "vesk: " prefix
    // captures counts search results, the others count pictures. fetched includes those counted in
    // via_device; refused paths never become jobs and are not part of failed.
    uint64_t captures = 0, fetched = 0, skipped = 0, failed = 0, refused = 0, via_device = 0;
};

}  // namespace

// Fetches one picture over the device session into the side file and renames it to its target only
// when complete, because a later run takes any non-empty target as finished. On failure the reason
// is added to the HTTP error already in job.error.
bool fetch_via_device(Session &s, const std::string &device_path, FetchJob &job) {
    const fs::path part = side_file(job.target);
    int rc = vesk_client_capi_download_file(s.client(), device_path.c_str(), part.c_str());
    // One retry, and only if the connection was lost and could be restored; a failure on a live
    // connection is final.
    if (rc == VESK_ERR_FAILED && !vesk_client_capi_isconnect(s.client()) && s.reconnect() == 0)
        rc = vesk_client_capi_download_file(s.client(), device_path.c_str(), part.c_str());
    std::error_code ec;
    if (rc != 0) {
        fs::remove(part, ec);
        job.error += "; file transfer: " + result_text(rc);
        return false;
    }
    if (!hash_file(part, job.sha256, job.size) || job.size == 0) {
        fs::remove(part, ec);
        job.error += "; file transfer gave an empty file";
        return false;
    }
    fs::rename(part, job.target, ec);
    if (ec) {
        job.error = "cannot rename to " + job.target.string() + ": " + ec.message();
        // Marks a local disk problem rather than a transfer problem; the caller reports such
        // failures even past its message limit.
        job.write_failed = true;
        fs::remove(part, ec);
        return false;
    }
    job.ok = true;
    job.error.clear();
    return true;
}

namespace {

// Runs on the device's own thread and reports through res and progress. The order matters: the
// searches fill entries, entries become jobs, and fetching starts only once every job and folder
// is set up.
void export_device(const std::string &address, const ExportOptions &opt, const Credentials &creds,
                   DeviceProgress &progress, DeviceResult &res, const std::atomic<bool> *stop) {
    const fs::path root = opt.subtrees ? opt.out / address : opt.out;
    Failure failure;
    auto session = Session::open(address, creds, &failure);
    if (!session) {
        res.status = kExitConnect;
        res.messages.push_back(address + ": " + failure.text());
        return;
    }
    std::vector<ManifestEntry> entries;
    std::vector<std::string> folders;  // per entry: "<kind>/<day>" of the search that found it
    for (const Day &day : opt.days) {
        for (Kind kind : opt.kinds) {
            std::vector<Capture> found;
            // A failed search does not end the export: the windows that did succeed are in found
            // and are still exported, with the status lowered to partial.
            if (session->search_day(kind, day, found, &failure) != 0) {
                res.status = kExitPartial;
                res.messages.push_back(address + ": " + failure.step + " " + kind_name(kind) + " " + day_text(day) +
                                       ": " + result_text(failure.code));
            }
            for (auto &c : found) {
                ManifestEntry e;
                e.capture = std::move(c);
                e.capture.device = address;
                entries.push_back(std::move(e));
                folders.push_back(std::string(kind_dir(kind)) + "/" + day_dir(day));
            }
        }
    }
    res.captures = entries.size();

    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) {
        res.status = kExitPartial;
        res.messages.push_back(address + ": cannot create " + root.string() + ": " + ec.message());
        return;
    }
    std::map<std::string, uint64_t> known_size;
    std::map<std::string, std::string> known_sha;
    // Keyed by the path relative to root, the same form as p.file below.
    for (auto &[file, v] : manifest_hashes(root)) {
        known_size[file] = v.first;
        known_sha[file] = v.second;
    }

    std::vector<FetchJob> jobs;
    std::set<std::string> made_folders;
    std::map<std::string, int> job_of_file;
    std::vector<std::string> job_device_path;
    for (size_t n = 0; n < entries.size(); ++n) {
        ManifestEntry &e = entries[n];
        const std::string &folder = folders[n];
        const std::string paths[2] = {e.capture.picture1, e.capture.picture2};
        for (int k = 0; k < 2; ++k) {
            PictureRecord &p = e.pictures[k];
            p.device_path = paths[k];
            if (k == 1 && !exports_second_picture(e.capture.kind)) {
                p.state = "skipped";
                continue;
            }
            // The path comes from the device, so a file name is derived from it rather than the
            // path being used as it is. No name means the picture is refused and gets no job.
            const auto name = picture_file_name(paths[k]);
            if (!name) {
                p.state = "refused";
                p.error = "hostile picture path";
                ++res.refused;
                res.messages.push_back(address + ": refused the picture path \"" + paths[k] +
                                       "\": it could lead outside the export folder");
                continue;
            }
            p.file = folder + "/" + *name;
            // Captures that lead to the same file share one job: it is fetched once, and each
            // record gets its outcome through the job index.
            if (auto it = job_of_file.find(p.file); it != job_of_file.end()) {
                p.job = it->second;
                continue;
            }
            const fs::path target = root / p.file;
            // insert reports true only for the first picture of a folder, so each folder is
            // created and checked once. A failure returns before any picture is requested.
            if (made_folders.insert(folder).second) {
                fs::create_directories(target.parent_path(), ec);
                // Pictures are written once fetched: a folder they cannot go
                // into is found now, before any request.
                if (!ec && ::access(target.parent_path().c_str(), W_OK | X_OK) != 0)
                    ec = std::error_code(errno, std::generic_category());
            }
            if (ec) {
                res.status = kExitPartial;
                res.messages.push_back(address + ": cannot create " + target.parent_path().string() + ": " +
                                       ec.message());
                return;
            }
            FetchJob job;
            job.url = picture_url(address, opt.http_port, paths[k]);
            job.target = target;
            struct stat st {};
            if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
                // Complete from an earlier run: never fetched again.
                job.ok = true;
                job.size = uint64_t(st.st_size);
                // A size equal to the manifest's lets the recorded hash stand, which saves reading
                // the file again. If the manifest lacks the file or gives another size, it is
                // hashed here.
                if (known_size.count(p.file) && known_size[p.file] == job.size)
                    job.sha256 = known_sha[p.file];
                else
                    hash_file(target, job.sha256, job.size);
            }
            // The index is taken before the push_back. jobs and job_device_path grow together, so
            // one index serves both.
            p.job = int(jobs.size());
            job_of_file[p.file] = p.job;
            jobs.push_back(std::move(job));
            job_device_path.push_back(paths[k]);
        }
    }
    // Counts distinct files, including those already on disk, not captures.
    progress.total = jobs.size();

    auto sync_entries = [&] {
        for (auto &e : entries)
            for (auto &p : e.pictures) {
                // Pictures without a job keep the skipped or refused state given above.
                if (p.job < 0) continue;
                const FetchJob &j = jobs[size_t(p.job)];
                p.state = j.ok ? "done" : "missing";
                p.size = j.ok ? j.size : 0;
                p.sha256 = j.ok ? j.sha256 : "";
                p.error = j.ok ? "" : j.error;
            }
    };
    std::string manifest_error;
    // A failed save makes the export partial but does not stop the transfers.
    auto save_manifest = [&] {
        sync_entries();
        if (!write_manifest(root, entries, &manifest_error)) {
            res.status = kExitPartial;
            res.messages.push_back(address + ": manifest: " + manifest_error);
            return false;
        }
        return true;
    };

    std::vector<FetchJob> todo;
    std::vector<size_t> todo_index;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].ok) {
            ++progress.done;
            ++progress.skipped;
            ++res.skipped;
        } else {
            todo.push_back(jobs[i]);
            todo_index.push_back(i);
        }
    }
    // The first save comes a period into the transfers (and at the end,
    // interrupted or not): a manifest listing every picture as missing is
    // not worth its time.  Until then a manifest of an earlier run stays,
    // and what it lists as done is still there.
    auto last_save = Clock::now();
    Clock::duration period = kManifestPeriod;
    // Rewrites of a large manifest take a while (on this thread, between
    // transfers): they are kept to about a twentieth of the time.
    auto timed_save = [&] {
        const auto t0 = Clock::now();
        save_manifest();
        last_save = Clock::now();
        // A save that took 0.2 s sets the period to 4 s; one of 0.01 s would give 0.2 s, so the
        // one-second minimum holds.
        period = std::max<Clock::duration>(kManifestPeriod, 20 * (last_save - t0));
    };
    bool dirty = false;
    fetch_all(
        todo, opt.fetch,
        [&](FetchJob &j) {
            const size_t i = todo_index[size_t(&j - todo.data())];
            jobs[i] = j;
            if (j.ok) {
                ++progress.done;
                progress.bytes += j.size;
                ++res.fetched;
            }
            dirty = true;
        },
        [&] {
            // Without a newly finished job the manifest would come out the same, so nothing is
            // written.
            if (dirty && Clock::now() - last_save >= period) {
                timed_save();
                dirty = false;
            }
        },
        stop);
    // Jobs cut short by a stop or a write failure never reach the callback; this brings their
    // error text back too.
    for (size_t t = 0; t < todo.size(); ++t) jobs[todo_index[t]] = todo[t];

    // What HTTP did not give comes through the device, one picture at a time.
    bool write_failed = false;
    for (size_t i = 0; i < jobs.size(); ++i) {
        FetchJob &j = jobs[i];
        if (j.ok) continue;
        write_failed = write_failed || j.write_failed;
        // Another route cannot help when the disk refused the data, so from the first such job on
        // the rest are passed over. After a stop no new transfer begins.
        if (write_failed || (stop && stop->load()) || j.error == "interrupted") continue;
        if (fetch_via_device(*session, job_device_path[i], j)) {
            ++progress.done;
            progress.bytes += j.size;
            ++res.fetched;
            ++res.via_device;
        }
        if (Clock::now() - last_save >= period) timed_save();
    }
    for (size_t i = 0; i < jobs.size(); ++i) {
        const FetchJob &j = jobs[i];
        if (j.ok) continue;
        // Counted only now, when both routes have been tried, so the progress shows no failures
        // before this point. Interrupted jobs count as failed as well.
        ++progress.failed;
        ++res.failed;
        // Keeps a broken device from flooding the output: past 20 messages only write failures are
        // added, while res.failed still counts them all.
        if (res.messages.size() < 20 || j.write_failed)
            res.messages.push_back(address + ": " + job_device_path[i] + ": " + j.error);
    }
    save_manifest();
    // std::max never lowers a status that an earlier step has set.
    if (res.failed || res.refused) res.status = std::max(res.status, kExitPartial);
}

}  // namespace

int run_export(const ExportOptions &opt, const Credentials &creds, bool json, std::ostream &out, std::ostream &err,
               const std::atomic<bool> *stop) {
    ExportOptions o = opt;
    // Several devices always get a folder each; in a shared one their manifests would overwrite
    // each other.
    o.subtrees = o.subtrees || o.devices.size() > 1;
    // Held by pointer because the atomics make DeviceProgress impossible to move when the vector
    // grows.
    std::vector<std::unique_ptr<DeviceProgress>> progress;
    for (const auto &a : o.devices) {
        progress.push_back(std::make_unique<DeviceProgress>());
        progress.back()->address = a;
    }
    // Sized before the threads start: each one writes only its own element, and the elements are
    // read after the joins, so no lock is needed.
    std::vector<DeviceResult> results(o.devices.size());
    {
        // Leaves scope after the joins, so the final progress is printed before the messages below
        // go to the same stream.
        ProgressPrinter printer(progress, err, o.plain_progress);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < o.devices.size(); ++i)
            threads.emplace_back([&, i] {
                pthread_setname_np(pthread_self(), "vesk-export");
                export_device(o.devices[i], o, creds, *progress[i], results[i], stop);
                // Set here rather than in export_device so that its early returns are covered too.
                progress[i]->finished = true;
            });
        for (auto &t : threads) t.join();
    }
    int connect_failures = 0, status = kExitOk;
    nlohmann::json summary = nlohmann::json::array();
    for (size_t i = 0; i < results.size(); ++i) {
        const DeviceResult &r = results[i];
        for (const auto &m : r.messages) err << "vesk: " << m << "\n";
        // Counted apart, because a device that could not be reached weighs differently depending
        // on whether the others worked.
        if (r.status == kExitConnect)
            ++connect_failures;
        else
            status = std::max(status, r.status);
        summary.push_back({{"device", o.devices[i]},
                           {"status", r.status},
                           {"captures", r.captures},
                           {"fetched", r.fetched},
                           {"skipped", r.skipped},
                           {"failed", r.failed},
                           {"refused", r.refused},
                           {"via_device", r.via_device}});
        if (!json)
            out << o.devices[i] << ": " << r.captures << " captures, " << r.fetched << " pictures fetched ("
                << r.via_device << " by file transfer), " << r.skipped << " already there, " << r.failed << " failed, "
                << r.refused << " refused\n";
    }
    if (json) out << nlohmann::json{{"devices", summary}}.dump() << "\n";
    if (stop && stop->load()) {
        err << "vesk: export interrupted; run the same command again to fetch the rest\n";
        status = std::max(status, kExitPartial);
    }
    // Only when no device could be reached is the result kExitConnect. One unreachable out of
    // three gives at least kExitPartial. The check for empty keeps a run without devices from
    // passing as 0 failures out of 0.
    if (connect_failures == int(results.size()) && !results.empty()) return kExitConnect;
    return connect_failures ? std::max(status, kExitPartial) : status;
}

}  // namespace vesk_cli

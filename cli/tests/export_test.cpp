// vesk export against devsim: a day of every kind with its manifest, an
// interrupted export resumed (devsim counts the picture requests), hostile
// picture paths, the device file transfer as the fallback, a stalling HTTP
// server, several devices, and worker processes past the session table;
// the transfers themselves on bodies kept in memory and too large to keep.
#include "cli_export.h"
#include "cli_fixture.h"

namespace {

using namespace vesk_test;
using nlohmann::json;
namespace fs = std::filesystem;

// Exports from simulated devices into the scratch folder and judges the result by what is on disk,
// by the manifest and by how many pictures the device was asked for. Most tests build their
// command with export_args, run it, and pass the resulting tree to check_manifest, which compares
// it with the device's own files. Faults set on the HTTP server or a replaced command handler
// bring about the failures. The last test calls fetch_all directly, without the program.
class CliExport : public CliTest {
protected:
    // The output folder is the same for each call within a test, so a second export meets the tree
    // of the first and has to resume it.
    std::vector<std::string> export_args(const TestDevice &d, const std::string &kind,
                                         std::vector<std::string> more = {}) {
        std::vector<std::string> a = {"export",      d.address,
                                      "--day",       "today",
                                      "--kind",      kind,
                                      "--out",       (dir / "out").string(),
                                      "--http-port", std::to_string(kHttpPort)};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // Checks the manifest in root against the files and the device; the number of pictures done.
    size_t check_manifest(const fs::path &root, const TestDevice &d) {
        const json m = json::parse(read_text(root / "manifest.json"));
        size_t done = 0;
        for (const auto &c : m["captures"]) {
            EXPECT_EQ(c["device"], d.address);
            for (const auto &p : c["pictures"]) {
                // Entries in another state, such as refused, have no file to compare and are left
                // out of the count.
                if (p["state"] != "done") continue;
                ++done;
                const std::string bytes = read_text(root / p["file"].get<std::string>());
                EXPECT_EQ(bytes.size(), p["size"].get<uint64_t>());
                EXPECT_EQ(sha256_hex(bytes), p["sha256"]);
                // Size and hash only show that the manifest fits the file; this shows that the
                // file is the device's picture. substr(1) keeps the join below file_root().
                EXPECT_EQ(bytes, read_text(d.device->file_root() / p["device_path"].get<std::string>().substr(1)));
            }
        }
        const std::string csv = read_text(root / "manifest.csv");
        // The CSV has a header and one line per capture, however many pictures the capture has.
        EXPECT_EQ(size_t(std::count(csv.begin(), csv.end(), '\n')), m["captures"].size() + 1);
        return done;
    }
};

TEST_F(CliExport, EveryKindOfADayWithItsManifest) {
    TestDevice dev;
    const Result r = run(export_args(dev, "all", {"--json"}), login());
    ASSERT_EQ(r.status, 0) << r.err;
    const json summary = json::parse(r.out);
    EXPECT_EQ(summary["devices"][0]["captures"], 13);
    // 6 normal captures give 6 pictures, 3 anomalous give 6 and 4 nomask give 8, which makes 20.
    EXPECT_EQ(summary["devices"][0]["fetched"], 20);  // one picture of a normal capture, two of the others
    const auto files = files_under(dir / "out");
    EXPECT_EQ(files.size(), 22u);  // and the two manifests
    const std::string day = vesk_cli::day_dir(vesk_cli::today());
    for (const auto &kind : {"Normal", "Anomalous", "NoMask"})
        EXPECT_TRUE(fs::is_directory(dir / "out" / kind / day)) << kind;
    EXPECT_EQ(check_manifest(dir / "out", dev), 20u);
    const json m = json::parse(read_text(dir / "out" / "manifest.json"));
    for (const auto &c : m["captures"]) {
        EXPECT_FALSE(c["time"].is_null());
        EXPECT_TRUE(c["temperature"].is_number());
        EXPECT_TRUE(c["mask"].is_boolean());
    }

    // A complete tree: no picture requested again.
    const uint64_t before = dev.picture_requests();
    const Result again = run(export_args(dev, "all", {"--json"}), login());
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(json::parse(again.out)["devices"][0]["skipped"], 20);
    // picture_requests() adds HTTP requests and reads through the device, so a repeated fetch
    // shows by either way.
    EXPECT_EQ(dev.picture_requests(), before);
}

TEST_F(CliExport, InterruptedThenResumedFetchesOnlyWhatIsMissing) {
    devsim::Config c;
    c.captures_per_day = 300;  // 120 normal captures today
    c.large_pictures = true;
    TestDevice dev(c);
    // The server is slowed a little so that the export is still running when the interrupt comes.
    dev.http->set_fault({0, 25});
    Child first(export_args(dev, "normal", {"--jobs", "2"}), login());
    // files_under also counts side files, so these 20 need not all be finished pictures.
    ASSERT_TRUE(eventually([&] { return files_under(dir / "out").size() >= 20; }, 20000));
    first.interrupt();
    const Result r1 = first.wait();
    EXPECT_EQ(r1.status, 1) << r1.err;
    EXPECT_NE(r1.err.find("interrupted"), std::string::npos) << r1.err;
    for (const auto &f : files_under(dir / "out")) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    // The manifest must be complete and true after an interrupt as well, since the entries marked
    // done are checked against their files.
    const size_t done = check_manifest(dir / "out", dev);
    // Only 10 are demanded because some of the 20 files seen may have been side files; fewer than
    // 120 proves that the export was cut short.
    ASSERT_GE(done, 10u);
    ASSERT_LT(done, 120u);

    dev.http->set_fault({});
    const uint64_t before = dev.picture_requests();
    const Result r2 = run(export_args(dev, "normal", {"--json"}), login());
    ASSERT_EQ(r2.status, 0) << r2.err;
    // Exactly the rest is requested: with 30 done, 90 requests. One more would mean a finished
    // picture was fetched again.
    EXPECT_EQ(dev.picture_requests() - before, 120 - done);
    EXPECT_EQ(check_manifest(dir / "out", dev), 120u);
}

// One capture entry of the normal kind with the given first picture path.
std::vector<uint8_t> entry(int32_t time, const std::string &path) {
    CAPTURE_FACE_ST e{};
    // capture_data is filled as four 4-byte words at offsets 0, 4, 8 and 12: time, kind,
    // temperature and mask. memcpy writes them without regard to alignment.
    std::memcpy(e.capture_data, &time, 4);
    const int32_t kind = 9, temp = 3650, mask = 1;
    std::memcpy(e.capture_data + 4, &kind, 4);
    std::memcpy(e.capture_data + 8, &temp, 4);
    std::memcpy(e.capture_data + 12, &mask, 4);
    // The copy stops one byte short, and that last byte is still zero from e{}, so a path of any
    // length ends in a terminator.
    std::strncpy(e.picture1_path, path.c_str(), sizeof e.picture1_path - 1);
    const auto *p = reinterpret_cast<const uint8_t *>(&e);
    return std::vector<uint8_t>(p, p + sizeof e);
}

TEST_F(CliExport, HostilePicturePathsAreRefusedAndNothingLeavesTheFolder) {
    TestDevice dev;
    const auto good = devsim::captures_of(*dev.device).back();  // today's
    // One path climbs out with slashes, one ends in .. where a file name belongs, one climbs with
    // backslashes, and the last is a real picture that must still be exported. The first has four
    // folders and five steps up, so resolved it would be /escaped.jpg.
    const std::vector<std::string> paths = {"/record/sd01/kelvane/data/../../../../../escaped.jpg",
                                            "/record/sd01/kelvane/data/x/..",
                                            "/record/sd01/kelvane/data/x\\..\\..\\escaped2.jpg", good.picture1};
    // By value: the handler runs on the device's threads, which may outlive this scope's locals.
    dev.device->on_command(75, [paths, good](devsim::Session &, const devsim::Request &r) -> devsim::Answer {
        int32_t start = 0;
        std::memcpy(&start, r.payload.data() + 4, 4);
        // Entries are returned only for the hour that holds the good capture: a start of 7200
        // covers 7200 to 10799. Answering other start times as well would repeat the entries and
        // upset the counts below.
        if (good.time < start || good.time > start + 3599) return devsim::answer_words({0, 0, 0});
        // The second word is the number of entries that follow, here 4.
        std::vector<uint8_t> a = devsim::answer_words({0, int32_t(paths.size()), 0});
        for (const auto &p : paths) {
            const auto e = entry(good.time, p);
            a.insert(a.end(), e.begin(), e.end());
        }
        return a;
    });
    const Result r = run(export_args(dev, "normal"), login());
    EXPECT_EQ(r.status, 1) << r.err;
    size_t refusals = 0;
    // find sets at to the match and ++at steps past its first character, so no refusal is counted
    // twice.
    for (size_t at = 0; (at = r.err.find("refused the picture path", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, 3u) << r.err;
    // The listing starts at the scratch folder and not at out/, so a file written beside the
    // output folder would be seen.
    const auto files = files_under(dir);
    ASSERT_EQ(files.size(), 3u);  // the good picture and the manifests, all inside out/
    for (const auto &f : files) EXPECT_EQ(f.rfind("out/", 0), 0u) << f;
    EXPECT_FALSE(fs::exists("/escaped.jpg"));
    const json m = json::parse(read_text(dir / "out" / "manifest.json"));
    int refused = 0;
    for (const auto &c : m["captures"]) refused += c["pictures"][0]["state"] == "refused";
    EXPECT_EQ(refused, 3);
}

TEST_F(CliExport, FileTransferWhereHttpGivesNothing) {
    TestDevice dev;
    dev.http->set_fault({404, 0});
    const Result r = run(export_args(dev, "nomask", {"--json"}), login());
    ASSERT_EQ(r.status, 0) << r.err;
    // 4 nomask captures with two pictures each make 8, and all of them must come through the
    // device, since HTTP answers 404.
    EXPECT_EQ(json::parse(r.out)["devices"][0]["via_device"], 8);
    EXPECT_EQ(devsim::picture_reads(*dev.device), 8u);
    EXPECT_EQ(check_manifest(dir / "out", dev), 8u);
}

TEST_F(CliExport, StallingHttpIsAbandonedRetriedThenFetchedByTheDevice) {
    TestDevice dev;
    dev.http->set_fault({0, 2500});
    // The server holds back longer than the one second that --stall allows, so both attempts at a
    // picture are given up before the device is asked.
    const Result r = run(export_args(dev, "anomalous", {"--json", "--stall", "1", "--retries", "1"}), login());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["devices"][0]["via_device"], 6);
    EXPECT_GE(dev.http->requests(), 12u);  // two attempts per picture
    for (const auto &f : files_under(dir / "out")) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
    EXPECT_EQ(check_manifest(dir / "out", dev), 6u);
}

TEST_F(CliExport, AnOutputFolderThatCannotBeMade) {
    TestDevice dev;
    { std::ofstream(dir / "plain") << "x"; }
    // The parent of the output folder is a plain file, so creating it fails even for root, which
    // missing permissions would not ensure.
    const Result r = run({"export", dev.address, "--day", "today", "--kind", "all", "--out",
                          (dir / "plain" / "out").string(), "--http-port", std::to_string(kHttpPort)},
                         login());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    // The export gives up before it asks for a single picture.
    EXPECT_EQ(dev.picture_requests(), 0u);
}

TEST_F(CliExport, SeveralDevicesEachInItsSubtree) {
    TestDevice a, b;
    { std::ofstream(dir / "devices.txt") << "# site\n" << b.address << "\n"; }
    // One address comes from the command line and one from the file, whose # line must not be
    // taken for a device. With more than one device each tree lies under its address.
    const Result r = run(export_args(a, "anomalous", {"--devices", (dir / "devices.txt").string()}), login());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(check_manifest(dir / "out" / a.address, a), 6u);
    EXPECT_EQ(check_manifest(dir / "out" / b.address, b), 6u);

    // One unreachable device among them: the others are exported, status 1.
    const std::string gone = devsim::free_loopback_address();
    const Result partly = run({"export", a.address, gone, "--day", "today", "--kind", "anomalous", "--out",
                               (dir / "out").string(), "--http-port", std::to_string(kHttpPort)},
                              login());
    // One device that cannot be reached among several is a partial result, not the status 3 of a
    // failed connection.
    EXPECT_EQ(partly.status, 1);
    EXPECT_NE(partly.err.find(gone + ": connect"), std::string::npos) << partly.err;
}

TEST_F(CliExport, PastTheSessionTableWorkerProcessesShareTheDevices) {
    std::vector<std::unique_ptr<TestDevice>> devs;
    std::vector<std::string> args = {"export",
                                     "--day",
                                     "today",
                                     "--kind",
                                     "anomalous",
                                     "--out",
                                     (dir / "out").string(),
                                     "--http-port",
                                     std::to_string(kHttpPort)};
    for (int i = 0; i < 26; ++i) {
        devs.push_back(std::make_unique<TestDevice>());
        args.push_back(devs.back()->address);
    }
    const Result r = run(args, login());
    ASSERT_EQ(r.status, 0) << r.err;
    // Each device is checked on its own, so one dropped where the list is split between workers
    // would show.
    for (const auto &d : devs) EXPECT_EQ(check_manifest(dir / "out" / d->address, *d), 6u) << d->address;
}

// fetch_all on its own: a picture kept in memory, one past the memory limit
// (written as it arrives), an empty body and a missing file; each complete
// file under its name with its hash, nothing else left.
TEST_F(CliExport, TransfersOfEverySizeEndAsWholeFilesOrNone) {
    using vesk_cli::FetchJob;
    using vesk_cli::FetchOptions;
    TestDevice dev;
    // relative_path() strips the leading slash, without which the prefix would replace file_root()
    // in the join.
    const fs::path pictures =
        dev.device->file_root() / fs::path(devsim::kHttpPictureDevicePrefix).relative_path() / "data";
    fs::create_directories(pictures);
    std::string large(9 << 20, '\0');
    // The bytes vary along the 9437184 of the body, so a block lost, repeated or out of place
    // changes the content, which a body of zeros would hide.
    for (size_t i = 0; i < large.size(); ++i) large[i] = char((i * 2654435761u) >> 13);
    const struct {
        std::string name, body;
        bool ok;
    } cases[] = {{"small.jpg", "a small picture", true},
                 {"large.jpg", large, true},
                 {"empty.jpg", "", false},
                 {"missing.jpg", "", false}};
    std::vector<FetchJob> jobs;
    for (const auto &c : cases) {
        // missing.jpg is never written, so the server has nothing to give for it. The temporary
        // stream closes at the end of the statement, before any transfer starts.
        if (c.name != "missing.jpg") std::ofstream(pictures / c.name, std::ios::binary) << c.body;
        FetchJob j;
        j.url = "http://" + dev.address + ":" + std::to_string(kHttpPort) + "/data/" + c.name;
        j.target = dir / c.name;
        jobs.push_back(j);
    }
    FetchOptions opt;
    // Without retries a failure is settled by its first attempt.
    opt.retries = 0;
    size_t done_calls = 0;
    vesk_cli::fetch_all(
        jobs, opt, [&](FetchJob &) { ++done_calls; }, nullptr, nullptr);
    // The callback runs once for each job, failed ones included.
    EXPECT_EQ(done_calls, jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].ok, cases[i].ok) << cases[i].name << ": " << jobs[i].error;
        // Jobs and cases were built in the same order, so an index names the same picture in both.
        // A failed job must not leave its target behind; the empty body counts as failed although
        // the file exists on the server.
        EXPECT_EQ(fs::exists(jobs[i].target), cases[i].ok) << cases[i].name;
        if (!cases[i].ok) continue;
        EXPECT_EQ(read_text(jobs[i].target), cases[i].body) << cases[i].name;
        EXPECT_EQ(jobs[i].size, cases[i].body.size());
        EXPECT_EQ(jobs[i].sha256, sha256_hex(cases[i].body)) << cases[i].name;
    }
    EXPECT_EQ(jobs[3].http_status, 404);
    for (const auto &f : files_under(dir)) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

}  // namespace

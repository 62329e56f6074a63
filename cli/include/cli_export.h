// The bulk export of the vesk tool: every capture of some kinds and days of
// one or more devices, pictures into DIR/<kind>/<day>/<name> (with several
// devices DIR/<address>/<kind>/<day>/<name>), over the device's HTTP server
// with many transfers at once and the device file transfer as the fallback,
// and a manifest (manifest.csv, manifest.json) beside the tree.
//
// Resumable: a picture whose file is there is never fetched again, a side
// file left by an interrupted transfer is started over, and the manifest is
// rewritten atomically (temporary file, then rename) as the export goes.
//
// Threads: one thread per device (its session, its transfers), one progress
// printer; the devices share nothing but the progress table, whose counters
// are atomics.
#pragma once

#include <atomic>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cli_common.h"
#include "cli_device.h"
#include "cli_fetch.h"

namespace vesk_cli {

// One picture of a capture in the manifest.
struct PictureRecord {
    std::string device_path;
    std::string file;  // relative to the device's export root; empty when none is kept
    uint64_t size = 0;
    std::string sha256;
    std::string state;  // "done", "missing" (not fetched yet or failed), "refused" (hostile path), "skipped"
    std::string error;  // why it is missing or refused
    int job = -1;       // index of its transfer in this run, -1 when none
};

struct ManifestEntry {
    Capture capture;
    PictureRecord pictures[2];
};

// Writes manifest.json and manifest.csv into root, each to a temporary file
// that is then renamed over the old one.  False with *error set on failure.
bool write_manifest(const std::filesystem::path &root, const std::vector<ManifestEntry> &entries, std::string *error);
// Size and SHA-256 of each file the manifest in root lists as done, by file
// (relative to root); empty when there is no readable manifest.
std::vector<std::pair<std::string, std::pair<uint64_t, std::string>>> manifest_hashes(
    const std::filesystem::path &root);

// Devices one process exports at once: devlink's session table holds 24.
// Past this many the tool spreads the devices over worker processes.
constexpr size_t kDevicesPerProcess = 24;

struct ExportOptions {
    std::vector<std::string> devices;
    std::vector<Day> days;
    std::vector<Kind> kinds;
    std::filesystem::path out;
    int http_port = 80;
    bool subtrees = false;        // each device under out/<address> (always when there are several)
    bool plain_progress = false;  // periodic lines even on a terminal (worker processes)
    FetchOptions fetch;
};

// Fetches one picture through the device's file transfer into the job's side
// file and renames it (reconnecting once when the link was lost): the fallback
// for a picture HTTP does not give.  Fills the job's results.
bool fetch_via_device(Session &session, const std::string &device_path, FetchJob &job);

// Runs the export; the summary goes to out (JSON with json), messages and
// progress to err.  Exit status as in cli_common.h.
int run_export(const ExportOptions &options, const Credentials &creds, bool json, std::ostream &out, std::ostream &err,
               const std::atomic<bool> *stop);

}  // namespace vesk_cli

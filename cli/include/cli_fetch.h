// Picture transfers of the vesk tool: many HTTP GETs at once through one
// libcurl multi handle (kept-alive connections, a stall limit, retries with
// back-off), each written to a side file "<name>.part" and renamed to its name
// only when complete, with its SHA-256 taken on the way.
//
// Threads: fetch_all runs on the caller's thread and calls back there; one
// call per thread at a time (each call owns its multi handle).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vesk_cli {

struct FetchJob {
    std::string url;
    std::filesystem::path target;  // final name; written as target + ".part" first
    // Results.
    bool ok = false;
    bool write_failed = false;  // the local file could not be written (full or read-only disk)
    long http_status = 0;       // last HTTP status; 0 when none arrived
    std::string error;          // why it failed, one line
    uint64_t size = 0;          // bytes of the complete file
    std::string sha256;         // lower-case hex of the complete file
    int attempts = 0;
};

struct FetchOptions {
    int jobs = 8;          // transfers at once
    int stall_s = 10;      // a transfer with no byte for this long is abandoned (then retried)
    int retries = 2;       // further attempts after a failure that may pass
    int backoff_ms = 200;  // wait before the first retry, doubled for each further one
    int connect_timeout_s = 5;
};

// Runs every job.  on_done is called once per job when it has its final
// result; tick about every 100 ms.  Once *stop turns true the running
// transfers are abandoned (their side files removed) and the jobs not done
// keep ok false with error "interrupted".  A write failure stops all jobs
// the same way (the disk is full or read-only for all of them).
void fetch_all(std::vector<FetchJob> &jobs, const FetchOptions &options, const std::function<void(FetchJob &)> &on_done,
               const std::function<void()> &tick, const std::atomic<bool> *stop);

// The side file of a target.
std::filesystem::path side_file(const std::filesystem::path &target);
// SHA-256 (hex) and size of a file; false when it cannot be read.
bool hash_file(const std::filesystem::path &path, std::string &sha256, uint64_t &size);

}  // namespace vesk_cli

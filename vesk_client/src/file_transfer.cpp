// Whole-file transfers: each call starts one devlink transfer, polls its
// progress once a second until it ends (or stalls, or is cancelled), and
// stops it.  A download goes into a side file that replaces the local file
// only once complete.  The firmware upgrade is an upload into the directory
// the device names, followed by the upgrade command.  Nothing stays in the
// client record between calls.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lifecycle.h"
#include "sdk_internal.h"

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(1000);
// The device reports 4 as "finished" after some uploads; devlink itself sets 2.
constexpr int kUploadFinishedAlt = 4;
constexpr size_t kInfoPathField = sizeof(FILE_INFO_REQ_ST{}.path);
constexpr size_t kLocalPathField = sizeof(FILE_TRANSFER_REQ_ST{}.local_path);
constexpr size_t kDevPathField = sizeof(FILE_TRANSFER_REQ_ST{}.dev_path);
constexpr size_t kMultDevField = sizeof(MULT_FILE_ENTRY_ST{}.dev_data);
constexpr size_t kUpgradeHeadSize = sizeof(UPGRADE_PREPARE_REQ_ST{}.head);

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

FILE_TRANSFER_REQ_ST transfer_request(const char *local_path, const char *device_path) {
    FILE_TRANSFER_REQ_ST req;
    std::memset(&req, 0, sizeof req);
    vesk::put_text(req.local_path, 0, local_path);
    vesk::put_text(req.dev_path, 0, device_path);
    req.offset = 0;
    return req;
}

// How a polled transfer ended.
struct PollEnd {
    int status = FILE_TRANSFER_FAILED;
    int percent = 0;
    bool poll_failed = false;
    int interrupted = 0;  // VESK_ERR_TIMEOUT (stalled) or VESK_ERR_CANCELLED, else 0
};

bool upload_finished(int status) { return status == FILE_TRANSFER_FINISHED || status == kUploadFinishedAlt; }

// Polls an upload until devlink reports its end.  Percent alone does not end
// it: with integer percentages a file a little over one block reads 100 while
// its last block is still to be sent, and stopping then would cut the file.
// A failed status read ends the loop too (the session is gone; the status
// words would never change again).
PollEnd poll_upload(vesk_client_s *client, int handle) {
    vesk::TransferWatch watch(client);
    PollEnd e;
    for (;;) {
        const int rc = client_get_file_write_status(handle, &e.status, &e.percent);
        if (rc >= 0 && !upload_finished(e.status) && e.status != FILE_TRANSFER_FAILED && watch.stalled(e.percent)) {
            e.interrupted = VESK_ERR_TIMEOUT;
            return e;
        }
        // The device is given one poll period after every poll, the last too.
        if (!watch.wait(kPollPeriod)) {
            e.interrupted = VESK_ERR_CANCELLED;
            return e;
        }
        if (rc < 0) {
            e.poll_failed = true;
            return e;
        }
        if (upload_finished(e.status) || e.status == FILE_TRANSFER_FAILED) return e;
    }
}

bool upload_succeeded(const PollEnd &e) { return !e.interrupted && !e.poll_failed && upload_finished(e.status); }

// What a caller's log lines call the steps of its upload.
struct UploadSteps {
    const char *start;
    const char *stop;
    const char *failed;  // nullptr: a failed transfer logs no line
};

// One upload from start to stop: starts it, polls it to its end, stops it;
// 0 when the device has the whole file.
int upload(vesk_client_s *client, int32_t h, const char *local_path, const char *device_path, const char *what,
           const UploadSteps &steps) {
    int rc = client_start_file_write_req(h, transfer_request(local_path, device_path));
    if (rc < 0) {
        vesk::log_line("%s error:%d(%s)\r\n", what, rc, steps.start);
        return rc;
    }
    const PollEnd end = poll_upload(client, h);
    rc = client_stop_file_write_req(h, 0);
    if (end.interrupted) return end.interrupted;
    if (rc < 0) {
        vesk::log_line("%s error:%d(%s)\r\n", what, rc, steps.stop);
        return rc;
    }
    if (!upload_succeeded(end)) {
        if (steps.failed) vesk::log_line("%s error:%d(%s)\r\n", what, VESK_ERR_FAILED, steps.failed);
        return VESK_ERR_FAILED;
    }
    return 0;
}

int64_t file_bytes(const char *path) {
    struct stat st;
    return ::stat(path, &st) == 0 ? int64_t(st.st_size) : -1;
}

// The file a download writes: for a regular (or new) local file a side file,
// "<local>.part" when that fits the request's field, else a fresh name in the
// same directory; nothing when neither fits.  Anything else (a device, a
// pipe) is written directly: it cannot be replaced by a rename.
std::optional<std::string> side_path(const std::string &local) {
    struct stat st;
    if (::stat(local.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return local;
    std::string side = local + ".part";
    if (side.size() < kLocalPathField) return side;
    const size_t slash = local.rfind('/');
    std::string tmpl = (slash == std::string::npos ? std::string() : local.substr(0, slash + 1)) + ".vdl-XXXXXX";
    if (tmpl.size() >= kLocalPathField) return std::nullopt;
    // A directory that cannot take the name fails the start as for the local file (-7).
    if (const int fd = ::mkstemp(tmpl.data()); fd >= 0) ::close(fd);
    return tmpl;
}

// Removes the side file unless it was handed over.
struct SideFile {
    std::string path;
    bool direct = false;  // the local file itself: never removed
    bool kept = false;
    SideFile(std::string p, bool d) : path(std::move(p)), direct(d) {}
    SideFile(SideFile &&o) noexcept : path(std::move(o.path)), direct(o.direct), kept(o.kept) { o.kept = true; }
    SideFile(const SideFile &) = delete;
    SideFile &operator=(const SideFile &) = delete;
    SideFile &operator=(SideFile &&) = delete;
    ~SideFile() {
        if (!kept && !direct) std::remove(path.c_str());
    }
};

// Polls a download (single or multi-file) until it ends.  read_status is
// devlink's status call; progress counts the side files' bytes as well as
// the percent: a large file moves a percent only every few blocks.
template <class ReadStatus>
PollEnd poll_download(vesk_client_s *client, ReadStatus read_status, const std::vector<SideFile> &sides) {
    vesk::TransferWatch watch(client);
    PollEnd e;
    for (;;) {
        if (read_status(&e.status, &e.percent) < 0) {
            e.poll_failed = true;
            return e;
        }
        // The receive thread writes a block before it raises the percent,
        // so 100 means the whole file is in the local file.
        if (e.percent == 100 || e.status == FILE_TRANSFER_FINISHED || e.status == FILE_TRANSFER_FAILED) return e;
        int64_t bytes = 0;
        for (const SideFile &f : sides) bytes += std::max<int64_t>(file_bytes(f.path.c_str()), 0);
        if (watch.stalled(bytes * 128 + e.percent)) {
            e.interrupted = VESK_ERR_TIMEOUT;
            return e;
        }
        if (!watch.wait(kPollPeriod)) {
            e.interrupted = VESK_ERR_CANCELLED;
            return e;
        }
    }
}

// The verdict on an ended download after its stop; 0 when whole.
int download_result(const char *what, const PollEnd &end, int stop_rc) {
    if (end.interrupted) {
        vesk::log_line("%s error:%d(%s)\r\n", what, end.interrupted,
                       end.interrupted == VESK_ERR_CANCELLED ? "cancelled" : "stalled");
        return end.interrupted;
    }
    if (stop_rc < 0) {
        vesk::log_line("%s error:%d(end download)\r\n", what, stop_rc);
        return stop_rc;
    }
    if (end.poll_failed || (end.percent != 100 && end.status != FILE_TRANSFER_FINISHED)) {
        vesk::log_line("%s error:%d(transfer failed)\r\n", what, VESK_ERR_FAILED);
        return VESK_ERR_FAILED;
    }
    return 0;
}

// Hands every side file over to its local file; -7 when one cannot be.
int replace_local_files(const char *what, std::vector<SideFile> &sides, const char *const *local_paths) {
    for (size_t i = 0; i < sides.size(); ++i) {
        SideFile &f = sides[i];
        if (!f.direct && std::rename(f.path.c_str(), local_paths[i]) != 0) {
            vesk::log_line("%s error:%d(replace %s)\r\n", what, VESK_ERR_FILE_OPEN, local_paths[i]);
            return VESK_ERR_FILE_OPEN;
        }
        f.kept = true;
    }
    return 0;
}

// The side files of the local paths, or nothing when a name does not fit.
std::optional<std::vector<SideFile>> side_files(int count, const char *const *local_paths) {
    std::vector<SideFile> sides;
    sides.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const std::optional<std::string> name = side_path(local_paths[i]);
        if (!name) return std::nullopt;
        sides.push_back(SideFile{*name, *name == local_paths[i]});
    }
    return sides;
}

}  // namespace

extern "C" {

VESK_API int vesk_client_capi_download_file(vesk_client_s *client, const char *device_path, const char *local_path) {
    try {
        if (!client || !vesk::login_check(client)) return VESK_ERR_FAILED;
        // The device path travels in the file-information request too, whose
        // field is the shorter one.
        if (!vesk::fits_field(device_path, kInfoPathField) || !vesk::fits_field(local_path, kLocalPathField))
            return vesk::kBadArgument;
        const int32_t h = vesk::client_handle(client);

        FILE_INFO_REQ_ST info_req;
        std::memset(&info_req, 0, sizeof info_req);
        vesk::put_text(info_req.path, 0, device_path);
        info_req.mode = 1;
        FILE_INFO_ST info;
        std::memset(&info, 0, sizeof info);
        int rc = client_get_file_info_req(h, info_req, &info);
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_download_file error:%d(get file information)\r\n", rc);
            return rc;
        }
        vesk::log_line("vesk_client_capi_download_file ret_no=%d file_length=%d\n", info.ret_code, info.file_len);

        std::optional<std::vector<SideFile>> sides = side_files(1, &local_path);
        if (!sides) return vesk::kBadArgument;
        const int file_handle =
            client_start_file_read_req(h, transfer_request(sides->front().path.c_str(), device_path));
        if (file_handle < 0) {
            vesk::log_line("vesk_client_capi_download_file error:%d(start download)\r\n", file_handle);
            return file_handle;
        }

        const PollEnd end = poll_download(
            client, [&](int *st, int *pc) { return client_get_file_read_status(h, file_handle, st, pc); }, *sides);
        // The stop closes the side file, so it is whole on disk from here on.
        rc = download_result("vesk_client_capi_download_file", end, client_stop_file_read_req(h, file_handle));
        if (rc != 0) return rc;
        return replace_local_files("vesk_client_capi_download_file", *sides, &local_path);
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_capi_download_files(vesk_client_s *client, int count, const char *const *device_paths,
                                             const char *const *local_paths) {
    try {
        if (!client || !vesk::login_check(client)) return VESK_ERR_FAILED;
        if (count < 1 || count > VESK_DOWNLOAD_FILES_MAX || !device_paths || !local_paths) return vesk::kBadArgument;
        for (int i = 0; i < count; ++i)
            if (!vesk::fits_field(device_paths[i], kMultDevField) || !vesk::fits_field(local_paths[i], kLocalPathField))
                return vesk::kBadArgument;
        const int32_t h = vesk::client_handle(client);
        std::optional<std::vector<SideFile>> sides = side_files(count, local_paths);
        if (!sides) return vesk::kBadArgument;
        std::vector<MULT_FILE_ENTRY_ST> entries(static_cast<size_t>(count));  // zero-filled
        for (int i = 0; i < count; ++i) {
            vesk::put_text(entries[size_t(i)].local_path, 0, (*sides)[size_t(i)].path.c_str());
            vesk::put_text(entries[size_t(i)].dev_data, 0, device_paths[i]);
        }
        const int file_handle = client_start_mult_files_read_req(h, count, 0, entries.data());
        if (file_handle < 0) {
            vesk::log_line("vesk_client_capi_download_files error:%d(start download)\r\n", file_handle);
            return file_handle;
        }
        const PollEnd end = poll_download(
            client, [&](int *st, int *pc) { return client_get_mult_files_read_status(h, file_handle, st, pc); },
            *sides);
        const int rc =
            download_result("vesk_client_capi_download_files", end, client_stop_mult_files_read_req(h, file_handle));
        if (rc != 0) return rc;
        return replace_local_files("vesk_client_capi_download_files", *sides, local_paths);
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_capi_upload_file(vesk_client_s *client, const char *device_path, const char *local_path) {
    try {
        if (!client || !vesk::login_check(client)) return VESK_ERR_FAILED;
        if (!vesk::fits_field(device_path, kDevPathField) || !vesk::fits_field(local_path, kLocalPathField))
            return vesk::kBadArgument;
        return upload(client, vesk::client_handle(client), local_path, device_path, "vesk_client_capi_upload_file",
                      {"end upload", "end upload", "transfer failed"});
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int vesk_client_capi_software_update(vesk_client_s *client, const char *local_path) {
    try {
        if (!client || !vesk::login_check(client)) return VESK_ERR_FAILED;
        if (!vesk::fits_field(local_path, kLocalPathField)) return vesk::kBadArgument;
        const int32_t h = vesk::client_handle(client);

        const int32_t size = vesk_client_capi_file_size(local_path);
        if (size == 0) {
            vesk::log_line("vesk_client_capi_software_update error:%d(%s is not exist)\r\n", VESK_ERR_FAILED,
                           local_path);
            return VESK_ERR_FAILED;
        }

        UPGRADE_PREPARE_REQ_ST prep;
        std::memset(&prep, 0, sizeof prep);
        prep.file_size = size;
        if (File f{std::fopen(local_path, "rb")}) {
            // A shorter read leaves the rest of the head zero, as the device expects.
            (void)std::fread(prep.head, 1, kUpgradeHeadSize, f.get());
        }
        UPGRADE_PREPARE_ST answer;
        std::memset(&answer, 0, sizeof answer);
        int rc = client_update_soft_prepare_v2_req(h, prep, &answer);
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_software_update error:%d(prepare to update)\r\n", rc);
            return rc;
        }

        // The directory comes from the device: it must leave room for the
        // file name in the device path field.
        char device_path[kDevPathField];
        const size_t dir_len = ::strnlen(answer.upload_dir, sizeof answer.upload_dir);
        const int n = std::snprintf(device_path, sizeof device_path, "%.*s/upgrade.bin", static_cast<int>(dir_len),
                                    answer.upload_dir);
        if (n < 0 || static_cast<size_t>(n) >= sizeof device_path) {
            vesk::log_line("vesk_client_capi_software_update error:%d(start upload file)\r\n", vesk::kBadArgument);
            return vesk::kBadArgument;
        }

        rc = upload(client, h, local_path, device_path, "vesk_client_capi_software_update",
                    {"start upload file", "upload file", nullptr});
        if (rc != 0) return rc;

        UPGRADE_REQ_ST upgrade;
        std::memset(&upgrade, 0, sizeof upgrade);
        vesk::put_text(upgrade.path, 0, device_path);
        rc = client_update_soft_req(h, upgrade);
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_software_update error:%d(upload)\r\n", rc);
            return rc;
        }
        return 0;
    } catch (...) { return VESK_ERR_FAILED; }
}

VESK_API int32_t vesk_client_capi_file_size(const char *path) {
    if (!path) return 0;
    File f{std::fopen(path, "rb")};
    if (!f) return 0;
    if (fseeko(f.get(), 0, SEEK_END) != 0) return 0;
    const off_t pos = ftello(f.get());
    if (pos <= 0 || pos > INT32_MAX) return 0;
    return static_cast<int32_t>(pos);
}

}  // extern "C"

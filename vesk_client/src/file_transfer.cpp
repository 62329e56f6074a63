// Whole-file transfers: each call starts one devlink transfer, polls its
// progress once a second until it ends, and stops it.  The firmware upgrade is
// an upload into the directory the device names, followed by the upgrade
// command.  Nothing stays in the client record between calls.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "sdk_internal.h"

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(1000);
// The device reports 4 as "finished" after some uploads; devlink itself sets 2.
constexpr int kUploadFinishedAlt = 4;
constexpr size_t kInfoPathField = sizeof(FILE_INFO_REQ_ST{}.path);
constexpr size_t kLocalPathField = sizeof(FILE_TRANSFER_REQ_ST{}.local_path);
constexpr size_t kDevPathField = sizeof(FILE_TRANSFER_REQ_ST{}.dev_path);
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
};

bool upload_finished(int status) { return status == FILE_TRANSFER_FINISHED || status == kUploadFinishedAlt; }

// Polls an upload until devlink reports its end.  Percent alone does not end
// it: with integer percentages a file a little over one block reads 100 while
// its last block is still to be sent, and stopping then would cut the file.
// A failed status read ends the loop too (the session is gone; the status
// words would never change again).
PollEnd poll_upload(int handle) {
    PollEnd e;
    for (;;) {
        const int rc = client_get_file_write_status(handle, &e.status, &e.percent);
        // The device is given one poll period after every poll, the last too.
        std::this_thread::sleep_for(kPollPeriod);
        if (rc < 0) {
            e.poll_failed = true;
            return e;
        }
        if (upload_finished(e.status) || e.status == FILE_TRANSFER_FAILED) return e;
    }
}

bool upload_succeeded(const PollEnd &e) { return !e.poll_failed && upload_finished(e.status); }

}  // namespace

extern "C" {

VESK_API int vesk_client_capi_download_file(vesk_client_s *client, const char *device_path, const char *local_path) {
    try {
        if (!client || !vesk::login_check(client)) return -1;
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

        const int file_handle = client_start_file_read_req(h, transfer_request(local_path, device_path));
        if (file_handle < 0) {
            vesk::log_line("vesk_client_capi_download_file error:%d(start download)\r\n", file_handle);
            return file_handle;
        }

        int status = FILE_TRANSFER_FAILED;
        int percent = 0;
        bool poll_failed = false;
        for (;;) {
            if (client_get_file_read_status(h, file_handle, &status, &percent) < 0) {
                poll_failed = true;
                break;
            }
            // The receive thread writes a block before it raises the percent,
            // so 100 means the whole file is in the local file.
            if (percent == 100 || status == FILE_TRANSFER_FINISHED || status == FILE_TRANSFER_FAILED) break;
            std::this_thread::sleep_for(kPollPeriod);
        }

        rc = client_stop_file_read_req(h, file_handle);
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_download_file error:%d(end download)\r\n", rc);
            return rc;
        }
        const bool whole = !poll_failed && (percent == 100 || status == FILE_TRANSFER_FINISHED);
        if (!whole) {
            vesk::log_line("vesk_client_capi_download_file error:%d(transfer failed)\r\n", -1);
            return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

VESK_API int vesk_client_capi_upload_file(vesk_client_s *client, const char *device_path, const char *local_path) {
    try {
        if (!client || !vesk::login_check(client)) return -1;
        if (!vesk::fits_field(device_path, kDevPathField) || !vesk::fits_field(local_path, kLocalPathField))
            return vesk::kBadArgument;
        const int32_t h = vesk::client_handle(client);

        int rc = client_start_file_write_req(h, transfer_request(local_path, device_path));
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_upload_file error:%d(end upload)\r\n", rc);
            return rc;
        }
        const PollEnd end = poll_upload(h);
        rc = client_stop_file_write_req(h, 0);
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_upload_file error:%d(end upload)\r\n", rc);
            return rc;
        }
        if (!upload_succeeded(end)) {
            vesk::log_line("vesk_client_capi_upload_file error:%d(transfer failed)\r\n", -1);
            return -1;
        }
        return 0;
    } catch (...) {
        return -1;
    }
}

VESK_API int vesk_client_capi_software_update(vesk_client_s *client, const char *local_path) {
    try {
        if (!client || !vesk::login_check(client)) return -1;
        if (!vesk::fits_field(local_path, kLocalPathField)) return vesk::kBadArgument;
        const int32_t h = vesk::client_handle(client);

        const int32_t size = vesk_client_capi_file_size(local_path);
        if (size == 0) {
            vesk::log_line("vesk_client_capi_software_update error:%d(%s is not exist)\r\n", -1, local_path);
            return -1;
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

        rc = client_start_file_write_req(h, transfer_request(local_path, device_path));
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_software_update error:%d(start upload file)\r\n", rc);
            return rc;
        }
        const PollEnd end = poll_upload(h);
        rc = client_stop_file_write_req(h, 0);
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_software_update error:%d(upload file)\r\n", rc);
            return rc;
        }
        if (!upload_succeeded(end)) return -1;

        UPGRADE_REQ_ST upgrade;
        std::memset(&upgrade, 0, sizeof upgrade);
        vesk::put_text(upgrade.path, 0, device_path);
        rc = client_update_soft_req(h, upgrade);
        if (rc < 0) {
            vesk::log_line("vesk_client_capi_software_update error:%d(upload)\r\n", rc);
            return rc;
        }
        return 0;
    } catch (...) {
        return -1;
    }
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

// transfer: uploads a local file to a device and then installs a firmware
// file, showing each transfer's progress.  The SDK's transfer calls block
// until the end, so they run on a worker thread while this thread polls
// devlink's upload status (client_get_file_write_status) and prints the
// percent as it moves.
//
//   transfer --address A [--user U] [--password W] --file LOCAL [--to DEVICE_PATH] [--firmware FILE]
//
// Exit status: 0 done, 1 a step failed, 64 bad usage.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "example_session.h"

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(20);

// Runs one blocking SDK transfer on a worker and prints the upload percent
// whenever it changes; the transfer's result.
int with_progress(const char *step, vesk_client_s *c, const std::function<int()> &transfer) {
    std::atomic<bool> done{false};
    int rc = -1;
    std::thread worker([&] {
        rc = transfer();
        done = true;
    });
    int shown = -1;
    std::printf("%s:", step);
    while (!done) {
        int status = 0, percent = 0;
        if (client_get_file_write_status(c->handle, &status, &percent) == 0 && percent != shown &&
            status != FILE_TRANSFER_IDLE) {
            std::printf(" %d%%", percent);
            std::fflush(stdout);
            shown = percent;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    worker.join();
    std::printf("\n");
    example::report(step, rc);
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    example::Options options;
    if (!example::parse_options(argc, argv, options) || !options.count("file"))
        return example::usage(
            "transfer --address A [--user U] [--password W] --file LOCAL [--to DEVICE_PATH] "
            "[--firmware FILE]");
    example::Session session(options);
    if (!session.logged_in()) return 1;
    vesk_client_s *c = session.client();

    const std::string local = options["file"];
    const std::string device_path = example::option(options, "to", "/mnt/sd/upload.bin");
    std::printf("%s: %d bytes to %s\n", local.c_str(), vesk_client_capi_file_size(local.c_str()), device_path.c_str());
    if (with_progress("upload", c, [&] { return vesk_client_capi_upload_file(c, device_path.c_str(), local.c_str()); }))
        return 1;

    if (options.count("firmware")) {
        const std::string firmware = options["firmware"];
        if (with_progress("firmware upgrade", c, [&] { return vesk_client_capi_software_update(c, firmware.c_str()); }))
            return 1;
    }
    return 0;
}

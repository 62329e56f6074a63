// demo_sdk: the SDK at work on one device.  Connects and logs in, prints the
// device information and today's capture counters, searches one day's
// normal-temperature captures (today, or the latest of the last week that
// has any), prints the first faces, and downloads the first face's picture
// by the device's file transfer into the output directory.
//
//   demo_sdk --address A --user U --password W --out DIR [--log FILE] [--verbose]
//
// The password may come from --password-file F or VESK_PASSWORD instead.
//
// Exit status: 0 done, 1 a step failed, 64 bad command line.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "password_source.h"
#include "vesk_client.h"

namespace {

constexpr int kFacesShown = 5;
constexpr int kDaysBack = 7;
constexpr unsigned kDaySeconds = 86400;

void usage(FILE *out) {
    std::fprintf(out,
                 "usage: demo_sdk --address A --user U --password W --out DIR [--log FILE] [--verbose]\n"
                 "(or --password-file F, its first line, or VESK_PASSWORD instead of --password)\n"
                 "Connects to the device at A through the SDK, prints its information and\n"
                 "today's capture counters, lists one day's captured faces and downloads\n"
                 "the first face's picture into DIR.  --log writes the SDK log to FILE;\n"
                 "--verbose shows the protocol library's own lines on standard error.\n"
                 "Exit status: 0 done, 1 a step failed, 64 bad usage.\n");
}

struct ClientCloser {
    void operator()(vesk_client_s *c) const {
        vesk_client_capi_close(c);
        vesk_client_capi_free(c);
    }
};
using Client = std::unique_ptr<vesk_client_s, ClientCloser>;

struct Library {
    int rc = vesk_client_init();
    ~Library() { vesk_client_uninit(); }
};

bool put_field(char *dst, size_t size, const std::string &s) {
    if (s.size() >= size) return false;
    std::memset(dst, 0, size);
    std::memcpy(dst, s.data(), s.size());
    return true;
}

// Midnight of today's local date, as the device counts time: local
// wall-clock seconds as if they were UTC.
unsigned local_day_start() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long long wall = static_cast<long long>(now) + local.tm_gmtoff;
    return static_cast<unsigned>(wall - wall % kDaySeconds);
}

std::string day_text(unsigned day_start) {
    std::time_t t = static_cast<std::time_t>(day_start);
    std::tm d{};
    gmtime_r(&t, &d);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &d);
    return buf;
}

void drop_line(const char *, void *) {}
void to_stderr(const char *line, void *) { std::fputs(line, stderr); }

std::string base_name(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A text field of a device record, read within its field: a device may fill
// one to its last byte, and a reader must never go past the field.
template <size_t N>
std::string field_text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

}  // namespace

int main(int argc, char **argv) {
    std::string address, user, password = example::password_from_environment(), out_dir, log_path;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &dst) {
            if (i + 1 >= argc) return false;
            dst = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "--address")
            ok = value(address);
        else if (a == "--user")
            ok = value(user);
        else if (a == "--password")
            ok = value(password);
        else if (a == "--password-file")
            ok = i + 1 < argc && example::password_from_file(argv[++i], password);
        else if (a == "--out")
            ok = value(out_dir);
        else if (a == "--log")
            ok = value(log_path);
        else if (a == "--verbose")
            verbose = true;
        else if (a == "--help") {
            usage(stdout);
            return 0;
        } else
            ok = false;
        if (!ok) {
            usage(stderr);
            return 64;
        }
    }
    if (address.empty() || user.empty() || out_dir.empty()) {
        usage(stderr);
        return 64;
    }

    // devlink's diagnostic lines would drown the demo's own.
    devlink_set_log_callback(verbose ? to_stderr : drop_line, nullptr);
    if (!log_path.empty()) vesk_client_log(log_path.c_str(), true);
    Library lib;
    if (lib.rc != 0) {
        std::printf("SDK start failed: %d (%s)\n", lib.rc, vesk_neterror(lib.rc));
        return 1;
    }
    Client c(vesk_client_capi_alloc());
    if (!c) {
        std::printf("no memory for a client record\n");
        return 1;
    }
    if (!put_field(c->address, sizeof c->address, address) || !put_field(c->username, sizeof c->username, user) ||
        !put_field(c->password, sizeof c->password, password)) {
        std::printf("address, user name or password too long\n");
        return 64;
    }

    std::printf("connecting to %s as %s ...\n", address.c_str(), user.c_str());
    int rc = vesk_client_capi_connect(c.get());
    std::printf("  login: %d (%s)\n", rc, vesk_neterror(rc));
    if (rc != 0) return 1;

    std::printf("\ndevice information\n");
    const char *labels[VESK_DEV_TEXT_COUNT] = {"device", "firmware",      "device text 2",
                                               "module", "module text 2", "module text 3"};
    for (int i = 0; i < VESK_DEV_TEXT_COUNT; ++i) {
        std::string text = field_text(c->dev_text[i]);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::printf("  %-14s %s\n", labels[i], text.c_str());
    }

    int normal = 0, abnormal = 0, nomask = 0;
    rc = vesk_client_capi_getcapture_count(c.get(), &normal, &abnormal, &nomask);
    std::printf("\ntoday's capture counters: %d (%s)\n", rc, vesk_neterror(rc));
    if (rc != 0) return 1;
    std::printf("  %d  %d  %d\n", normal, abnormal, nomask);

    const unsigned today = local_day_start();
    unsigned day = today;
    int count = 0;
    for (int back = 0; back < kDaysBack; ++back) {
        day = today - back * kDaySeconds;
        rc = vesk_client_capi_getcaptureface(c.get(), VESK_SEARCH_NORMAL, day, day + kDaySeconds - 1, &count);
        if (rc != 0) {
            std::printf("\nface search of %s failed: %d (%s)\n", day_text(day).c_str(), rc, vesk_neterror(rc));
            return 1;
        }
        if (count > 0) break;
    }
    std::printf("\nnormal-temperature captures of %s: %d\n", day_text(day).c_str(), count);
    if (count == 0) {
        std::printf("  none in the last %d days: nothing to download\n", kDaysBack);
        return 0;
    }
    const auto *faces = static_cast<const CAPTURE_FACE_ST *>(c->capture_result.items);
    for (int i = 0; i < count && i < kFacesShown; ++i)
        std::printf("  [%d] %s\n      %s\n", i, field_text(faces[i].picture1_path).c_str(),
                    field_text(faces[i].picture2_path).c_str());
    if (count > kFacesShown) std::printf("  ... and %d more\n", count - kFacesShown);

    const std::string device_path = field_text(faces[0].picture1_path);
    ::mkdir(out_dir.c_str(), 0755);
    const std::string local = out_dir + "/" + base_name(device_path);
    std::printf("\ndownloading %s\n  into %s ...\n", device_path.c_str(), local.c_str());
    rc = vesk_client_capi_download_file(c.get(), device_path.c_str(), local.c_str());
    std::printf("  download: %d (%s), %d bytes\n", rc, vesk_neterror(rc), vesk_client_capi_file_size(local.c_str()));
    if (rc != 0) return 1;

    vesk_client_capi_getcaptureface_release(c.get());
    std::printf("\ndone\n");
    return 0;
}

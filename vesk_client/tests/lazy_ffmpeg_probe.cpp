// A program on the SDK alone (no devsim, no FFmpeg of its own): it logs in to
// the device at argv[1] with user argv[2] and password argv[3], asks for the
// device information, and tells whether FFmpeg is mapped into it before and
// after it opens the decoders.  Exit 0 when FFmpeg came only with the decoder.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "vesk_client.h"

namespace {

constexpr const char *kFfmpegLibraries[] = {"libavcodec.so", "libavutil.so", "libswscale.so"};

// The file of the first mapping whose path holds lib, or "".
std::string mapped(const char *lib) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(lib) != std::string::npos) return line.substr(line.find('/'));
    return "";
}

void set_text(char *field, size_t size, const char *text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    vesk_client_log(nullptr, false);
    if (vesk_client_init() != 0) return 3;
    vesk_client_s *c = vesk_client_capi_alloc();
    if (!c) return 3;
    set_text(c->address, sizeof c->address, argv[1]);
    set_text(c->username, sizeof c->username, argv[2]);
    set_text(c->password, sizeof c->password, argv[3]);
    int rc = 0;
    if (vesk_client_capi_connect(c) != 0 || vesk_client_capi_getdevice_info(c) != 0) {
        std::printf("login or device information failed\n");
        rc = 3;
    } else {
        for (const char *lib : kFfmpegLibraries)
            if (const std::string m = mapped(lib); !m.empty()) {
                std::printf("before decoding: %s\n", m.c_str());
                rc = 1;
            }
        vesk_client_log(nullptr, true);  // a library that does not load is named there
        if (rc == 0 && vesk_video_pipeline_start(0) != 0) {
            std::printf("decoders did not open\n");
            rc = 1;
        } else if (rc == 0) {
            for (const char *lib : kFfmpegLibraries)
                std::printf("after opening the decoders: %s\n", mapped(lib).c_str());
            vesk_video_pipeline_stop();
        }
    }
    vesk_client_capi_close(c);
    vesk_client_capi_free(c);
    vesk_client_uninit();
    return rc;
}

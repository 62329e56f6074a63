// H.264 stream packets from the device into the SDK's decoder slot: decode,
// then convert and copy the picture out.  Each input gets a freshly opened
// slot, so a crash reproduces from its input alone.
//
// Input: a sequence of packets, each a little-endian u16 length and that many
// bytes (a short last packet takes what is left).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vesk_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        // The decoder reports every refused packet on standard output.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    // The decoding service belongs to the current client record; one record
    // serves the whole run (never freed).
    static vesk_client_s *client = vesk_client_capi_alloc();
    if (!client || vesk_ffmpegDecode(0) != 0) std::abort();
    vesk_ffmpegDecodeStop();  // the workers are not needed: the slot is driven directly
    if (vesk_rtspDecodeOpen(false) != 0) std::abort();
    size_t pos = 0;
    while (pos + 2 <= size) {
        size_t n = size_t(data[pos]) | (size_t(data[pos + 1]) << 8);
        pos += 2;
        if (n > size - pos) n = size - pos;
        if (vesk_rtspDecodeFrame(false, data + pos, int(n)) == 0) {
            int w = 0, h = 0, bytes = 0;
            if (unsigned char *pic = vesk_rtspDecodeFrameGetPtr(false, &w, &h, &bytes)) {
                if (bytes != w * h * 4) std::abort();
                volatile unsigned char last = pic[bytes - 1];  // the whole picture is there
                (void)last;
            }
            unsigned char *copy = nullptr;
            if (vesk_rtspDecodeFrameGet(false, &copy, &w, &h) > 0) std::free(copy);
        }
        pos += n;
    }
    vesk_rtspDecodeClose(false);
    return 0;
}

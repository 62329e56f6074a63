// The C++ side of the live-picture check: decodes devsim's live clip (stream
// 0, 1280 x 720) through the SDK's decoder and prints the SHA-256 of its
// first picture, width x height x 4 BGRA bytes, as lowercase hex.
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>

#include "devsim_clip.h"
#include "vesk_client.h"

int main() {
    auto clip = devsim::h264_clip(1280, 720);
    vesk_client_s *holder = vesk_client_capi_alloc();  // vesk_ffmpegDecode wants a client record
    if (!clip || !holder || vesk_ffmpegDecode(0) != 0) return 2;
    vesk_ffmpegDecodeStop();  // no packet queues: the slot is driven directly
    if (vesk_rtspDecodeOpen(false) != 0) return 2;
    for (const auto &au : clip->access_units) {
        if (vesk_rtspDecodeFrame(false, au.data(), int(au.size())) != 0) continue;
        int w = 0, h = 0, size = 0;
        const unsigned char *pic = vesk_rtspDecodeFrameGetPtr(false, &w, &h, &size);
        if (!pic) return 3;
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(pic, size_t(size), digest);
        for (unsigned char b : digest) std::printf("%02x", b);
        std::printf("\n");
        vesk_rtspDecodeClose(false);
        vesk_client_capi_free(holder);
        return 0;
    }
    return 3;
}

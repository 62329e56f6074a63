// Stream packets from the device into the SDK's video pipeline: devlink's
// data callback (vesk_video_pipeline_data_cb) sorts each packet by type, kind
// and stream handle into the two slots' packet queues, copying it, or drops it
// when the queue is full.  A model of the bindings and queues says what each
// queue must then hold, byte for byte and in order, and what the counters say.
// Each input gets a freshly started pipeline whose decode workers are stopped
// at once, so the queues are drained here and a crash reproduces from its
// input alone.
//
// Input: byte 0 the queue capacity (1 + b % 8); then records of five bytes
// and a payload: flags, command, handle, a little-endian u16 length (cut to
// what is left).  Flags bit 7 makes the record a bind instead (slot bit 0,
// handle or VESK_STREAM_ANY / VESK_STREAM_NONE from the handle byte); else
// bits 0..1 pick the packet type (0: another type, else stream).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "pqueue.h"
#include "frame_link.h"
#include "vesk_client.h"

namespace {

struct SlotModel {
    int bind;
    std::deque<std::string> queued;
    uint64_t pushed = 0, dropped = 0;
};

int bind_value(uint8_t b) {
    if (b == 0xFF) return VESK_STREAM_ANY;
    if (b == 0xFE) return VESK_STREAM_NONE;
    return b % 4;
}

bool takes(const SlotModel &m, const PACKET_HEAD_ST &h) {
    if (h.type != PACKET_TYPE_STREAM) return false;
    if (h.command != STREAM_KIND_LIVE_VIDEO && h.command != STREAM_KIND_PLAYBACK_VIDEO) return false;
    return m.bind == VESK_STREAM_ANY || (m.bind >= 0 && uint32_t(m.bind) == h.reserved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool quiet = [] {
        // The queues report every refused packet on standard output.
        return std::freopen("/dev/null", "w", stdout) != nullptr;
    }();
    (void)quiet;
    // The pipeline belongs to the current client record; one serves the whole run.
    static vesk_client_s *client = vesk_client_capi_alloc();
    if (!client || size < 1) return 0;
    const int capacity = 1 + data[0] % 8;
    if (vesk_video_pipeline_start(capacity) != 0) std::abort();
    vesk_ffmpegDecodeStop();  // the queues are drained below, by the model's side
    SlotModel model[2] = {{VESK_STREAM_ANY, {}}, {VESK_STREAM_NONE, {}}};
    for (int i = 0; i < 2; ++i) vesk_video_pipeline_bind(i == 1, model[i].bind);

    size_t pos = 1;
    while (pos + 5 <= size) {
        const uint8_t flags = data[pos], command = data[pos + 1], handle = data[pos + 2];
        size_t n = size_t(data[pos + 3]) | (size_t(data[pos + 4]) << 8);
        pos += 5;
        if (flags & 0x80) {
            const int slot = flags & 1;
            model[slot].bind = bind_value(handle);
            if (vesk_video_pipeline_bind(slot == 1, model[slot].bind) != 0) std::abort();
            continue;
        }
        if (n > size - pos) n = size - pos;
        PACKET_HEAD_ST h{};
        h.flag = PACKET_FLAG;
        h.type = (flags & 3) ? PACKET_TYPE_STREAM : uint16_t(flags >> 2);
        h.command = command % 4;
        h.reserved = handle % 4;
        h.size = uint32_t(n);
        std::string payload(reinterpret_cast<const char *>(data + pos), n);
        vesk_video_pipeline_data_cb(0, h, payload.data(), int(n), nullptr);
        for (SlotModel &m : model) {
            if (!takes(m, h) || n == 0) continue;
            if (m.queued.size() < size_t(capacity)) {
                m.queued.push_back(payload);
                ++m.pushed;
            } else {
                ++m.dropped;
            }
        }
        pos += n;
    }

    // Slot false's queue is the record's second, slot true's its first.
    pqueue **queues = vesk::current_client_pqueue();
    if (!queues) std::abort();
    for (int i = 0; i < 2; ++i) {
        vesk_pipeline_stats_t st{};
        if (vesk_video_pipeline_stats(i == 1, &st) != 0) std::abort();
        if (st.pushed != model[i].pushed || st.dropped != model[i].dropped) std::abort();
        pqueue *q = queues[i == 1 ? 0 : 1];
        while (pqueue_packet_ptr p = pqueue_take(q)) {
            if (model[i].queued.empty()) std::abort();
            const std::string &want = model[i].queued.front();
            if (size_t(p->len) != want.size() || std::memcmp(p->data, want.data(), want.size()) != 0) std::abort();
            model[i].queued.pop_front();
        }
        if (!model[i].queued.empty()) std::abort();
    }
    vesk_video_pipeline_stop();
    return 0;
}

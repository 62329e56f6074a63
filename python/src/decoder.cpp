// vesk._vesk.Decoder: one of the SDK's two H.264 decoder slots.
//
// The SDK has two slots, process-wide.  vesk_ffmpegDecode makes both anew
// (closing an open one) and a closed slot opens only after the next such
// call, so slots are made fresh only when no Decoder holds either, then both
// are opened and stay open: a Decoder made while the other slot is held
// reuses its slot's decoder (a new stream starts with an IDR picture, so its
// pictures do not depend on what the slot decoded before).
#include "vesk_py.h"

namespace vesk_py {

namespace {

struct Slots {
    std::mutex m;
    bool held[2] = {false, false};  // guarded by m
};

Slots &slots() {
    static Slots *s = new Slots;  // never destroyed: Decoders may outlive static destruction order
    return *s;
}

// Makes both slot records anew and opens them.  0, or the SDK's result.
int fresh_slots() {
    // vesk_ffmpegDecode wants a client record to exist; its decode workers
    // have no packet queue to drain here, so they are stopped at once (the
    // slots keep their state).
    vesk_client_s *holder = vesk_client_capi_alloc();
    if (!holder) return VESK_ERR_MEMORY;
    int rc = vesk_ffmpegDecode(0);
    vesk_ffmpegDecodeStop();
    vesk_client_capi_free(holder);
    for (bool slot : {false, true})
        if (rc == 0) rc = vesk_rtspDecodeOpen(slot);
    return rc;
}

}  // namespace

Decoder::Decoder() {
    int rc = 0;
    bool busy = false;
    {
        py::gil_scoped_release nogil;
        Slots &s = slots();
        std::lock_guard<std::mutex> g(s.m);
        const int free_slot = !s.held[0] ? 0 : !s.held[1] ? 1 : -1;
        if (free_slot < 0) {
            busy = true;
        } else {
            const bool other_held = s.held[1 - free_slot];
            if (!other_held || !vesk_rtspDecodeIsOpen(free_slot == 1))
                rc = other_held ? VESK_ERR_FAILED : fresh_slots();
            if (rc == 0) {
                s.held[free_slot] = true;
                slot_ = free_slot == 1;
                held_ = true;
            }
        }
    }
    if (busy) raise_state("both decoder slots are in use (at most two Decoders or live streams at once)");
    if (rc != 0) raise_code(rc < 0 ? rc : VESK_ERR_FAILED, "Decoder");
}

Decoder::~Decoder() { close(); }

void Decoder::close() {
    if (!held_) return;
    Slots &s = slots();
    std::lock_guard<std::mutex> g(s.m);
    s.held[slot_ ? 1 : 0] = false;
    held_ = false;
}

py::object Decoder::decode(py::buffer packet) {
    if (!held_) raise_state("the decoder is closed");
    py::buffer_info info = packet.request();
    if (info.ndim != 1 || info.itemsize != 1 || info.strides[0] != 1)
        throw py::type_error("decode: a contiguous bytes-like packet is expected");
    if (info.size <= 0 || info.size > PACKET_MAX_SIZE) raise_code(VESK_ERR_RANGE, "decode (packet size)");
    unsigned char *copy = nullptr;
    int width = 0, height = 0, bytes = -1;
    {
        py::gil_scoped_release nogil;
        if (vesk_rtspDecodeFrame(slot_, static_cast<const unsigned char *>(info.ptr), int(info.size)) == 0)
            bytes = vesk_rtspDecodeFrameGet(slot_, &copy, &width, &height);
    }
    if (bytes <= 0 || !copy) {
        std::free(copy);
        return py::none();
    }
    // The array owns the SDK's copy: freed with free() when the array goes.
    py::capsule owner(copy, [](void *p) { std::free(p); });
    return py::array_t<uint8_t>({py::ssize_t(height), py::ssize_t(width), py::ssize_t(4)},
                                {py::ssize_t(width) * 4, py::ssize_t(4), py::ssize_t(1)}, copy, owner);
}

}  // namespace vesk_py

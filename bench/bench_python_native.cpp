// The C++ side of bench_python.py, as a Python extension so both sides run in
// the same process against the same device: an in-process devsim, the live
// clip's access units, and the C++ SDK loops the Python binding is measured
// against (command round trips, decode of the clip), each with the GIL
// released so nothing of Python is timed.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "devsim.h"
#include "devsim_clip.h"
#include "vesk_client.h"

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Per-call seconds of n vesk_client_capi_gettime on a logged-in C++ client.
double cpp_roundtrip(const std::string &address, int n) {
    py::gil_scoped_release nogil;
    std::unique_ptr<vesk_client_s, int (*)(vesk_client_s *)> c(vesk_client_capi_alloc(), vesk_client_capi_free);
    if (!c) return -1;
    std::snprintf(c->address, sizeof c->address, "%s", address.c_str());
    std::snprintf(c->username, sizeof c->username, "admin");
    std::snprintf(c->password, sizeof c->password, "admin");
    if (vesk_client_capi_connect(c.get()) != 0) return -1;
    int t = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i)
        if (vesk_client_capi_gettime(c.get(), &t) != 0) return -1;
    const double s = seconds_since(t0) / n;
    vesk_client_capi_close(c.get());
    return s;
}

// Per-picture seconds of decoding the clip reps times the way a C++ program
// does: decode, then the slot's own BGRA buffer (copy false) or the SDK's
// copy of it (copy true, what a picture kept beyond the next decode costs,
// and what a numpy array owns).  slot is one the caller holds through a
// vesk.Decoder, so no other decoder uses it meanwhile.
double cpp_decode(const std::vector<py::bytes> &packets, int reps, bool slot, bool copy) {
    std::vector<std::string> aus;
    for (auto &p : packets) aus.push_back(p);
    py::gil_scoped_release nogil;
    if (!vesk_rtspDecodeIsOpen(slot)) return -1;
    long pictures = 0;
    uint64_t sink = 0;
    const auto t0 = Clock::now();
    for (int r = 0; r < reps; ++r)
        for (auto &au : aus) {
            if (vesk_rtspDecodeFrame(slot, reinterpret_cast<const unsigned char *>(au.data()), int(au.size())) != 0)
                continue;
            int size = 0;
            if (copy) {
                unsigned char *kept = nullptr;
                size = vesk_rtspDecodeFrameGet(slot, &kept, nullptr, nullptr);
                if (size > 0 && kept) {
                    sink += kept[size / 2];
                    ++pictures;
                }
                std::free(kept);
                continue;
            }
            const unsigned char *pic = vesk_rtspDecodeFrameGetPtr(slot, nullptr, nullptr, &size);
            if (pic) {
                sink += pic[size / 2];
                ++pictures;
            }
        }
    const double s = pictures ? seconds_since(t0) / double(pictures) : -1;
    return sink == uint64_t(-1) ? -1 : s;
}

}  // namespace

PYBIND11_MODULE(bench_python_native, m) {
    py::class_<devsim::Device>(m, "Device")
        .def(py::init([] {
            devsim::Config cfg;
            cfg.address = devsim::free_loopback_address();
            auto d = std::make_unique<devsim::Device>(cfg);
            if (d->start() != 0) throw std::runtime_error("devsim did not start");
            return d;
        }))
        .def_property_readonly("address", &devsim::Device::address)
        .def("stop", [](devsim::Device &d) {
            py::gil_scoped_release nogil;
            d.stop();
        });
    m.def("clip", [](int w, int h) {
        py::list out;
        auto c = devsim::h264_clip(w, h);
        if (c)
            for (auto &au : c->access_units)
                out.append(py::bytes(reinterpret_cast<const char *>(au.data()), au.size()));
        return out;
    });
    m.def("cpp_roundtrip", &cpp_roundtrip);
    m.def("cpp_decode", &cpp_decode);
}

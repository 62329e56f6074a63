// The extension module vesk._vesk: result codes as exceptions, the event
// thread for callbacks from SDK threads, and the bindings.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <thread>

#include "vesk_py.h"

namespace vesk_py {

namespace {

// The exception classes of vesk.errors, looked up once at import.
struct ErrorClasses {
    py::object error, connection, login, refused, not_supported, argument, timeout, cancelled;
};
ErrorClasses *g_errors = nullptr;  // GIL; lives as long as the interpreter

py::object class_for(int code, bool connected) {
    const ErrorClasses &e = *g_errors;
    switch (code) {
        case VESK_ERR_FAILED:
            return connected ? e.error : e.connection;
        case VESK_ERR_USER_LIMIT:
        case VESK_ERR_LOGIN:
            return e.login;
        case VESK_ERR_RANGE:
            return e.argument;
        case VESK_ERR_NOT_SUPPORTED:
            return e.not_supported;
        case VESK_ERR_TIMEOUT:
            return e.timeout;
        case VESK_ERR_CANCELLED:
            return e.cancelled;
        default:
            return e.refused;
    }
}

[[noreturn]] void raise_with(const py::object &cls, int code, const char *text, const char *what) {
    py::object err = cls(code, vesk_errname(code), text, what);
    PyErr_SetObject(cls.ptr(), err.ptr());
    throw py::error_already_set();
}

// The event thread: takes the GIL and runs the Python callbacks that SDK
// threads asked for, in order.  Started on first use, stopped at exit.
struct Events {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::weak_ptr<Core>> queue;  // guarded by m
    bool stop = false;                      // guarded by m
    std::thread thread;                     // started under m

    void run() {
        pthread_setname_np(pthread_self(), "vesk-py-events");
        for (;;) {
            std::weak_ptr<Core> next;
            {
                std::unique_lock<std::mutex> lk(m);
                cv.wait(lk, [&] { return stop || !queue.empty(); });
                if (stop) return;
                next = std::move(queue.front());
                queue.pop_front();
            }
            py::gil_scoped_acquire gil;
            if (auto core = next.lock()) core->fire_disconnect();
        }
    }
};

Events &events() {
    static Events *e = new Events;  // joined by stop_events at exit, never destroyed
    return *e;
}

}  // namespace

void raise_code(int code, const char *what, bool connected) {
    raise_with(class_for(code, connected), code, vesk_strerror(code), what);
}

// The SDK's -1 with the binding's own reason in place of the SDK's text.
void raise_state(const char *what) { raise_with(g_errors->error, VESK_ERR_FAILED, what, ""); }

void post_disconnect(std::weak_ptr<Core> core) {
    Events &e = events();
    std::lock_guard<std::mutex> g(e.m);
    if (e.stop) return;
    if (!e.thread.joinable()) e.thread = std::thread([&e] { e.run(); });
    e.queue.push_back(std::move(core));
    e.cv.notify_one();
}

void stop_events() {
    Events &e = events();
    {
        std::lock_guard<std::mutex> g(e.m);
        e.stop = true;
        e.queue.clear();
    }
    e.cv.notify_all();
    if (e.thread.joinable()) {
        py::gil_scoped_release nogil;  // the thread may be waiting for the GIL
        e.thread.join();
    }
}

}  // namespace vesk_py

namespace py = pybind11;
using vesk_py::Core;
using vesk_py::Decoder;

PYBIND11_MODULE(_vesk, m) {
    m.doc() = "Low-level binding of the vesk SDK; use the vesk package, not this module.";

    py::module_ errors = py::module_::import("vesk.errors");
    vesk_py::g_errors = new vesk_py::ErrorClasses{errors.attr("Error"),        errors.attr("ConnectionError"),
                                                  errors.attr("LoginRefused"), errors.attr("DeviceRefused"),
                                                  errors.attr("NotSupported"), errors.attr("InvalidArgument"),
                                                  errors.attr("Timeout"),      errors.attr("Cancelled")};

    // pybind11 loads numpy's C API on first use inside a function-local
    // static, importing numpy with the GIL given up: two threads making their
    // first arrays at once deadlock on it.  Load it here, on the importing thread.
    (void)py::dtype::of<uint8_t>();

    const int rc = vesk_client_init();
    if (rc < 0) vesk_py::raise_code(rc, "vesk_client_init");
    // Python programs choose their own logging: the SDK log starts off.
    vesk_client_log(nullptr, false);
    py::module_::import("atexit").attr("register")(py::cpp_function([] { vesk_py::stop_events(); }));

    m.def("strerror", &vesk_strerror, "The SDK's 'NAME: meaning' text of a result code.");
    m.def("errname", &vesk_errname, "The SDK's name of a result code.");
    m.def(
        "set_log",
        [](py::object path, bool on) {
            const std::string p = path.is_none() ? std::string() : py::str(path).cast<std::string>();
            vesk_client_log(path.is_none() ? nullptr : p.c_str(), on);
        },
        py::arg("path"), py::arg("on"), "Switches the SDK log (file path or None for standard output).");
    m.def(
        "search_devices",
        [] {
            vesk_search_t search{};
            int rc = 0;
            {
                py::gil_scoped_release nogil;
                rc = vesk_client_capi_search_device(&search);
            }
            py::list out;
            if (rc < 0) return out;  // the SDK's -1 also means "no device answered"
            auto text = [](const char *t, size_t n) { return py::str(std::string(t, strnlen(t, n))); };
            for (uint32_t i = 0; i < search.count; ++i) {
                const vesk_search_entry_t &e = search.entries[i];
                py::dict d;
#define VESK_PY_TEXT(f) d[#f] = text(e.f, sizeof e.f)
                VESK_PY_TEXT(text1);
                VESK_PY_TEXT(text2);
                VESK_PY_TEXT(text3);
                VESK_PY_TEXT(text4);
                VESK_PY_TEXT(text5);
                VESK_PY_TEXT(text6);
                VESK_PY_TEXT(text7);
                VESK_PY_TEXT(text8);
                VESK_PY_TEXT(text9);
                VESK_PY_TEXT(net_text1);
                VESK_PY_TEXT(net_text2);
                VESK_PY_TEXT(net_text3);
                VESK_PY_TEXT(net_text4);
#undef VESK_PY_TEXT
                d["byte1"] = e.byte1;
                d["byte2"] = e.byte2;
                d["byte3"] = e.byte3;
                d["word1"] = e.word1;
                d["word2"] = e.word2;
                d["mode"] = e.mode;
                out.append(d);
            }
            vesk_client_capi_search_release(&search);
            return out;
        },
        "LAN search (about two seconds): one dict of the SDK's entry fields per device.");

    py::class_<Core, std::shared_ptr<Core>>(m, "Core", "One device connection (see vesk.Client).")
        .def(py::init<const std::string &, const std::string &, const std::string &>())
        .def("connect", &Core::connect)
        .def("reconnect", &Core::reconnect)
        .def("close", &Core::close)
        .def_property_readonly("connected", &Core::connected)
        .def_property_readonly("closed", &Core::closed)
        .def("dev_text", &Core::dev_text)
        .def("refresh_device_info", &Core::refresh_device_info)
        .def("counters", &Core::counters)
        .def("time", &Core::device_time)
        .def("set_time", &Core::set_device_time)
        .def("settings", &Core::settings)
        .def("set_setting", &Core::set_setting)
        .def("network", &Core::network)
        .def("set_network", &Core::set_network)
        .def("captures", &Core::captures)
        .def("download", &Core::download)
        .def("upload", &Core::upload)
        .def("upgrade", &Core::upgrade)
        .def("live_start", &Core::live_start)
        .def("live_next_packet", &Core::live_next_packet)
        .def("live_stop", &Core::live_stop)
        .def_property_readonly("live_dropped", &Core::live_dropped)
        .def_property("on_disconnect", &Core::on_disconnect, &Core::set_on_disconnect);

    py::class_<Decoder>(m, "Decoder", "One of the SDK's two H.264 decoder slots (see vesk.Decoder).")
        .def(py::init<>())
        .def("decode", &Decoder::decode)
        .def("close", &Decoder::close)
        .def_property_readonly("slot", &Decoder::slot);
}

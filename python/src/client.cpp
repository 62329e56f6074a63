// vesk._vesk.Core: one device connection over the SDK's client record.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "vesk_py.h"

namespace vesk_py {

namespace {

// Copies text into a fixed record field; false when it does not fit with its NUL.
bool put_field(char *field, size_t size, const std::string &text) {
    // The test is >= because the NUL needs a byte too: a 16-byte field takes at most 15
    // characters. Text with a NUL inside is refused, since a C reader would stop there and use a
    // shortened value.
    if (text.size() >= size || text.find('\0') != std::string::npos) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// strnlen stops at the field's end, so a field filled to its last byte without a NUL is read whole
// and not past its bounds.
std::string field_text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

// A shared hold on the record for one call; taken with the GIL released.
struct Core::Use {
    std::shared_lock<std::shared_mutex> lock;
    vesk_client_s *c;
    explicit Use(Core &core) : lock(core.life_), c(core.record_) {}
};

// Runs f(record) with the GIL released; raises for a closed client or a
// negative result, else returns the result.
template <class F>
static int run(std::shared_mutex &life, vesk_client_s *const &record, const char *what, F &&f) {
    int rc = 0;
    bool closed = false, connected = false;
    {
        // The GIL goes before the wait for life, and l, declared later, is destroyed first, so
        // life is free again before this thread waits for the GIL. Either wait made while holding
        // the other lock could deadlock with transfer(), which takes the GIL inside its shared
        // hold.
        py::gil_scoped_release nogil;
        std::shared_lock<std::shared_mutex> l(life);
        // record is a reference to the member, so it is read here under the lock. Passed by value
        // it would be read before the wait, and close() could free the record in between.
        if (!record) {
            closed = true;
        } else {
            rc = f(record);
            // Asked while the record is still held; raise_code uses it to tell a lost link from a
            // failed exchange.
            connected = vesk_client_capi_isconnect(record);
        }
    }
    // Raising needs the GIL, so the outcome is carried out of the block in locals and judged here.
    if (closed) raise_state("the client is closed");
    if (rc < 0) raise_code(rc, what, connected);
    return rc;
}

Core::Core(const std::string &address, const std::string &user, const std::string &password) {
    vesk_client_s *c = vesk_client_capi_alloc();
    if (!c) raise_code(VESK_ERR_MEMORY, "Client");
    if (!put_field(c->address, sizeof c->address, address) || !put_field(c->username, sizeof c->username, user) ||
        user.size() > VESK_LOGIN_PASSWORD_MAX || password.size() > VESK_LOGIN_PASSWORD_MAX ||
        !put_field(c->password, sizeof c->password, password)) {
        // The destructor does not run when a constructor throws, and record_ does not have the
        // pointer yet, so the record must be freed here.
        vesk_client_capi_free(c);
        raise_code(VESK_ERR_RANGE, "Client (address at most 39 characters, user and password at most 23)");
    }
    // The callbacks are in place before the object can be connected, so no session starts without
    // them.
    c->data_callback = &Core::on_data;
    c->disconnect_callback = &Core::on_disconnect_c;
    c->user_data = this;
    record_ = c;
}

Core::~Core() {
    try {
        // An exception leaving a destructor would end the process, so it is swallowed. After an
        // explicit close() this call finds a null record and returns.
        close();
    } catch (...) {}
}

void Core::connect() {
    {
        std::lock_guard<std::mutex> g(live_m_);
        // Cleared before the attempt, not after: a disconnect arriving while connecting sets the
        // flag again, and a later reset would hide it from live_next_packet.
        link_lost_ = false;
    }
    run(life_, record_, "connect", [](vesk_client_s *c) { return vesk_client_capi_connect(c); });
}

void Core::reconnect() {
    {
        std::lock_guard<std::mutex> g(live_m_);
        link_lost_ = false;
    }
    run(life_, record_, "reconnect", [](vesk_client_s *c) { return vesk_client_capi_reconnect(c); });
}

void Core::close() {
    // May run from a destructor with or without the GIL.
    std::unique_ptr<py::gil_scoped_release> nogil;
    // The release object may only be made by a thread that holds the GIL, hence the check. Keeping
    // the GIL would deadlock with a transfer(), whose progress reports need it while that call
    // holds life_.
    if (PyGILState_Check()) nogil = std::make_unique<py::gil_scoped_release>();
    {
        // Done before waiting for life_, which can take as long as a running transfer: a blocked
        // reader wakes at once and on_data drops packets from here on.
        std::lock_guard<std::mutex> g(live_m_);
        live_capacity_ = 0;
        live_queue_.clear();
        link_lost_ = true;
    }
    live_cv_.notify_all();
    std::unique_lock<std::shared_mutex> l(life_);
    if (!record_) return;
    // live_m_ is no longer held at this point, because on_disconnect_c takes it if the session
    // ends during this call.
    vesk_client_capi_close(record_);
    vesk_client_capi_free(record_);  // no callback arrives after this
    record_ = nullptr;
}

bool Core::connected() {
    py::gil_scoped_release nogil;
    std::shared_lock<std::shared_mutex> l(life_);
    // A closed client answers false here instead of raising, unlike the calls that go through
    // run().
    return record_ && vesk_client_capi_isconnect(record_);
}

bool Core::closed() {
    py::gil_scoped_release nogil;
    std::shared_lock<std::shared_mutex> l(life_);
    return record_ == nullptr;
}

py::list Core::dev_text() {
    // Collected as C++ strings because Python objects must not be made while the GIL is released.
    std::vector<std::string> texts;
    {
        py::gil_scoped_release nogil;
        std::shared_lock<std::shared_mutex> l(life_);
        if (record_)
            for (auto &t : record_->dev_text) texts.push_back(field_text(t, sizeof t));
    }
    // An open record adds one string for each of its text fields, even blank ones, so an empty
    // vector can only mean a closed client.
    if (texts.empty()) raise_state("the client is closed");
    py::list out;
    for (auto &t : texts) out.append(py::str(t));
    return out;
}

void Core::refresh_device_info() {
    run(life_, record_, "device_info", [](vesk_client_s *c) { return vesk_client_capi_getdevice_info(c); });
}

py::tuple Core::counters() {
    int a = 0, b = 0, d = 0;
    run(life_, record_, "counters", [&](vesk_client_s *c) { return vesk_client_capi_getcapture_count(c, &a, &b, &d); });
    return py::make_tuple(a, b, d);
}

int64_t Core::device_time() {
    int t = 0;
    run(life_, record_, "time", [&](vesk_client_s *c) { return vesk_client_capi_gettime(c, &t); });
    return t;
}

void Core::set_device_time(int64_t seconds) {
    // The SDK takes an int. 2147483647 is the largest value let through; without the check the
    // cast below would turn a larger one into a different time.
    if (seconds < 0 || seconds > INT32_MAX) raise_code(VESK_ERR_RANGE, "set_time (1970 to 2038)");
    run(life_, record_, "set_time", [&](vesk_client_s *c) { return vesk_client_capi_settime(c, int(seconds)); });
}

py::dict Core::settings() {
    bool mask = false, celsius = false, alarm = false;
    double threshold = 0;
    int volume = 0, audio_type = 0, audio_rc = 0;
    // All reads share one hold on the record, and the first failure skips the rest, so no partly
    // filled dict is returned. The hold is a shared one: it does not itself keep another thread's
    // set_setting from landing between two reads.
    run(life_, record_, "get_settings", [&](vesk_client_s *c) {
        int rc = vesk_client_capi_getmask(c, &mask);
        if (rc >= 0) rc = vesk_client_capi_gettempunit(c, &celsius);
        if (rc >= 0) rc = vesk_client_capi_gettempthreshold(c, &threshold);
        if (rc >= 0) rc = vesk_client_capi_getalarm(c, &alarm);
        if (rc >= 0) rc = vesk_client_capi_getalarmaudio(c, &volume);
        if (rc >= 0) {
            // The device cannot report the type: -16 until it was set here.
            audio_rc = vesk_client_capi_getalarmaudiotype(c, &audio_type);
            // For "not supported", rc keeps the success of the volume read, and audio_rc later
            // turns the entry into None. Any other negative result fails the whole call.
            if (audio_rc != VESK_ERR_NOT_SUPPORTED) rc = audio_rc;
        }
        return rc;
    });
    py::dict d;
    d["mask_detection"] = mask;
    d["celsius"] = celsius;
    d["threshold"] = threshold;
    d["alarm"] = alarm;
    d["alarm_volume"] = volume;
    d["alarm_audio_type"] = audio_rc == VESK_ERR_NOT_SUPPORTED ? py::none() : py::object(py::int_(audio_type));
    return d;
}

void Core::set_setting(const std::string &name, py::object value) {
    using BoolSetter = int (*)(vesk_client_s *, bool);
    using IntSetter = int (*)(vesk_client_s *, int);
    // A setting belongs in the table that matches its setter's signature; the loops below take the
    // first equal name and return.
    static const std::pair<const char *, BoolSetter> bool_setters[] = {
        {"mask_detection", vesk_client_capi_setmask},
        {"celsius", vesk_client_capi_settempunit},
        {"alarm", vesk_client_capi_setalarm},
    };
    static const std::pair<const char *, IntSetter> int_setters[] = {
        {"alarm_volume", vesk_client_capi_setalarmaudio},
        {"alarm_audio_type", vesk_client_capi_setalarmaudiotype},
    };
    const char *what = "set_settings";
    for (auto &[n, set] : bool_setters)
        if (name == n) {
            // Converted while the GIL is held and before run(), so a value of the wrong type
            // raises without anything being sent.
            const bool on = value.cast<bool>();
            run(life_, record_, what, [&](vesk_client_s *c) { return set(c, on); });
            return;
        }
    for (auto &[n, set] : int_setters)
        if (name == n) {
            const int v = value.cast<int>();
            run(life_, record_, what, [&](vesk_client_s *c) { return set(c, v); });
            return;
        }
    if (name != "threshold") throw py::type_error("set_settings: unknown setting " + name);
    // The flag gives the unit of the number: (True, 37.5) is passed on as celsius = true, degrees
    // = 37.5.
    const auto [celsius, degrees] = value.cast<std::pair<bool, double>>();  // (celsius, degrees)
    run(life_, record_, what, [&, celsius = celsius, degrees = degrees](vesk_client_s *c) {
        return vesk_client_capi_settempthreshold(c, celsius, degrees);
    });
}

py::tuple Core::network() {
    char address[16] = {}, netmask[16] = {}, gateway[16] = {};
    bool dhcp = false;
    run(life_, record_, "network",
        [&](vesk_client_s *c) { return vesk_client_capi_getnetwork(c, address, netmask, gateway, &dhcp); });
    return py::make_tuple(field_text(address, 16), field_text(netmask, 16), field_text(gateway, 16), dhcp);
}

void Core::set_network(const std::string &address, const std::string &netmask, const std::string &gateway) {
    run(life_, record_, "set_network", [&](vesk_client_s *c) {
        return vesk_client_capi_setnetwork(c, address.c_str(), netmask.c_str(), gateway.c_str());
    });
}

py::list Core::captures(int kind, uint32_t start, uint32_t end) {
    struct Entry {
        std::string data, picture1, picture2;
    };
    std::vector<Entry> entries;
    run(life_, record_, "captures", [&](vesk_client_s *c) {
        // The record has a single search result, so search, copy and release form one step under
        // this lock. Otherwise a second thread's search could replace the items while they are
        // being copied.
        std::lock_guard<std::mutex> g(search_m_);
        int count = 0;
        const int rc = vesk_client_capi_getcaptureface(c, VESK_SEARCH_TYPE(kind), start, end, &count);
        if (rc >= 0 && c->capture_result.items) {
            const auto *items = static_cast<const CAPTURE_FACE_ST *>(c->capture_result.items);
            for (int i = 0; i < c->capture_result.count; ++i)
                entries.push_back(
                    {std::string(reinterpret_cast<const char *>(items[i].capture_data), sizeof items[i].capture_data),
                     field_text(items[i].picture1_path, sizeof items[i].picture1_path),
                     field_text(items[i].picture2_path, sizeof items[i].picture2_path)});
        }
        // Called whether or not the search succeeded, and after the copies above, which no longer
        // need the items.
        vesk_client_capi_getcaptureface_release(c);
        return rc;
    });
    py::list out;
    for (auto &e : entries) out.append(py::make_tuple(py::bytes(e.data), e.picture1, e.picture2));
    return out;
}

void Core::download(const std::string &device_path, const std::string &local_path, py::object progress) {
    transfer(Transfer::download, device_path, local_path, std::move(progress));
}

void Core::upload(const std::string &device_path, const std::string &local_path, py::object progress) {
    transfer(Transfer::upload, device_path, local_path, std::move(progress));
}

void Core::upgrade(const std::string &firmware_path, py::object progress) {
    // The device path stays empty because the upgrade branch of transfer() does not read it.
    transfer(Transfer::upgrade, std::string(), firmware_path, std::move(progress));
}

// The SDK's transfer calls block and report nothing until they end.  With a
// progress callable the call runs on a worker thread while this (Python)
// thread reports every 100 ms what the transfer has done so far: the local
// file's size for a download, the upload's percentage otherwise.  The
// callable runs on the caller's own thread; if it raises, the transfer still
// runs to its end (the SDK cannot stop it), then the exception propagates.
void Core::transfer(Transfer kind, const std::string &device_path, const std::string &local_path, py::object progress) {
    const char *what = kind == Transfer::download ? "download" : kind == Transfer::upload ? "upload" : "upgrade";
    auto call = [&](vesk_client_s *c) {
        switch (kind) {
            case Transfer::download:
                return vesk_client_capi_download_file(c, device_path.c_str(), local_path.c_str());
            case Transfer::upload:
                return vesk_client_capi_upload_file(c, device_path.c_str(), local_path.c_str());
            default:
                return vesk_client_capi_software_update(c, local_path.c_str());
        }
    };
    if (progress.is_none()) {
        run(life_, record_, what, call);
        return;
    }
    int rc = 0;
    bool closed = false, connected = false;
    // Null until the callable raises. It also serves as the flag that silences further reports.
    std::unique_ptr<py::error_already_set> failure;
    {
        py::gil_scoped_release nogil;
        // Held for the whole transfer, so a close() on another thread waits and c stays valid for
        // the worker.
        std::shared_lock<std::shared_mutex> l(life_);
        vesk_client_s *c = record_;
        if (!c) {
            closed = true;
        } else {
            // Zero means the size is not known: the transfer goes ahead, and the callable gets 0
            // as its total.
            int64_t total = 0;
            if (kind == Transfer::download) {
                FILE_INFO_REQ_ST req{};
                FILE_INFO_ST info{};
                // A path that does not fit with its NUL is not asked about, so total stays 0; the
                // transfer call itself still receives the full path.
                if (device_path.size() < sizeof req.path) {
                    std::memcpy(req.path, device_path.c_str(), device_path.size() + 1);
                    req.mode = 1;
                    if (client_get_file_info_req(c->handle, req, &info) >= 0 && info.ret_code == 0)
                        total = info.file_len;
                }
            } else {
                total = vesk_client_capi_file_size(local_path.c_str());
            }
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            // The worker touches no Python object and so needs no GIL. It sets rc and done under
            // m, so whoever sees done also sees the result.
            std::thread worker([&] {
                const int r = call(c);
                std::lock_guard<std::mutex> g(m);
                rc = r;
                done = true;
                cv.notify_all();
            });
            // Starts at -1 so that the first report(0) is not taken for a repeat.
            int64_t reported = -1;
            auto report = [&](int64_t now) {
                if (failure || now == reported) return;
                reported = now;
                py::gil_scoped_acquire gil;
                try {
                    progress(now, total);
                    // The calling thread stays in C++ for the whole transfer, so a pending Ctrl+C
                    // would not surface by itself. Here it becomes an exception, kept like one
                    // raised by the callable.
                    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
                } catch (py::error_already_set &e) { failure = std::make_unique<py::error_already_set>(std::move(e)); }
            };
            report(0);
            for (;;) {
                {
                    std::unique_lock<std::mutex> lk(m);
                    // Ends early once the worker is done; a timeout falls through to a progress
                    // report. The lock goes with the block, so a slow callable does not hold up
                    // the worker's final update.
                    if (cv.wait_for(lk, std::chrono::milliseconds(100), [&] { return done; })) break;
                }
                int64_t now = 0;
                if (kind == Transfer::download) {
                    std::error_code ec;
                    // The error_code form does not throw while the local file does not exist yet;
                    // the progress is then 0.
                    const auto size = std::filesystem::file_size(local_path, ec);
                    if (!ec) now = int64_t(size);
                } else {
                    int status = 0, percent = 0;
                    // The percentage is scaled to bytes: 45 percent of 2000 gives 900. Clamping
                    // keeps an odd value from the device within 0 to total.
                    if (client_get_file_write_status(c->handle, &status, &percent) == 0)
                        now = total * std::clamp(percent, 0, 100) / 100;
                }
                if (total > 0) now = std::min(now, total);
                report(now);
            }
            // The worker uses locals of this block by reference, so it must end before they go.
            // After the join rc can be read without m.
            worker.join();
            // The loop ends without a last report, so with a known size this one completes the
            // count: after 900 of 2000 the callable still sees 2000.
            if (rc >= 0) report(total);
            connected = vesk_client_capi_isconnect(c);
        }
    }
    if (closed) raise_state("the client is closed");
    // The callable's own exception takes precedence over a failure of the transfer.
    if (failure) throw std::move(*failure);
    if (rc < 0) raise_code(rc, what, connected);
}

void Core::live_start(int channel, int stream, int queue_packets) {
    {
        std::lock_guard<std::mutex> g(live_m_);
        // A non-zero capacity marks a running stream, which is why the requested length is raised
        // to at least 1: asking for 0 or -5 packets gives 1.
        if (live_capacity_) raise_state("a live stream of this client is running");
        // Packets of the new stream may arrive before its id is known: any
        // live packet is taken until then, so the first picture is not lost.
        live_capacity_ = size_t(std::max(queue_packets, 1));
        // Zero stands for an id not yet known; on_data compares handles only once it is positive.
        live_id_ = 0;
        live_dropped_ = 0;
        live_queue_.clear();
    }
    try {
        // live_m_ is free during the request, since on_data needs it on the receive thread to
        // queue packets that come before the reply. The id is then stored inside the hold on
        // life_, in keeping with the lock order.
        run(life_, record_, "live", [&](vesk_client_s *c) {
            const int rc = vesk_client_capi_video_stream_request(c, channel, stream);
            if (rc == 0) {
                std::lock_guard<std::mutex> g(live_m_);
                live_id_ = c->live_id[channel];
            }
            return rc;
        });
    } catch (...) {
        // Undo the start, or the next live_start would be refused as already running.
        std::lock_guard<std::mutex> g(live_m_);
        live_capacity_ = 0;
        live_queue_.clear();
        throw;
    }
}

py::object Core::live_next_packet(double timeout_s) {
    std::vector<uint8_t> packet;
    bool lost = false, stopped = false;
    {
        py::gil_scoped_release nogil;
        std::unique_lock<std::mutex> lk(live_m_);
        auto ready = [&] { return !live_queue_.empty() || link_lost_ || !live_capacity_; };
        // A negative timeout waits without limit; zero only looks at what is there now.
        if (timeout_s < 0)
            live_cv_.wait(lk, ready);
        else
            live_cv_.wait_for(lk, std::chrono::duration<double>(timeout_s), ready);
        // Packets come before the state flags: with three queued when the link drops, three calls
        // return them and the fourth raises.
        if (!live_queue_.empty()) {
            packet = std::move(live_queue_.front());
            live_queue_.pop_front();
        } else {
            lost = link_lost_;
            stopped = !live_capacity_;
        }
    }
    // An empty vector means no packet was taken, because on_data does not queue empty payloads.
    if (!packet.empty()) return py::bytes(reinterpret_cast<const char *>(packet.data()), packet.size());
    // close() sets both conditions, so a reader it wakes gets the lost-link error, not the stopped
    // one.
    if (lost) raise_code(VESK_ERR_FAILED, "live", false);
    if (stopped) raise_state("the live stream is stopped");
    return py::none();
}

void Core::live_stop() {
    int32_t id = 0;
    {
        std::lock_guard<std::mutex> g(live_m_);
        // Saved before the reset because the stop request is sent after live_m_ is released:
        // taking life_ inside it would reverse the lock order. A second stop finds 0 and sends
        // nothing.
        id = live_id_;
        live_capacity_ = 0;
        live_id_ = 0;
        live_queue_.clear();
    }
    live_cv_.notify_all();
    py::gil_scoped_release nogil;
    std::shared_lock<std::shared_mutex> l(life_);
    // Clean-up: a link already lost has no stream left to stop.
    if (record_ && id > 0 && vesk_client_capi_isconnect(record_)) (void)vesk_client_capi_video_stream_stop(record_, id);
}

uint64_t Core::live_dropped() {
    std::lock_guard<std::mutex> g(live_m_);
    // The count outlasts live_stop; the next live_start resets it.
    return live_dropped_;
}

void Core::set_on_disconnect(py::object callback) {
    if (!callback.is_none() && !PyCallable_Check(callback.ptr())) throw py::type_error("on_disconnect: not callable");
    on_disconnect_ = std::move(callback);
}

void Core::fire_disconnect() {
    // The local reference keeps the callable alive if it replaces on_disconnect while it runs.
    py::object cb = on_disconnect_;
    // The member is a null object until a callback is first set, and None after one was cleared.
    if (cb.is_none() || !cb) return;
    try {
        cb();
    } catch (py::error_already_set &e) { e.discard_as_unraisable("vesk.Client.on_disconnect"); }
}

// devlink's receive thread: queue the live stream's packets, nothing else.
int Core::on_data(int, PACKET_HEAD_ST header, void *payload, int size, void *user_data) {
    try {
        auto *self = static_cast<Core *>(user_data);
        // Refusing empty payloads here is what lets live_next_packet read an empty vector as "no
        // packet".
        if (header.type != PACKET_TYPE_STREAM || header.command != STREAM_KIND_LIVE_VIDEO || size <= 0 || !payload)
            return 0;
        {
            std::lock_guard<std::mutex> g(self->live_m_);
            if (!self->live_capacity_) return 0;
            // With live_id_ 7, a packet for handle 3 is dropped; with 0 both pass.
            if (self->live_id_ > 0 && header.reserved != uint32_t(self->live_id_)) return 0;
            if (self->live_queue_.size() >= self->live_capacity_) {
                ++self->live_dropped_;  // a slow reader loses the newest packets, never blocks the link
                return 0;
            }
            const auto *p = static_cast<const uint8_t *>(payload);
            // The bytes are copied because the reader takes them later, on another thread, after
            // this callback has returned.
            self->live_queue_.emplace_back(p, p + size);
        }
        self->live_cv_.notify_one();
    } catch (...) {}
    return 0;
}

// The thread ending the session (devlink holds its session table): wake a
// waiting live reader and leave the Python callback to the event thread.
int Core::on_disconnect_c(int, void *user_data) {
    try {
        auto *self = static_cast<Core *>(user_data);
        {
            std::lock_guard<std::mutex> g(self->live_m_);
            // Stays set until the next connect or reconnect, so readers that come later also learn
            // of the loss.
            self->link_lost_ = true;
        }
        self->live_cv_.notify_all();
        // A weak pointer, so a waiting event does not keep the client alive. If the session ends
        // inside the destructor's close(), weak_from_this gives an expired pointer, where
        // shared_from_this would throw.
        post_disconnect(self->weak_from_this());
    } catch (...) {}
    return 0;
}

}  // namespace vesk_py

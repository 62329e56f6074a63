// vesk_py.h - internals of the Python module vesk._vesk (pybind11).
//
// The module is a thin layer over the SDK's public C functions (vesk_client.h);
// the Pythonic surface (dataclasses, datetimes, context managers, generators)
// is vesk/__init__.py on top of it.
//
// Threads
// -------
//   Python threads call in.  Every call that can block on the device releases
//   the GIL first and takes it back only to build its result or raise.
//   devlink's threads run the C callbacks of a client (data on the receive
//   thread, disconnect on the thread ending the session); they never take the
//   GIL: live packets go into the client's own queue, and a disconnect is
//   handed to the module's event thread, which takes the GIL and calls the
//   Python on_disconnect callback.  So a Python callback never runs while
//   devlink holds its session table, and may call any method of the client.
//   No exception leaves a C callback: each catches everything and returns 0.
//
// Locks (lock order: Core::life, then Core::live_m; GIL never held while
// waiting for either)
//   Core::life     shared by every call on the record, exclusive for close:
//                  close waits for the calls running on other threads, and
//                  the record is never freed under one of them
//   Core::search_m the record's face-search result (after life_)
//   Core::live_m   the live-packet queue and the live stream's id
//   Events::m      the event thread's queue
//   Slots::m       which decoder slot a Decoder holds (leaf)
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vesk_client.h"

namespace vesk_py {

namespace py = pybind11;

// Raises the vesk.errors class of code (with the SDK's name and meaning) for
// the operation what.  connected tells a lost link (-1 with the session gone,
// vesk.ConnectionError) from a failed exchange on a live one.
[[noreturn]] void raise_code(int code, const char *what, bool connected = true);
// A closed client, or a misuse the SDK cannot see (vesk.Error, code -1).
[[noreturn]] void raise_state(const char *what);

// One device connection: owns the SDK's client record.
class Core : public std::enable_shared_from_this<Core> {
public:
    Core(const std::string &address, const std::string &user, const std::string &password);
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    void connect();
    void reconnect();
    void close();
    bool connected();
    bool closed();
    py::list dev_text();
    void refresh_device_info();
    py::tuple counters();
    int64_t device_time();
    void set_device_time(int64_t seconds);
    py::dict settings();
    void set_setting(const std::string &name, py::object value);
    py::tuple network();
    void set_network(const std::string &address, const std::string &netmask, const std::string &gateway);
    py::list captures(int kind, uint32_t start, uint32_t end);
    void download(const std::string &device_path, const std::string &local_path, py::object progress);
    void upload(const std::string &device_path, const std::string &local_path, py::object progress);
    void upgrade(const std::string &firmware_path, py::object progress);

    // Live video: start asks the device for the stream and queues its packets;
    // next_packet waits (GIL released) up to timeout_s for one; stop ends it.
    void live_start(int channel, int stream, int queue_packets);
    py::object live_next_packet(double timeout_s);
    void live_stop();
    uint64_t live_dropped();

    void set_on_disconnect(py::object callback);
    py::object on_disconnect() const { return on_disconnect_; }
    // Called on the event thread with the GIL held.
    void fire_disconnect();

private:
    // The record for one call: shared hold on life_, or raises when closed.
    struct Use;
    enum class Transfer { download, upload, upgrade };
    void transfer(Transfer kind, const std::string &device_path, const std::string &local_path, py::object progress);
    static int on_data(int handle, PACKET_HEAD_ST header, void *payload, int size, void *user_data);
    static int on_disconnect_c(int handle, void *user_data);

    std::shared_mutex life_;
    vesk_client_s *record_ = nullptr;  // guarded by life_; null once closed
    std::mutex search_m_;              // after life_: the record's one face-search result

    std::mutex live_m_;
    std::condition_variable live_cv_;
    std::deque<std::vector<uint8_t>> live_queue_;  // guarded by live_m_
    size_t live_capacity_ = 0;                     // guarded by live_m_; 0: no stream
    int32_t live_id_ = 0;                          // guarded by live_m_
    uint64_t live_dropped_ = 0;                    // guarded by live_m_
    bool link_lost_ = false;                       // guarded by live_m_

    // GIL.  The C callbacks get the raw Core as user_data: they can arrive
    // only until the record is freed, which the destructor does (close).
    py::object on_disconnect_;
};

// One of the SDK's two decoder slots, held for the life of the object.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Decodes one Annex B access unit: a (height, width, 4) uint8 BGRA array
    // owning the SDK's copy, or None when the packet completed no picture.
    py::object decode(py::buffer packet);
    void close();
    bool slot() const { return slot_; }

private:
    bool slot_ = false;
    bool held_ = false;
};

// The module's event thread: runs Python callbacks that SDK threads asked for.
void post_disconnect(std::weak_ptr<Core> core);
void stop_events();

}  // namespace vesk_py

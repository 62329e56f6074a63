// What the device core (device.cpp) and its command modules (params.cpp,
// captures.cpp, files.cpp, streams.cpp) share beyond devsim.h: the
// installers the Device's constructor calls, the modules' per-device
// state the Device owns, and the door the relay agent serves its sessions by.  Neither side sees the other's types: the
// core holds the states by forward declaration only, each module defines its own.
#pragma once

#include <memory>

#include "devsim.h"

namespace devsim {

struct ParamStore;    // params.cpp; also holds the answer faults of both stores
struct CaptureStore;  // captures.cpp
struct FileStore;     // files.cpp
struct StreamTable;   // streams.cpp

// One per Device, filled by its constructor and never changed after, so it is
// read without a lock (each state has its own).  The device's handlers hold
// the states too; the last owner ends them after the device's threads have
// been joined.
struct ModuleStates {
    std::shared_ptr<ParamStore> params;
    std::shared_ptr<CaptureStore> captures;
    std::shared_ptr<FileStore> files;
    std::shared_ptr<StreamTable> streams;
};

// The module states of d, for the query and fault functions of devsim.h.
const ModuleStates &module_states(const Device &d);

// Each installs its module's handlers on d and returns the module's state.
std::shared_ptr<ParamStore> install_params(Device &d);      // parameter store: every get/set record
std::shared_ptr<CaptureStore> install_captures(Device &d);  // captured faces, counters, portraits, recordings, snapshot
std::shared_ptr<FileStore> install_files(Device &d);        // file info, downloads, uploads, upgrade, multi-file
std::shared_ptr<StreamTable> install_streams(Device &d);    // live, AI data, playback, talk, transparent data

// Serves a relayed session in the device's own process, as one more
// connection of d: the packets the link delivers are handled on the link's
// reader thread, and everything the device sends goes to the link's channel
// 0, shaped by the same faults as over TCP.  The session ends with the link,
// or as a TCP client's would (drop_connections, a fault, the device's stop),
// and then closes the link.  false, with the link left to the caller, when d
// is not running.
bool serve_link(Device &d, const std::shared_ptr<p2p_service::Link> &link);

}  // namespace devsim

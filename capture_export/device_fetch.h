// The device's file transfer of one picture, for the tool's fallback when
// HTTP fails.  It runs devlink's file-read commands itself (information,
// start, status, stop) instead of the SDK's whole-file download, which polls
// once a second: a small picture then takes milliseconds, not a second, and
// the tool gets a stall limit and a cancel of its own.
//
// Any thread but the GUI thread (it blocks).  Calls on one client handle are
// serialised by devlink's command lock, so the link monitor may check and
// reconnect meanwhile.
#pragma once

#include <QString>
#include <atomic>

struct vesk_client_s;

namespace device_fetch {

// Status poll period of a running transfer.
constexpr int kPollMs = 2;

// Results beyond the device's and devlink's negative codes.
constexpr int kNotLoggedIn = -1;
constexpr int kStalled = -2001;     // no byte moved for stall_ms
constexpr int kCancelled = -2002;   // *cancel was set
constexpr int kIncomplete = -2003;  // the transfer ended without the whole file

// Downloads device_path into local_path.  0 when the transfer reported the
// whole file and the local file has the length the device gave; otherwise one of the codes above or the failing call's
// negative result.  local_path may hold a part of the file on failure: callers write into a side file
// (picture_file::side_file_path).  stall_ms: give up when neither the percent nor the local file's size changed for
// that long. cancel may be null.
int fetch(vesk_client_s *client, const QString &device_path, const QString &local_path, int stall_ms,
          const std::atomic<bool> *cancel);

// A short text for a result of fetch.
QString describe(int rc);

}  // namespace device_fetch

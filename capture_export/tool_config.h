// Configuration values of the tool: build defaults, each overridable by the
// environment variable named beside it.  Read at each use, so a test (or an
// operator's wrapper script) can change them while the program runs.
#pragma once

#include <QString>

namespace tool_config {

// The user-interface language: off English (":/Test_en.qm", English calendar,
// type directories named after the type box's text), on Chinese
// (":/Test_zh.qm", Chinese calendar, fixed type directory names).  Build
// setting CAPTURE_EXPORT_LANGUAGE: "en" or "zh" fix it, "system" (the
// default) follows the system locale at run time (Chinese for a zh locale,
// else English).  CAPTURE_EXPORT_USE_CHINESE=ON is the same as "zh".
bool use_chinese();

// The password the login window offers before one is saved.  Build setting
// CAPTURE_EXPORT_DEFAULT_PASSWORD ("admin"); the environment variable of the
// same name overrides it.  Never logged.
QString default_password();

// The device's address the login window offers before one is saved.
inline QString default_address() { return QStringLiteral("192.168.1.19"); }
inline QString default_username() { return QStringLiteral("admin"); }

// The storage directory the main window starts with: "D:/AlarmPic" where that
// is an absolute path of this platform, else the user's pictures folder +
// "/AlarmPic" (a relative path would put pictures wherever the program was
// started from).
QString default_storage_dir();
// Whether dir is usable as a storage directory: not empty and absolute.
bool usable_storage_dir(const QString &dir);

// TCP port of the device's picture web server; 80 is left out of the
// addresses.  CAPTURE_EXPORT_HTTP_PORT (80).
int http_port();
// Pictures fetched at the same time over HTTP.  CAPTURE_EXPORT_IN_FLIGHT
// (4, from 1 to 16).
int pictures_in_flight();
// Largest HTTP picture body accepted, in bytes.  CAPTURE_EXPORT_MAX_BODY_MB
// (32 MiB).
qint64 max_body_bytes();
// A device file transfer that moves no byte for this long is given up, in
// milliseconds.  CAPTURE_EXPORT_STALL_S (30 s).
int device_stall_ms();
// One folder per device: storage / device address / type / day.
// CAPTURE_EXPORT_FOLDER_PER_DEVICE=1 (off: storage / type / day).
bool folder_per_device();

// Where param.json and testlog.log go: the executable's directory while it
// is writable (so existing set-ups keep working), else the per-user
// configuration folder (param.json) and data folder (testlog.log).
QString settings_dir();
QString log_dir();

}  // namespace tool_config

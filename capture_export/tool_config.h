// Configuration values of the tool: build defaults, each overridable by the
// environment variable of the same name.
#pragma once

#include <QString>

namespace tool_config {

// The user-interface language: off English (":/Test_en.qm", English calendar,
// type directories named after the type box's text), on Chinese
// (":/Test_zh.qm", Chinese calendar, fixed type directory names).  Build
// setting CAPTURE_EXPORT_USE_CHINESE (off).
bool use_chinese();

// The password the login window offers before one is saved.  Build setting
// CAPTURE_EXPORT_DEFAULT_PASSWORD ("admin"); the environment variable of the
// same name overrides it.  Never logged.
QString default_password();

// The device's address the login window offers before one is saved.
inline QString default_address() { return QStringLiteral("192.168.1.19"); }
inline QString default_username() { return QStringLiteral("admin"); }

}  // namespace tool_config

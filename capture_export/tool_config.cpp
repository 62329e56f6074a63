#include "tool_config.h"

#include <QByteArray>

namespace tool_config {

bool use_chinese() { return CAPTURE_EXPORT_USE_CHINESE_BUILD != 0; }

QString default_password() {
    if (qEnvironmentVariableIsSet("CAPTURE_EXPORT_DEFAULT_PASSWORD"))
        return qEnvironmentVariable("CAPTURE_EXPORT_DEFAULT_PASSWORD");
    return QStringLiteral(CAPTURE_EXPORT_DEFAULT_PASSWORD_BUILD);
}

}  // namespace tool_config

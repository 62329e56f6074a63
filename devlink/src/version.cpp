#include "devlink.h"

// VESK_VERSION is the project's one version number (top-level project()).
extern "C" DEVLINK_API const char *devlink_version(void) { return VESK_VERSION; }

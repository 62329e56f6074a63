#include "vesk_client.h"

// VESK_VERSION is the project's one version number (top-level project()).
extern "C" VESK_API const char *vesk_client_version(void) { return VESK_VERSION; }

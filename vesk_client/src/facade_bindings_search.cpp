// VESKTempSDK bindings of the device search: each forwards to the flat
// function of the same name.  Neither needs a client record.
#include "vesk_client.h"

int VESKTempSDK::vesk_client_search_device(vesk_search_t *search) { return vesk_client_capi_search_device(search); }

int VESKTempSDK::vesk_client_search_release(vesk_search_t *search) { return vesk_client_capi_search_release(search); }

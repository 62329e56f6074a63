// Built against an installed SDK through find_package(vesk_client): logs in
// with the SDK's class interface, prints the device information.
#include <cstdio>
#include <memory>
#include <vesk_client.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: consumer_cpp ADDRESS USER PASSWORD\n");
        return 64;
    }
    // Declared before c and so destroyed after it: c's deleter calls through sdk, and sdk's
    // destructor stops the library, also on the early return below.
    VESKTempSDK sdk;
    if (sdk.VESKTempSDKInit() != 0) return 1;
    // Runs when main returns, even after a refused login, whose session is still open; close ends
    // it before the record goes.
    auto free_client = [&sdk](vesk_client_s *c) {
        sdk.vesk_client_close(c);
        sdk.vesk_client_free(c);
    };
    std::unique_ptr<vesk_client_s, decltype(free_client)> c(sdk.vesk_client_alloc(), free_client);
    std::snprintf(c->address, sizeof c->address, "%s", argv[1]);
    std::snprintf(c->username, sizeof c->username, "%s", argv[2]);
    std::snprintf(c->password, sizeof c->password, "%s", argv[3]);
    const int rc = sdk.vesk_client_connect(c.get());
    std::printf("vesk_client %s, devlink %s: login %d (%s)\n", vesk_client_version(), devlink_version(), rc,
                vesk_neterror(rc));
    for (int i = 0; rc == 0 && i < VESK_DEV_TEXT_COUNT; ++i) std::printf("  device text %d: %s\n", i, c->dev_text[i]);
    // The status is fixed before c and then sdk are destroyed.
    return rc == 0 ? 0 : 1;
}

/* Built against an installed SDK through pkg-config: logs in, prints the device information. */
#include <stdio.h>
#include <vesk_client.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: consumer_c ADDRESS USER PASSWORD\n");
        return 64;
    }
    if (vesk_client_init() != 0) return 1;
    vesk_client_s *c = vesk_client_capi_alloc();
    snprintf(c->address, sizeof c->address, "%s", argv[1]);
    snprintf(c->username, sizeof c->username, "%s", argv[2]);
    /* Up to 26 characters fit this field, but a login takes at most 23: a 25-character password is
       copied whole and connect then returns -5. */
    snprintf(c->password, sizeof c->password, "%s", argv[3]);
    const int rc = vesk_client_capi_connect(c);
    printf("vesk_client %s, devlink %s: login %d (%s)\n", vesk_client_version(), devlink_version(), rc,
           vesk_neterror(rc));
    for (int i = 0; rc == 0 && i < VESK_DEV_TEXT_COUNT; ++i) printf("  device text %d: %s\n", i, c->dev_text[i]);
    /* A refused login leaves its session open, so close runs whatever rc is; the record is freed
       after that, and the library stops last. */
    vesk_client_capi_close(c);
    vesk_client_capi_free(c);
    vesk_client_uninit();
    return rc == 0 ? 0 : 1;
}

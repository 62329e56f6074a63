/*
 * demo_login: connects to a device, logs in, prints the verdict, disconnects.
 * Plain C against devlink only.
 *
 *   demo_login [--address A] [--user U] [--password W | --password-file F] [--verbose]
 *
 * The password may also come from VESK_PASSWORD: on the command line every
 * local user can read it.
 *
 * Exit status: 0 logged in, 2 refused by the device, 1 no session (the device
 * cannot be reached or the session ended), 64 bad command line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "devlink.h"

static void usage(FILE *out) {
    fprintf(out,
            "usage: demo_login [--address A] [--user U] [--password W | --password-file F] [--verbose]\n"
            "Connects to the device at A (default 127.0.0.1, port %d), logs in as U\n"
            "(default admin) with password W (default VESK_PASSWORD, else admin; or the\n"
            "first line of file F), prints the result and disconnects.  --verbose shows\n"
            "devlink's own log lines on standard error.\n"
            "Exit status: 0 logged in, 2 refused by the device, 1 no session, 64 bad usage.\n",
            DEVLINK_DEVICE_PORT);
}

/* Installed when --verbose is absent, so that devlink's lines do not break up the program's own
   output. */
static void drop_line(const char *line, void *user) {
    (void)line;
    (void)user;
}

static void to_stderr(const char *line, void *user) {
    (void)user;
    /* fputs adds no line end, so the line appears just as devlink passed it. */
    fputs(line, stderr);
}

/* Must agree with the exit status computed in main: any result of 0 or more counts as accepted,
   DEVLINK_ERR_FAILED means the session ended, and other negative results are refusals, named or
   not. */
static const char *verdict(int ret) {
    switch (ret) {
        case DEVLINK_OK:
            return "accepted";
        case DEVLINK_ERR_FAILED:
            return "no answer: the session ended";
        case DEVLINK_ERR_USER_LIMIT:
            return "refused: the device's user limit is reached";
        case DEVLINK_ERR_LOGIN:
            return "refused: wrong user name or password";
        default:
            return ret < 0 ? "refused by the device" : "accepted";
    }
}

/* Copies s into a fixed field, NUL-terminated; 0 when it does not fit. */
static int put_field(char *dst, size_t size, const char *s) {
    /* The comparison is >= because the terminating NUL needs a byte too: a field of 8 takes at
       most 7 characters. It also makes the strcpy below fit. */
    if (strlen(s) >= size) return 0;
    strcpy(dst, s);
    return 1;
}

/* The first line of path, without its line end, into buf; 0 when unreadable. */
static int read_first_line(const char *path, char *buf, size_t size) {
    FILE *f = fopen(path, "r");
    if (!f) return 0;
    /* fgets returns NULL for an empty file as well, so that counts as unreadable. The result is
       kept in ok so the file is closed on either path. */
    const int ok = fgets(buf, (int)size, f) != NULL;
    fclose(f);
    if (!ok) return 0;
    /* strcspn gives the index of the first CR or LF, or of the terminator if there is none. So
       "pw\r\n" becomes "pw", and a last line without a line end stays whole. */
    buf[strcspn(buf, "\r\n")] = '\0';
    return 1;
}

int main(int argc, char **argv) {
    const char *address = "127.0.0.1", *user = "admin", *password = "admin";
    /* Declared outside the loop because password may point into it until it is copied into the
       request. */
    char password_buf[64];
    int verbose = 0;
    const char *env_password = getenv("VESK_PASSWORD");
    /* An empty variable counts as unset and leaves the default. Options are read afterwards and so
       override the environment; among several password options the last one wins. */
    if (env_password && *env_password) password = env_password;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            usage(stdout);
            return 0;
        }
        /* Handled before the check for a value, since this option takes none and may stand last. */
        if (!strcmp(a, "--verbose")) {
            verbose = 1;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "demo_login: %s needs a value\n", a);
            usage(stderr);
            return 64;
        }
        /* Steps over the value, so the loop continues at the next option. */
        const char *v = argv[++i];
        if (!strcmp(a, "--address"))
            address = v;
        else if (!strcmp(a, "--user"))
            user = v;
        else if (!strcmp(a, "--password"))
            password = v;
        else if (!strcmp(a, "--password-file")) {
            if (!read_first_line(v, password_buf, sizeof password_buf)) {
                fprintf(stderr, "demo_login: cannot read the password file %s\n", v);
                return 64;
            }
            password = password_buf;
        } else {
            fprintf(stderr, "demo_login: unknown option %s\n", a);
            usage(stderr);
            return 64;
        }
    }

    LOGIN_REQ_ST req;
    memset(&req, 0, sizeof req);
    /* Checked before devlink starts, so an early return here has nothing to undo. */
    if (!put_field(req.username, sizeof req.username, user) ||
        !put_field(req.password, sizeof req.password, password)) {
        fprintf(stderr, "demo_login: user name and password are at most %zu characters\n", sizeof req.username - 1);
        return 64;
    }

    /* Set before the client starts, so that lines logged during initialisation already go to the
       chosen function. */
    devlink_set_log_callback(verbose ? to_stderr : drop_line, NULL);
    p2p_init_param param;
    memset(&param, 0, sizeof param);
    param.type = DS_P2P_SELF;
    const int init = ai_p2p_client_init(&param);
    if (init != 0) {
        fprintf(stderr,
                "demo_login: devlink did not start (%d); is DEVLINK_LOGIN_KEY_PREFIX 10 printable characters?\n", init);
        return 1;
    }

    /* Stays 1 unless a login gives a verdict, which covers the failed connection. */
    int status = 1;
    printf("connecting to %s:%d ... ", address, DEVLINK_DEVICE_PORT);
    /* The text has no line end yet, so without the flush it could stay buffered while the
       connection is attempted. */
    fflush(stdout);
    const int handle = ai_p2p_client_connect(address, NULL, NULL, NULL);
    /* Only negative values mean failure; 0 is accepted as a handle. */
    if (handle < 0) {
        printf("failed (no device answers there)\n");
    } else {
        printf("connected, handle %d\n", handle);
        const int ret = client_auth_login_req(handle, req);
        printf("login as \"%s\": %s (ret_code %d)\n", user, verdict(ret), ret);
        /* 0 or more gives 0, an ended session gives 1, and any other negative result gives 2, so a
           script can tell a refusal from a lost session. */
        status = ret >= 0 ? 0 : ret == DEVLINK_ERR_FAILED ? 1 : 2;
        ai_p2p_client_close(handle);
        printf("disconnected\n");
    }
    /* Reached with or without a connection; an open handle has been closed by then. */
    ai_p2p_client_deinit();
    return status;
}

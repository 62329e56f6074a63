/*
 * devlink.h - the device packet protocol library.
 *
 * devlink speaks the camera's packet protocol: 16-byte packet headers, one
 * synchronous request/answer exchange per command, heartbeats, file blocks and
 * stream packets, over a direct TCP connection to port 51168.  Every function
 * below is a plain C function; none of them throws, all report failure as an
 * integer (0 or a non-negative value on success, -1 for a local failure, or the
 * device's own negative ret_code passed through unchanged).
 *
 * Ownership
 * ---------
 *   What                              Allocated by     Freed by
 *   session (handle)                  ai_p2p_client_connect   ai_p2p_client_close
 *   list arrays in *_RESULT_ST        devlink          the matching client_release_* function
 *   picture copies (snapshot, pick)   devlink          the matching release function
 *   payload given to a callback       devlink          devlink, as soon as the callback returns
 *   every record passed by pointer    the caller       the caller
 *
 * Threads
 * -------
 *   Any thread may call any function.  Commands on one handle are serialised:
 *   a second caller waits until the first has read its answer.  There is no
 *   command time-out: a call returns when the answer arrives or the session
 *   ends.  Callbacks run on devlink's threads: the data callback on the
 *   connection's receive thread, the disconnect callback on the thread that
 *   closes the session.  A callback must not call ai_p2p_client_close or
 *   ai_p2p_client_deinit.
 *
 * Logging
 * -------
 *   Diagnostic lines go to standard output by default.  devlink_set_log_callback
 *   redirects them; the environment variable DEVLINK_LOG=off silences them and
 *   DEVLINK_LOG=stderr sends them to standard error.
 *
 * Settings
 * --------
 *   DEVLINK_LOGIN_KEY_PREFIX (environment, read by ai_p2p_client_init) overrides
 *   the build's login-key prefix; it must be exactly 10 printable ASCII
 *   characters and must equal the device's.
 */
#ifndef DEVLINK_H
#define DEVLINK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define DEVLINK_API __attribute__((visibility("default")))
#else
#define DEVLINK_API
#endif

#ifdef __cplusplus
#define DEVLINK_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define DEVLINK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* ======================================================================== */
/* Packet format                                                            */
/* ======================================================================== */

#define PACKET_FLAG 0x8866            /* magic of every packet header */
#define PACKET_MAX_SIZE 6000000       /* largest payload a receiver accepts */
#define PACKET_MAX_RESP_SIZE 5000000  /* largest answer payload stored */

#define PACKET_TYPE_STREAM 1      /* device: live video, AI data; client: talk audio */
#define PACKET_TYPE_COMMAND 2     /* requests (N) and answers (N+1) */
#define PACKET_TYPE_FILE 3        /* file blocks: command 2 single, 3 multi-file */
#define PACKET_TYPE_ALIVE 4       /* heartbeat, header only */
#define PACKET_TYPE_TRANSPARENT 5 /* opaque pass-through data, command 1 */

/* The 16-byte little-endian header in front of every packet. */
typedef struct PACKET_HEAD_ST {
    uint16_t flag;     /* always 0x8866 */
    uint16_t type;     /* PACKET_TYPE_* */
    uint32_t command;  /* request/answer number, or the sub-kind of other types */
    uint32_t size;     /* payload bytes that follow the header */
    uint32_t reserved; /* 0xFFFFFFFF on every packet devlink sends; passed through on receipt */
} PACKET_HEAD_ST;
DEVLINK_STATIC_ASSERT(sizeof(PACKET_HEAD_ST) == 16, "PACKET_HEAD_ST is 16 bytes");

/* ======================================================================== */
/* Sessions                                                                 */
/* ======================================================================== */

/* Transport types of p2p_init_param.type. */
#define DS_P2P_SHANGYUN 0 /* relayed peer-to-peer by device ID (plus direct TCP) */
#define DS_P2P_LMJ 1      /* recognised and refused */
#define DS_P2P_SELF 2     /* direct TCP only; what the SDK uses */

#define DEVLINK_DEVICE_PORT 51168 /* the device's TCP packet server */
#define DEVLINK_MAX_SESSIONS 48   /* slots 0..23 the start-up transport, 24..47 direct TCP */

/* Start-up record for ai_p2p_client_init. */
typedef struct p2p_init_param {
    int32_t type;              /* DS_P2P_SHANGYUN, DS_P2P_LMJ or DS_P2P_SELF */
    char reserved[128];        /* not read; leave zero */
    char p2p_init_string[512]; /* NUL-terminated service string for the relayed transport */
} p2p_init_param;
DEVLINK_STATIC_ASSERT(sizeof(p2p_init_param) == 644, "p2p_init_param layout");

/*
 * Data callback: receives stream, file (other than transfer blocks) and
 * transparent packets of one session, on the receive thread.  head is the whole
 * header by value; data is valid only during the call.  A negative result ends
 * the session, except for transparent data where it is ignored.
 */
typedef int (*devlink_data_cb)(int handle, PACKET_HEAD_ST head, void *data, int len, void *user_data);
/* Disconnect callback: the session has ended.  Result ignored. */
typedef int (*devlink_disconnect_cb)(int handle, void *user_data);

/*
 * Starts the library and its transport.
 *   0      started
 *   -1     already started, transport refused (DS_P2P_LMJ, unknown type, relayed
 *          transport unavailable), null argument, or an invalid login-key prefix
 *   -1005  socket layer could not be started
 *   -12    session tables could not be allocated
 * May be called again after ai_p2p_client_deinit.
 */
DEVLINK_API int ai_p2p_client_init(const p2p_init_param *param);

/* Stops every session and the library.  Always 0.  Do not call from a callback. */
DEVLINK_API int ai_p2p_client_deinit(void);

/*
 * Opens a session.  A dotted IPv4 address connects directly to port 51168 (up
 * to 15 s); anything else is taken as a device ID for the relayed transport.
 * The callbacks and user_data are installed before the first packet can reach
 * them.  Returns the handle (2001000..2099999 for direct TCP) or -1 (no target,
 * not initialised, connect failed, all 24 direct slots in use).
 */
DEVLINK_API int ai_p2p_client_connect(const char *target, devlink_data_cb data_cb,
                                      devlink_disconnect_cb disconnect_cb, void *user_data);

/*
 * Closes a session.  The disconnect callback runs once before this returns.
 * Commands waiting on the handle return -1.  0, or -1 for an unknown handle or
 * an uninitialised library.
 */
DEVLINK_API int ai_p2p_client_close(int handle);

/* Redirects devlink's log lines (each one complete, with its newline).  NULL restores the default. */
typedef void (*devlink_log_cb)(const char *line, void *user_data);
DEVLINK_API void devlink_set_log_callback(devlink_log_cb cb, void *user_data);

/* ======================================================================== */
/* Login                                                                    */
/* ======================================================================== */

/* Login request, command 1.  The password is sent AES-128 encrypted. */
typedef struct LOGIN_REQ_ST {
    char username[24]; /* NUL-terminated, sent as given */
    char password[24]; /* clear text in; bytes 0..15 ciphertext, 16..23 zero on the wire */
    char key[8];       /* anything in; the five key letters and a NUL on the wire, bytes 6..7 as given */
    uint8_t reserved[4]; /* sent as given */
} LOGIN_REQ_ST;
DEVLINK_STATIC_ASSERT(sizeof(LOGIN_REQ_ST) == 60, "LOGIN_REQ_ST is 60 bytes");

/*
 * Logs a freshly connected session in.  Returns the device's ret_code (0 ok,
 * -2 user limit reached, -3 wrong user name or password, other negative codes
 * passed through), or -1 for an unknown handle or a session that ended.
 */
DEVLINK_API int client_auth_login_req(int handle, LOGIN_REQ_ST req);

/* ======================================================================== */
/* Platform wrappers and time conversion                                    */
/* ======================================================================== */

/* A mutex, event or thread handle as the wrappers keep it. */
typedef void *DEVLINK_HANDLE;

typedef struct ls_timeval {
    int32_t tv_sec;  /* seconds since 1970-01-01 UTC */
    int32_t tv_usec; /* milliseconds of the current second times 1000 */
} ls_timeval;

typedef struct CustomTime {
    int32_t year;   /* full year, e.g. 2020 */
    uint8_t month;  /* 1..12 */
    uint8_t day;    /* 1..31 */
    uint8_t hour;   /* 0..23 */
    uint8_t minute; /* 0..59 */
    uint8_t second; /* 0..59 */
    uint8_t weekday; /* 0 = Sunday; filled by Time_tToCustomTime, ignored by CustomTimeTotime_t */
} CustomTime;

DEVLINK_API DEVLINK_HANDLE createMutex(DEVLINK_HANDLE *h);         /* unowned mutex; stored and returned */
DEVLINK_API int releaseMutex(DEVLINK_HANDLE *h);                   /* 0, or -1 for no handle */
DEVLINK_API int enterCS(DEVLINK_HANDLE *h);                        /* waits without limit; 0 or -1 */
DEVLINK_API int enterTryCS(DEVLINK_HANDLE *h, int ms);             /* 0 obtained, -1 time-out or failure */
DEVLINK_API int leaveCS(DEVLINK_HANDLE *h);                        /* 0 or -1 */
DEVLINK_API DEVLINK_HANDLE createCondx(DEVLINK_HANDLE *h);         /* auto-reset event, not signalled */
DEVLINK_API int releaseCondx(DEVLINK_HANDLE *h);                   /* closes the event */
DEVLINK_API int setCondx(DEVLINK_HANDLE *h);                       /* signals the event: one waiter wakes */
DEVLINK_API int waitCondx(DEVLINK_HANDLE *h, int ms);              /* 0 signalled, -1 time-out; ms < 0 waits without limit */
DEVLINK_API int pthreadJoinx(DEVLINK_HANDLE h);                    /* waits for the thread, frees its handle */
DEVLINK_API int pthread_create_ex(DEVLINK_HANDLE *h, void *attr, void *(*start)(void *), void *arg); /* 0 or -1 */
DEVLINK_API int ls_gettimeofday(ls_timeval *tv);                   /* 0 */
DEVLINK_API void ls_usleep(int usec);                              /* usec/1000 ms, at least 1 ms */
DEVLINK_API int select_ex(int n, void *readfds, void *writefds, void *errorfds, void *timeout);
DEVLINK_API int connect_ex(int sock, const void *addr, int addrlen); /* 15 s limit; 1 ok, -1 failure */
DEVLINK_API int platform_socket_set_buf(int sock, int rcvbuf, int sndbuf); /* failures printed to stderr; 0 */
DEVLINK_API int platform_socket_nonblock(int sock, int nonblock);  /* the fcntl result */
DEVLINK_API int platform_socket_timeout(int sock, int seconds);    /* receive and send time-outs; 0 */
DEVLINK_API int platform_socket_keepalive(int sock);               /* does nothing; 0 */
/* Waits for *status to become want while it holds 1, in 50 ms steps, up to timeout_us.  0 or -1. */
DEVLINK_API int wait_answer_sleep(volatile int *status, int timeout_us, int want);
DEVLINK_API void Time_tToCustomTime(int32_t t, CustomTime *out);   /* UTC calendar time */
DEVLINK_API int64_t CustomTimeTotime_t(CustomTime t);              /* fields read as local time; -1 if unrepresentable */

/* ======================================================================== */
/* Command set                                                              */
/* ======================================================================== */
/* @@commands@@ */

/* ======================================================================== */
/* File transfer                                                            */
/* ======================================================================== */
/* @@file-transfer@@ */

/* ======================================================================== */
/* Streams                                                                  */
/* ======================================================================== */
/* @@streams@@ */
/*
 * Stream packets (type 1, PACKET_TYPE_STREAM) carry continuous data once a
 * stream has been started (client_live_req, client_ai_start_send_data_req,
 * client_playback_req).  devlink does not look into them: each one reaches the
 * data callback whole, header by value.  The header's command is the stream
 * kind, its reserved word the stream handle the start returned (so a client
 * with two streams open can tell them apart):
 *
 *   command  direction        payload
 *   1        device->client   live video: one complete H.264 access unit in
 *                             Annex B form (start codes 00 00 01 / 00 00 00 01),
 *                             SPS and PPS in front of every IDR picture, no
 *                             B-frames, so each packet yields one picture
 *   2        device->client   AI analysis data: one AI_DATA_RECORD_ST
 *   3        device->client   playback video, laid out as kind 1
 *   4        client->device   talk audio: TALK_AUDIO_HEAD_ST then the audio bytes
 *
 * Transparent packets (type 5, PACKET_TYPE_TRANSPARENT, command 1) carry the
 * caller's bytes unchanged in both directions, at most TRANSPARENT_MAX_SIZE.
 */
#define STREAM_KIND_LIVE_VIDEO 1     /* H.264 Annex B, one access unit per packet */
#define STREAM_KIND_AI_DATA 2        /* one AI_DATA_RECORD_ST per packet */
#define STREAM_KIND_PLAYBACK_VIDEO 3 /* as STREAM_KIND_LIVE_VIDEO */
#define STREAM_KIND_TALK_AUDIO 4     /* client to device */
#define TRANSPARENT_KIND_DATA 1      /* command of every transparent packet */
#define TRANSPARENT_MAX_SIZE 262144  /* largest transparent payload, bytes */
#define TALK_AUDIO_MAGIC 0xAABBCCDDu /* first word of every talk audio payload */

/* Head of a talk audio payload; the audio bytes follow it in the same packet. */
typedef struct TALK_AUDIO_HEAD_ST {
    uint32_t magic;  /* TALK_AUDIO_MAGIC */
    uint32_t length; /* audio bytes that follow the head */
} TALK_AUDIO_HEAD_ST;
DEVLINK_STATIC_ASSERT(sizeof(TALK_AUDIO_HEAD_ST) == 8, "TALK_AUDIO_HEAD_ST is 8 bytes");
DEVLINK_STATIC_ASSERT(offsetof(TALK_AUDIO_HEAD_ST, length) == 4, "TALK_AUDIO_HEAD_ST.length at 4");

/*
 * One AI analysis result as the stand-in device sends it (stream kind 2).  The
 * real device defines its own records; devlink passes whatever arrives.
 */
typedef struct AI_DATA_RECORD_ST {
    uint32_t sequence;     /* 0, 1, 2, ... per stream */
    uint32_t timestamp_ms; /* milliseconds since the stream started */
    int32_t channel;       /* channel word of the start request */
    int32_t kind;          /* kind word of the start request */
    int32_t faces;         /* faces in view */
    int32_t temperature;   /* highest body temperature, hundredths of a degree Celsius */
    int32_t mask;          /* 1 when every face in view wears a mask */
    int32_t reserved;      /* 0 */
} AI_DATA_RECORD_ST;
DEVLINK_STATIC_ASSERT(sizeof(AI_DATA_RECORD_ST) == 32, "AI_DATA_RECORD_ST is 32 bytes");
DEVLINK_STATIC_ASSERT(offsetof(AI_DATA_RECORD_ST, temperature) == 20, "AI_DATA_RECORD_ST.temperature at 20");

/*
 * Sends talk audio: one stream packet of kind 4 whose payload is the 8-byte
 * TALK_AUDIO_HEAD_ST (magic, len) followed by len bytes from data.  len 0
 * sends the head alone (data may then be null).  No answer is awaited and the
 * command lock is not taken, so any thread may call it, also while a command
 * of the same handle waits for its answer.
 *   0   sent
 *   -1  unknown handle, len negative or too large, data null with len > 0, or the send failed
 */
DEVLINK_API int client_senddata_talk_proc(int handle, int len, const void *data);

/*
 * Sends size bytes of transparent data: one packet of type 5, command 1.  No
 * answer is awaited and the command lock is not taken.
 *   0    sent (size 0 sends an empty packet)
 *   -17  size above TRANSPARENT_MAX_SIZE (262144); nothing is sent
 *   -1   unknown handle, size negative, data null with size > 0, or the send failed
 */
DEVLINK_API int client_send_transparent_data(int handle, const void *data, int size);

#ifdef __cplusplus
}
#endif

#endif /* DEVLINK_H */

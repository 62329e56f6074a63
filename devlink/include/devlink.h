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

/*
 * Single-file downloads and uploads and multi-file downloads.  File bytes do
 * not travel in command answers: the device sends them as file-block packets
 * (PACKET_TYPE_FILE, command 2 for a single file, 3 for a multi-file read),
 * which devlink's receive thread writes straight into the local file; uploads
 * are sent by an upload thread of devlink, one per running upload.  The caller
 * starts a transfer, polls its progress and stops it:
 *
 *   download   client_start_file_read_req -> file handle; poll
 *              client_get_file_read_status until percent 100 or status
 *              FILE_TRANSFER_FAILED; client_stop_file_read_req(file handle)
 *              (this closes the local file).
 *   upload     client_start_file_write_req; poll client_get_file_write_status
 *              until status FILE_TRANSFER_FINISHED or FILE_TRANSFER_FAILED;
 *              client_stop_file_write_req.  Every upload, finished or not,
 *              must be stopped before the next one can start.
 *   multi-file client_start_mult_files_read_req -> file handle; poll
 *              client_get_mult_files_read_status; client_stop_mult_files_read_req.
 *
 * Status words: FILE_TRANSFER_IDLE 0, _RUNNING 1, _FINISHED 2, _FAILED 5
 * (failed or stopped; also a local file error, a device block for a file that
 * is not open, and a session that ended in the middle).  Percent 0..100.
 * Status and percent are plain words written by devlink's threads and read
 * without a lock: a poller may see the status of one block and the percent
 * of the next.
 *
 * Threads: any thread may call these functions.  Starts and stops of
 * single-file transfers are serialised library-wide (the file lock); status
 * reads take no lock.  Session close stops the session's upload, closes its
 * download files and ends its multi-file read; unfinished transfers end with
 * status FILE_TRANSFER_FAILED.
 *
 * Transfer starts, stops and file blocks travel on session channel 2.
 */

#define FILE_BLOCK_SIZE 65536        /* data bytes in every file block but the last */
#define MAX_CLIENT_SESSION_NUM 10    /* download (and multi-file) slots per session: file handles 0..9 */

#define FILE_TRANSFER_IDLE 0     /* nothing started on the slot, or stopped */
#define FILE_TRANSFER_RUNNING 1  /* blocks are moving */
#define FILE_TRANSFER_FINISHED 2 /* the last block is written (download) or sent (upload) */
#define FILE_TRANSFER_FAILED 5   /* failed or stopped before the end */

/* Request of a single-file download (command 21) or upload (command 25). */
typedef struct FILE_TRANSFER_REQ_ST {
    char local_path[256]; /* NUL-terminated local file: written by a download, read by an upload */
    char dev_path[256];   /* NUL-terminated path in the device's file store */
    int32_t offset;       /* byte position to start at; devlink moves it back one block (see below) */
} FILE_TRANSFER_REQ_ST;
DEVLINK_STATIC_ASSERT(sizeof(FILE_TRANSFER_REQ_ST) == 516, "FILE_TRANSFER_REQ_ST is 516 bytes");
DEVLINK_STATIC_ASSERT(offsetof(FILE_TRANSFER_REQ_ST, dev_path) == 256, "FILE_TRANSFER_REQ_ST.dev_path");
DEVLINK_STATIC_ASSERT(offsetof(FILE_TRANSFER_REQ_ST, offset) == 512, "FILE_TRANSFER_REQ_ST.offset");

/* Head of a single-file block (file packet command 2), followed by data_len bytes. */
typedef struct FILE_BLOCK_HEAD_ST {
    int32_t file_handle; /* download: the file handle the device answered; upload: 0 (the upload slot) */
    int32_t block_count; /* blocks in the whole transfer */
    int32_t block_no;    /* 0 for the first block, counting up */
    int32_t data_len;    /* data bytes after this head, at most FILE_BLOCK_SIZE */
    int32_t last;        /* 1 on the final block, else 0 */
} FILE_BLOCK_HEAD_ST;
DEVLINK_STATIC_ASSERT(sizeof(FILE_BLOCK_HEAD_ST) == 20, "FILE_BLOCK_HEAD_ST is 20 bytes");
DEVLINK_STATIC_ASSERT(offsetof(FILE_BLOCK_HEAD_ST, data_len) == 12, "FILE_BLOCK_HEAD_ST.data_len");
DEVLINK_STATIC_ASSERT(offsetof(FILE_BLOCK_HEAD_ST, last) == 16, "FILE_BLOCK_HEAD_ST.last");

/* Request of a multi-file download (command 300), followed on the wire by file_count entries. */
typedef struct MULT_FILES_REQ_ST {
    int32_t file_count; /* entries in the list, 1 or more */
    int32_t request_id; /* devlink's id of this request; the device repeats it in every block */
    int32_t list_addr;  /* address slot, carries nothing for the device (0) */
} MULT_FILES_REQ_ST;
DEVLINK_STATIC_ASSERT(sizeof(MULT_FILES_REQ_ST) == 12, "MULT_FILES_REQ_ST is 12 bytes");

/* One file of a multi-file download. */
typedef struct MULT_FILE_ENTRY_ST {
    int32_t dev_word;      /* for the device; sent as given */
    char local_path[256];  /* NUL-terminated local file the received file is written to (created or emptied) */
    char dev_data[256];    /* for the device (its file path); sent as given */
} MULT_FILE_ENTRY_ST;
DEVLINK_STATIC_ASSERT(sizeof(MULT_FILE_ENTRY_ST) == 516, "MULT_FILE_ENTRY_ST is 516 bytes");
DEVLINK_STATIC_ASSERT(offsetof(MULT_FILE_ENTRY_ST, local_path) == 4, "MULT_FILE_ENTRY_ST.local_path");
DEVLINK_STATIC_ASSERT(offsetof(MULT_FILE_ENTRY_ST, dev_data) == 260, "MULT_FILE_ENTRY_ST.dev_data");

/* Head of a multi-file block (file packet command 3), followed by data_len bytes. */
typedef struct MULT_FILE_BLOCK_HEAD_ST {
    int32_t file_handle; /* the file handle the device answered the start with */
    int32_t block_count; /* device's; not read */
    int32_t block_no;    /* 0 starts a file, counting up */
    int32_t data_len;    /* data bytes after this head, 1..FILE_BLOCK_SIZE */
    int32_t last;        /* 1 on the file's final block, else 0 */
    int32_t file_no;     /* index of the file in the requested list, 0-based */
    int32_t request_id;  /* the request_id of the start it answers */
} MULT_FILE_BLOCK_HEAD_ST;
DEVLINK_STATIC_ASSERT(sizeof(MULT_FILE_BLOCK_HEAD_ST) == 28, "MULT_FILE_BLOCK_HEAD_ST is 28 bytes");
DEVLINK_STATIC_ASSERT(offsetof(MULT_FILE_BLOCK_HEAD_ST, file_no) == 20, "MULT_FILE_BLOCK_HEAD_ST.file_no");
DEVLINK_STATIC_ASSERT(offsetof(MULT_FILE_BLOCK_HEAD_ST, request_id) == 24, "MULT_FILE_BLOCK_HEAD_ST.request_id");

/*
 * Starts downloading req.dev_path into req.local_path (command 21).
 * The offset is moved back by one block (below 65536 it becomes 0, else
 * offset - 65536) and that offset is sent; at 0 the local file is created or
 * emptied ("wb"), otherwise it is opened "r+b" so its head stays and the
 * device's bytes are written from the adjusted offset on.
 * Returns the file handle 0..9 for the status and stop calls;
 *   -7  the local file cannot be opened (nothing sent)
 *   -1  unknown handle, failed exchange, the device answered a file handle outside 0..9
 *   other negative: the device's ret_code (e.g. -8 no such file, -9 transfer limit)
 * On every failure the local file is closed again.
 */
DEVLINK_API int client_start_file_read_req(int handle, FILE_TRANSFER_REQ_ST req);

/*
 * Progress of download file_handle: *status (FILE_TRANSFER_*) and *percent.
 * 0, or -1 for a null pointer, a file handle outside 0..9 or a session that
 * has ended.  Sends nothing, takes no lock.
 */
DEVLINK_API int client_get_file_read_status(int handle, int file_handle, int *status, int *percent);

/*
 * Ends download file_handle (command 23): closes the local file (even when
 * the exchange fails), status and percent back to 0, then tells the device.
 * Returns the device's ret_code, or -1 (unknown handle, failed exchange).
 */
DEVLINK_API int client_stop_file_read_req(int handle, int file_handle);

/*
 * Starts uploading req.local_path to req.dev_path (command 25).  The offset
 * is moved back one block as for downloads.  devlink's upload thread checks
 * the local file first, then sends the blocks back to back once the device
 * has the request; an offset equal to the file's size sends one empty last
 * block.  One upload per session.
 * Returns the device's ret_code (0 accepted), or -1: unknown handle, the
 * previous upload not stopped yet, the local file missing, empty or shorter
 * than the offset, the thread could not start, or a failed exchange.
 */
DEVLINK_API int client_start_file_write_req(int handle, FILE_TRANSFER_REQ_ST req);

/*
 * Progress of the session's upload: *status (FILE_TRANSFER_*) and *percent.
 * 0, or -1 for a null pointer or an unknown handle.  No lock.
 */
DEVLINK_API int client_get_file_write_status(int handle, int *status, int *percent);

/*
 * Ends the session's upload (command 27, with 0 in place of unused): stops
 * the upload thread if it still runs (status FILE_TRANSFER_FAILED then) and
 * waits for it, then tells the device.  Returns the device's ret_code, or -1.
 */
DEVLINK_API int client_stop_file_write_req(int handle, int unused);

/*
 * Starts downloading file_count device files (command 300) into the
 * local_path of each entry (entries: file_count records, read during the call
 * and copied).  request_id is ignored: devlink replaces it with its own next
 * id (1..999999), which the device repeats in every block; blocks with
 * another id end the session as a protocol error.
 * Returns the file handle 0..9 the device answered;
 *   -9  a multi-file read is already running (or finished but not stopped) on the session
 *   -1  unknown handle, file_count below 1, null entries, no memory, failed exchange
 *   other negative: the device's ret_code
 * Percent is file_no * 100 / file_count while file file_no arrives (at most
 * 99) and 100 with status FILE_TRANSFER_FINISHED after the last file.
 */
DEVLINK_API int client_start_mult_files_read_req(int handle, int32_t file_count, int32_t request_id,
                                                 const MULT_FILE_ENTRY_ST *entries);

/*
 * Progress of multi-file read file_handle: *status and *percent.  0, or -1
 * for a null pointer, a file handle outside 0..9 or a session that has ended.
 */
DEVLINK_API int client_get_mult_files_read_status(int handle, int file_handle, int *status, int *percent);

/*
 * Ends multi-file read file_handle (command 302): blocks still arriving are
 * dropped, the open local file is closed, status and percent back to 0, the
 * stored list is released; then tells the device.  A new multi-file read may
 * start afterwards.  Returns the device's ret_code, or -1.
 */
DEVLINK_API int client_stop_mult_files_read_req(int handle, int file_handle);

/* ======================================================================== */
/* Streams                                                                  */
/* ======================================================================== */
/* @@streams@@ */

#ifdef __cplusplus
}
#endif

#endif /* DEVLINK_H */

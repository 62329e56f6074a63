/** @file
 * vesk_client.h - the SDK for temperature-screening cameras.
 *
 * vesk_client wraps devlink in a per-device client record (vesk_client_s) and
 * offers the device operations twice: as flat C functions vesk_client_capi_*
 * and as the virtual methods of the classes VESKClient and VESKTempSDK.
 * Nothing throws across this interface; failures are integers: 0 (or a count)
 * for success, -1 for a local failure (null client, not logged in, no
 * session), -5 for an argument out of range, otherwise the device's negative
 * ret_code passed through unchanged (texts: vesk_neterror).
 *
 * Calling order for one device
 * ----------------------------
 *   vesk_client_init (once per process; vesk_client_log before or after),
 *   vesk_client_capi_alloc, fill address / username / password / callbacks /
 *   user_data, vesk_client_capi_connect, device operations,
 *   vesk_client_capi_reconnect whenever vesk_client_capi_isconnect turns
 *   false (or vesk_client_capi_set_reconnect before connecting, and the SDK
 *   does it), vesk_client_capi_close, vesk_client_capi_free, and finally
 *   vesk_client_uninit.
 *
 * Ownership
 * ---------
 *   What                              Allocated by          Freed by
 *   vesk_client_s                     vesk_client_capi_alloc vesk_client_capi_free (after close)
 *   capture_result.items (faces)      devlink (face search) vesk_client_capi_getcaptureface_release,
 *                                                           vesk_client_capi_close or the next search
 *   vesk_search_t entries             the SDK               vesk_client_capi_search_release
 *   payload handed to data_callback   devlink               devlink, when the callback returns
 *   texts returned by vesk_*error     static                never
 *   every other record by pointer     the caller            the caller
 *
 * Threads
 * -------
 *   The SDK's one lock guards the log destination for the length of a line
 *   (never held while devlink is called).  Device calls on one client are
 *   serialised by devlink (one command in flight per session; a second caller
 *   waits).  The callbacks of a client run on devlink's threads: data_callback
 *   on the receive thread, disconnect_callback on the thread that ends the
 *   session; neither may call vesk_client_capi_close, _reconnect or
 *   vesk_client_uninit.  A client with a state callback or automatic
 *   reconnection has one more thread, its lifecycle thread
 *   ("vesk-lifecycle"): it delivers the state events and runs the automatic
 *   reconnects, and vesk_client_capi_free ends it.  Connect, reconnect and
 *   close of one record are serialised among the caller's threads and the
 *   lifecycle thread.  The library-wide state (init, log destination) is set
 *   up from one thread: vesk_client_log, vesk_client_capi_close and
 *   vesk_client_uninit switch the log destination and must not run while other
 *   threads write log lines.  One client's face-search result is read, replaced
 *   and released by one thread at a time.
 *
 * Settings
 * --------
 *   VESK_P2P_SERVICE_STRING (environment, read by vesk_client_init) overrides
 *   the build's P2P service initialisation string (CMake cache variable of
 *   the same name; 84 capital letters A to P).  A value of another form is
 *   ignored with one notice on standard error and the build's is used.  The
 *   string is never logged or printed.  devlink's own settings (DEVLINK_LOGIN_KEY_PREFIX, DEVLINK_LOG)
 *   apply as documented in devlink.h.
 */
#ifndef VESK_CLIENT_H
#define VESK_CLIENT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "devlink.h"

#if defined(__GNUC__)
#define VESK_API __attribute__((visibility("default")))
#else
#define VESK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================== */
/* Frame: library, log, client record, connection                           */
/* ======================================================================== */

#ifdef __cplusplus
#define VESK_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define VESK_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#define VESK_ADDRESS_SIZE 40           /**< vesk_client_s.address, terminating NUL included */
#define VESK_USERNAME_SIZE 24          /**< vesk_client_s.username, terminating NUL included */
#define VESK_PASSWORD_SIZE 27          /**< vesk_client_s.password, terminating NUL included */
#define VESK_LOGIN_PASSWORD_MAX 23     /**< longest password the login record carries */
#define VESK_DEV_TEXT_COUNT 6          /**< texts of the device information (vesk_client_s.dev_text) */
#define VESK_DEV_TEXT_SIZE 64          /**< bytes of each device text, terminating NUL included */
#define VESK_P2P_SERVICE_STRING_LEN 84 /**< letters of the P2P service initialisation string */

/** The packet queue of the decoding service (see the decoding section). */
struct pqueue;

/**
 * Stream data callback of a client: one stream, file or transparent packet of
 * the session, on devlink's receive thread.  header is the packet's 16-byte
 * header by value; payload (size bytes) is valid only during the call.  The
 * result goes back to devlink unchanged: a negative result ends the session.
 */
typedef int (*vesk_data_callback)(int handle, PACKET_HEAD_ST header, void *payload, int size, void *user_data);
/** Disconnect callback of a client: the session ended.  The result is ignored. */
typedef int (*vesk_disconnect_callback)(int handle, void *user_data);

/**
 * The client record: one per device connection.  Allocated (zero-filled,
 * handle -1) and freed by the SDK; the caller fills address, username,
 * password, the callbacks and user_data before connecting and reads the
 * results directly.  Fields marked "SDK" are read-only for the caller.
 */
typedef struct vesk_client_s {
    int32_t handle;                    /**< SDK: devlink handle; -1 when there is no session */
    char address[VESK_ADDRESS_SIZE];   /**< caller: dotted IPv4 address of the device (at most 39 characters) */
    bool islogin;                      /**< SDK: 1 while logged in; 0 from connect start and after link loss */
    char username[VESK_USERNAME_SIZE]; /**< caller: login user name (at most 23 characters) */
    char password[VESK_PASSWORD_SIZE]; /**< caller: login password (at most 23 characters) */
    int32_t live_id[2];                /**< SDK: live-stream ids of channels 0 and 1; 0 when none */
    int32_t ai_id[2];                  /**< SDK: AI-data stream ids; 0 when none; close stops both */
    char dev_text[VESK_DEV_TEXT_COUNT][VESK_DEV_TEXT_SIZE]; /**< SDK: device information, filled at login:
                                    [0] device text at 4, [1] firmware version "V%u.%u.%x.%u\n",
                                    [2] device text at 40, [3]..[5] thermal module texts at 28, 68, 36 */
    LIST_RESULT_ST capture_result;                /**< SDK: last face search: ret_code, the entry count (image_count)
                                                     and the array of CAPTURE_FACE_ST entries owned by devlink, or null */
    vesk_data_callback data_callback;             /**< caller: stream packets, or null */
    vesk_disconnect_callback disconnect_callback; /**< caller: told once when the session ends, or null */
    void *user_data;                              /**< caller: handed back to both callbacks */
    int32_t caller_value;                         /**< caller: the caller's own; the SDK never reads it */
    void *caller_object;                          /**< caller: the caller's own; the SDK never reads it */
    bool recv_stop;           /**< SDK (vesk_client_capi_recv_stop): stream packets are dropped while set */
    struct pqueue *pqueue[2]; /**< owner of the video pipeline: packet queues of the decode workers, or null */
    int32_t alarm_audio_type; /**< SDK: alarm sound type last set by vesk_client_capi_setalarmaudiotype
                                 plus 1; 0 while none was set through this record */
} vesk_client_s;
VESK_STATIC_ASSERT(offsetof(vesk_client_s, address) == 4, "vesk_client_s.address");
VESK_STATIC_ASSERT(offsetof(vesk_client_s, islogin) == 44, "vesk_client_s.islogin");
VESK_STATIC_ASSERT(offsetof(vesk_client_s, username) == 45, "vesk_client_s.username");
VESK_STATIC_ASSERT(offsetof(vesk_client_s, password) == 69, "vesk_client_s.password");
VESK_STATIC_ASSERT(offsetof(vesk_client_s, live_id) == 96, "vesk_client_s.live_id");
VESK_STATIC_ASSERT(offsetof(vesk_client_s, ai_id) == 104, "vesk_client_s.ai_id");
VESK_STATIC_ASSERT(offsetof(vesk_client_s, dev_text) == 112, "vesk_client_s.dev_text");
VESK_STATIC_ASSERT(offsetof(vesk_client_s, capture_result) == 496, "vesk_client_s.capture_result");

/** Kind of captures a face search lists, and the device search code it becomes. */
typedef enum VESK_SEARCH_TYPE {
    VESK_SEARCH_NORMAL = 0,    /**< normal temperature (device code 9); also every value not listed */
    VESK_SEARCH_ANOMALOUS = 1, /**< abnormal temperature (device code 3) */
    VESK_SEARCH_NOMASK = 2,    /**< without a mask (device code 5) */
    VESK_SEARCH_KIND4 = 4      /**< the device's fourth search kind (device code 7) */
} VESK_SEARCH_TYPE;

/** Video encoder values, mirrored one to one from VIDEOENC_PARAM_ST. */
typedef struct vesk_video_t {
    int32_t reserved;   /**< not used by the SDK */
    int32_t enc_u16[2]; /**< uint16 at 4 and 6 (widened on get, cut to 16 bits on set) */
    uint8_t enc_u8a[4]; /**< bytes 8 to 11 */
    int32_t enc_u32;    /**< int32 at 12 */
    uint8_t enc_u8b[5]; /**< bytes 16 to 20 */
} vesk_video_t;

/** One day of an alarm input's weekly schedule. */
typedef struct vesk_IOprobeDay_t {
    int32_t start[4]; /**< 24-bit start time value of each period */
    int32_t end[4];   /**< 24-bit end time value of each period */
    int32_t count;    /**< periods in use (get adds to it: pass the record zeroed) */
} vesk_IOprobeDay_t;

/** The weekly schedule of one alarm input: eight days of four periods. */
typedef struct vesk_IOprobeTime_t {
    vesk_IOprobeDay_t day[8]; /**< days 0 to 7 as the device numbers them */
} vesk_IOprobeTime_t;

/** The linked actions of one alarm input. */
typedef struct vesk_IOprobeLinkAct_t {
    int32_t link_value[7]; /**< link values (IOALARM_PARAM_ST at 300) */
    uint8_t link_flag[7];  /**< link switches (IOALARM_PARAM_ST at 328) */
} vesk_IOprobeLinkAct_t;

/** Size of the caller's picture (calibration). */
typedef struct vesk_size_s {
    int32_t width;  /**< pixels */
    int32_t height; /**< pixels */
} vesk_size_s;

/** A region of the caller's picture (calibration black body). */
typedef struct vesk_rect_s {
    int32_t left;   /**< pixels from the left edge */
    int32_t top;    /**< pixels from the top edge */
    int32_t right;  /**< at most the picture width */
    int32_t bottom; /**< at most the picture height */
} vesk_rect_s;

/** One device found by the LAN search; texts NUL-terminated, copied by position. */
typedef struct vesk_search_entry_t {
    char text0[32];     /**< always empty */
    char text1[32];     /**< DowseDevice text at 4 */
    char text2[32];     /**< DowseDevice text at 196 */
    char text3[32];     /**< DowseDevice text at 68 */
    char text4[32];     /**< DowseDevice text at 36 */
    char text5[32];     /**< DowseDevice text at 100 */
    char text6[32];     /**< DowseDevice text at 132 */
    char text7[32];     /**< DowseDevice text at 164 */
    uint8_t byte1;      /**< DowseDevice byte at 234 */
    uint8_t byte2;      /**< DowseDevice byte at 235 */
    int32_t word1;      /**< DowseDevice word at 252 */
    int32_t word2;      /**< DowseDevice word at 256 */
    uint8_t mode;       /**< low byte of network sub-record 0's mode word (284) */
    char net_text1[32]; /**< network sub-record 0, 32 bytes at 288 */
    char net_text2[64]; /**< network sub-record 0, text at 320 */
    char net_text3[32]; /**< network sub-record 0, text at 384 */
    char net_text4[32]; /**< network sub-record 0, text at 416 */
    char text8[32];     /**< DowseDevice text at 784 */
    char text9[32];     /**< DowseDevice text at 816 */
    uint8_t byte3;      /**< DowseDevice byte at 848 */
} vesk_search_entry_t;

/** Result of a LAN device search; owned by the caller, entries by the SDK. */
typedef struct vesk_search_t {
    uint32_t count;               /**< number of entries */
    vesk_search_entry_t *entries; /**< count entries, or null; freed by vesk_client_capi_search_release */
} vesk_search_t;

/**
 * Starts the SDK and devlink (direct TCP transport) once per process.
 *   0      started, or already started (devlink is not called again)
 *   <0     the result of ai_p2p_client_init (-1005 socket layer, -12 memory, -1 otherwise)
 * Makes standard output the log destination when none is set.  May be called
 * again after vesk_client_uninit.
 */
VESK_API int vesk_client_init(void);

/** Stops devlink (every session ends) and closes a log file.  Always 0. */
VESK_API int vesk_client_uninit(void);

/**
 * The SDK's version, "MAJOR.MINOR.PATCH" (the version it was built as, not the
 * one a program was compiled against; devlink_version gives devlink's).  A
 * static string: never freed.  Any thread, also before vesk_client_init.
 */
VESK_API const char *vesk_client_version(void);

/**
 * Switches the SDK log.  on = true turns it on, on = false turns it off; then
 * path, when not null, is opened for appending ("a+") as the destination; if
 * it cannot be opened, or path is null, standard output is used.  A log file
 * that stops being the destination is closed.  Lines start with the local time
 * "%Y/%m/%d %H:%M:%S " and are flushed at once; while the log is off nothing
 * is written except the close line of vesk_client_capi_close.  Note that
 * vesk_client_capi_close and vesk_client_uninit end file logging (standard
 * output again).  Always 0.  Call from one thread, not while others log.
 */
VESK_API int vesk_client_log(const char *path, bool on);

/**
 * A new zero-filled client record with handle -1, or null when memory is
 * short.  The SDK keeps a private part behind the record: pass only records
 * from here to the SDK, and free them with vesk_client_capi_free.
 */
VESK_API vesk_client_s *vesk_client_capi_alloc(void);

/**
 * Frees a client record.  Call vesk_client_capi_close first; a session still
 * open is closed here anyway (devlink would otherwise call back into the freed
 * record) and a held face-search result released, without the close line.
 * The decoding service stops following the record if it was the current one.
 * Always 0 (also for null).  Not from a callback of this client.
 */
VESK_API int vesk_client_capi_free(vesk_client_s *client);

/**
 * Connects to client->address and logs in with username and password, then
 * fetches the device information into dev_text (its failure is ignored).
 *   0      connected and logged in (islogin 1)
 *   -1     null client, or devlink could not connect (also a device ID under
 *          the direct transport)
 *   -5     address, username or password too long (see the field comments)
 *          or not NUL-terminated; nothing is sent
 *   <0     the device's login refusal (-2 user limit, -3 "User Pass Error"):
 *          the session stays open with islogin 0; reconnect or close
 * A session the record still holds (after a refused login, say) is closed
 * first, so a second connect never leaves a forgotten session behind.
 * Blocks for the TCP connect (up to 15 s) and the login exchange.
 */
VESK_API int vesk_client_capi_connect(vesk_client_s *client);

/**
 * As vesk_client_capi_connect, after closing the previous session when it is
 * still open (handle >= 0), so that refused retries do not hold sessions.
 * Same results.
 */
VESK_API int vesk_client_capi_reconnect(vesk_client_s *client);

/**
 * Ends the client's work: closes a log file (standard output becomes the
 * destination), releases a held face-search result (writing the line
 * "vesk_client_capi_close image_count:%d" whatever the log switch), stops the
 * AI-data and live streams it started and closes the session (handle -1).
 * Always 0, also for a null client or a client without a session.
 */
VESK_API int vesk_client_capi_close(vesk_client_s *client);

/** True when client is not null, has a session and is logged in.  No log line. */
VESK_API bool vesk_client_capi_isconnect(vesk_client_s *client);

/** Drops (stop true) or forwards again (false) the client's stream packets.  0, or -1 for a null client. */
VESK_API int vesk_client_capi_recv_stop(vesk_client_s *client, bool stop);

/** Whether the client's stream packets are being dropped; false for a null client. */
VESK_API bool vesk_client_capi_recv_isstop(vesk_client_s *client);

/**
 * Reads the device information and the thermal module information into
 * dev_text (connect does this already).
 *   0      filled
 *   -1     not logged in (nothing sent), or the exchange failed
 *   other  the device's refusal; dev_text keeps its previous contents
 */
VESK_API int vesk_client_capi_getdevice_info(vesk_client_s *client);

/**
 * Result codes of the SDK.  They are devlink's (DEVLINK_ERR_*) under the SDK's
 * names; -5 is the SDK's own "argument out of range" (a device sends it for
 * its AI-data stream limit).  A function documents which of them it returns.
 */
#define VESK_OK DEVLINK_OK
#define VESK_ERR_FAILED DEVLINK_ERR_FAILED         /**< -1: null client, not logged in, no session, failed exchange */
#define VESK_ERR_USER_LIMIT DEVLINK_ERR_USER_LIMIT /**< -2: the device's user limit is reached */
#define VESK_ERR_LOGIN DEVLINK_ERR_LOGIN           /**< -3: wrong user name or password */
#define VESK_ERR_LIVE_LIMIT DEVLINK_ERR_LIVE_LIMIT /**< -4: live-stream limit */
#define VESK_ERR_RANGE DEVLINK_ERR_AIDATA_LIMIT    /**< -5: argument out of range (device: AI-data limit) */
#define VESK_ERR_PLAYBACK_LIMIT DEVLINK_ERR_PLAYBACK_LIMIT /**< -6: playback limit */
#define VESK_ERR_FILE_OPEN DEVLINK_ERR_FILE_OPEN           /**< -7: a file cannot be opened */
#define VESK_ERR_NO_FILE DEVLINK_ERR_NO_FILE               /**< -8: no such file on the device */
#define VESK_ERR_TRANSFER_LIMIT DEVLINK_ERR_TRANSFER_LIMIT /**< -9: file-transfer limit */
#define VESK_ERR_WRITE_OPEN DEVLINK_ERR_WRITE_OPEN         /**< -10: a write file is already open */
#define VESK_ERR_PICTURE DEVLINK_ERR_PICTURE               /**< -11: picture refused */
#define VESK_ERR_MEMORY DEVLINK_ERR_MEMORY                 /**< -12: memory */
#define VESK_ERR_TASK DEVLINK_ERR_TASK                     /**< -15: file task cannot be opened */
#define VESK_ERR_NOT_SUPPORTED DEVLINK_ERR_NOT_SUPPORTED   /**< -16: not supported, or nothing set yet */
#define VESK_ERR_TOO_LARGE DEVLINK_ERR_TOO_LARGE           /**< -17: size too large */
#define VESK_ERR_UPGRADE_FILE DEVLINK_ERR_UPGRADE_FILE     /**< -101: upgrade file refused */
#define VESK_ERR_TIMEOUT DEVLINK_ERR_TIMEOUT               /**< -110: deadline passed */
#define VESK_ERR_CANCELLED DEVLINK_ERR_CANCELLED           /**< -125: cancelled by the caller */

/** @{ */
/**
 * Readable result codes.  vesk_strerror returns "NAME: meaning" (for example
 * "VESK_ERR_LOGIN: wrong user name or password"), vesk_errname the name alone;
 * 0 and positive values are "VESK_OK"; a code with no name gives
 * "VESK_ERR_UNKNOWN: not a known result code" / "VESK_ERR_UNKNOWN".  Static
 * texts (never freed); no init needed; any thread.
 */
VESK_API const char *vesk_strerror(int code);
VESK_API const char *vesk_errname(int code);
/** @} */

/** Text of a device or SDK result code ("Success", "User Pass Error", ...); "Unknow" for others. Static. */
VESK_API const char *vesk_neterror(int code);
/** Text of a relayed P2P transport result code; "Unknow" for others.  Static. */
VESK_API const char *vesk_p2perror(int code);
/** Text of a PPCS library result code; "Unknow" for others.  Static. */
VESK_API const char *vesk_ppcserror(int code);

/* ======================================================================== */
/* Lifecycle: time limits and cancellation                                  */
/* ======================================================================== */

/** Stall limit of a new client record, in milliseconds. */
#define VESK_DEFAULT_STALL_LIMIT_MS 30000

/** @{ */
/**
 * Time limits of a client.  Both are settings of the record, kept across
 * connects, and may be set from any thread at any time.
 *
 * Command deadline (default 0: wait for every answer without limit, as the
 * device protocol does).  A command not answered within it returns
 * VESK_ERR_TIMEOUT; its session is then closed (its state cannot be trusted),
 * with the disconnect callback as for any lost link.  Applies from the next
 * command (and to every later session of the record).
 *
 * Stall limit of the whole-file transfers (downloads, upload, upgrade; default
 * VESK_DEFAULT_STALL_LIMIT_MS, 0: wait without limit).  A transfer whose
 * progress has not moved for this long is stopped and returns
 * VESK_ERR_TIMEOUT; the local file of a download is left as it was.  A
 * download's progress counts bytes; an upload's counts devlink's whole
 * percent, so for a file whose one percent takes longer than the limit over
 * the link, raise the limit.
 *   set: 0, -1 for a null client, -5 for a negative ms
 *   get: the value, or -1 for a null client
 */
VESK_API int vesk_client_capi_set_command_deadline(vesk_client_s *client, int ms);
VESK_API int vesk_client_capi_get_command_deadline(vesk_client_s *client);
VESK_API int vesk_client_capi_set_stall_limit(vesk_client_s *client, int ms);
VESK_API int vesk_client_capi_get_stall_limit(vesk_client_s *client);
/** @} */

/**
 * Cancels the whole-file transfers (download, multi-file download, upload,
 * upgrade) running on the client now, from any thread other than theirs.  Each returns
 * VESK_ERR_CANCELLED at once (it no longer waits out its poll period), after
 * stopping its transfer; a download leaves the local file as it was before
 * the call.  A transfer that starts after the cancel is not affected.  0, or
 * -1 for a null client.
 */
VESK_API int vesk_client_capi_cancel(vesk_client_s *client);

/**
 * Connection states of a client, as its state callback reports them, each
 * with a reason (VESK_REASON_*):
 *   CONNECTING    vesk_client_capi_connect or _reconnect started      NONE
 *   LOGGED_IN     a connect, reconnect or automatic reconnect is in    NONE
 *   LOST          a connect failed (REFUSED, UNREACHABLE, TIMED_OUT,
 *                 CLOSED_BY_DEVICE) or the session of a logged-in
 *                 client ended (CLOSED_BY_DEVICE: the link or the
 *                 device; TIMED_OUT: a command passed the deadline)
 *   RECONNECTING  an automatic reconnect attempt starts                the last loss's reason
 *   CLOSED        vesk_client_capi_close                               CLOSED_BY_CALLER
 */
typedef enum VESK_STATE {
    VESK_STATE_CONNECTING = 1,
    VESK_STATE_LOGGED_IN = 2,
    VESK_STATE_LOST = 3,
    VESK_STATE_RECONNECTING = 4,
    VESK_STATE_CLOSED = 5,
} VESK_STATE;

/** Why a client came into its state (see VESK_STATE). */
typedef enum VESK_REASON {
    VESK_REASON_NONE = 0,
    VESK_REASON_REFUSED = 1,          /**< the device refused the login (-2 user limit, -3 wrong password) */
    VESK_REASON_UNREACHABLE = 2,      /**< no connection to the device's port */
    VESK_REASON_TIMED_OUT = 3,        /**< the command deadline passed */
    VESK_REASON_CLOSED_BY_DEVICE = 4, /**< the device closed the link, or it was lost */
    VESK_REASON_CLOSED_BY_CALLER = 5, /**< vesk_client_capi_close */
} VESK_REASON;

/** @{ */
/** Names of states and reasons ("LOGGED_IN", "UNREACHABLE"); "UNKNOWN" for others.  Static; any thread. */
VESK_API const char *vesk_state_name(int state);
VESK_API const char *vesk_reason_name(int reason);
/** @} */

/**
 * State callback of a client: one state change, in the order they happened.
 * It runs on the client's lifecycle thread ("vesk-lifecycle", one per client
 * that has a state callback or reconnect switched on) and on no other; it may
 * call the client's device operations, vesk_client_capi_close and
 * _reconnect, but never vesk_client_capi_free.
 */
typedef void (*vesk_state_callback)(vesk_client_s *client, int state, int reason, void *user_data);

/**
 * Installs (or, with null, removes) the state callback; events from before
 * the call are not repeated.  The callback may run until vesk_client_capi_free
 * returns (the CLOSED of vesk_client_capi_close comes after the close), so
 * user_data must stay valid until then.  Any thread, not from the callback
 * itself.  0, or -1 for a null client (or when the thread cannot start).
 */
VESK_API int vesk_client_capi_set_state_callback(vesk_client_s *client, vesk_state_callback cb, void *user_data);

/** Longest wait between two automatic reconnect attempts, in milliseconds. */
#define VESK_DEFAULT_BACKOFF_CAP_MS 30000

/**
 * Automatic reconnection (default off: nothing reconnects unless the caller
 * calls vesk_client_capi_reconnect, which works as ever).  When on, a
 * logged-in client whose session is lost (not closed by the caller)
 * reconnects and logs in again by itself on its lifecycle thread, until it
 * succeeds or vesk_client_capi_close or _free: attempt n waits a random time
 * between half and all of min(500 ms * 2^n, backoff_cap_ms), so the first
 * attempt comes within 500 ms.  Once logged in again it requests again the
 * live streams the client had running (channel and stream of each
 * vesk_client_capi_video_stream_request not stopped since; live_id is
 * rewritten on the lifecycle thread).  backoff_cap_ms 0 means
 * VESK_DEFAULT_BACKOFF_CAP_MS.  Any thread.
 *   0, -1 for a null client, -5 for a negative backoff_cap_ms
 */
VESK_API int vesk_client_capi_set_reconnect(vesk_client_s *client, bool on, int backoff_cap_ms);

/* ======================================================================== */
/* Captured-face records                                                    */
/* ======================================================================== */

/**
 * Reads today's three capture counters, in the device's order.  Each output
 * may be null (skipped); outputs are written only on success.
 *   0      done
 *   -1     not logged in (nothing sent), or the exchange failed
 *   other  the device's refusal, passed through (may be non-negative)
 */
VESK_API int vesk_client_capi_getcapture_count(vesk_client_s *client, int *count1, int *count2, int *count3);

/**
 * Lists the captured faces of one kind taken between start and end (seconds,
 * local wall-clock time counted as UTC; both ends included) into
 * client->capture_result.  A result still held from an earlier search is
 * released first.  The entries stay valid until release, close or the next
 * search; entry i is at byte 856 * i of the result's array.
 *   0      done; *count (when not null) = the entry count of capture_result (may be 0)
 *   -1     not logged in (nothing sent), or the exchange failed
 *   other  the device's refusal; capture_result then holds no entries
 */
VESK_API int vesk_client_capi_getcaptureface(vesk_client_s *client, VESK_SEARCH_TYPE type, unsigned int start,
                                             unsigned int end, int *count);

/**
 * Frees the held face-search result (no login needed, so a client whose link
 * is down can release; harmless when none is held).
 *   0      released; entry count 0, array null
 *   -1     null client
 *   <0     devlink's release refused (logged); the result is left as it was
 */
VESK_API int vesk_client_capi_getcaptureface_release(vesk_client_s *client);

/* ======================================================================== */
/* Device settings                                                          */
/* ======================================================================== */

/*
 * Every settings call takes the client first.  Results common to all of them:
 *   0    done; the outputs given are written
 *   -1   null client or the login check failed (not connected or not logged
 *        in): nothing is sent; also a failed devlink exchange
 *   -5   an argument out of range (listed per call): nothing is sent
 *   else the failing devlink call's result: the device's negative ret_code,
 *        or, when a get is refused with a non-negative result, that result
 * Outputs may be null (skipped) unless marked "required".  Text outputs get
 * NUL-terminated texts and must hold the device field: 64 bytes, 32 where
 * marked, 16 for addresses.  Text inputs are cut to the field less one byte.
 * Setters read the device's whole record, change the fields of the call and
 * write the record back, so fields the SDK does not know keep the device's
 * values; this is not atomic against another client writing the same record
 * between the two exchanges.  Each call blocks for one or two exchanges;
 * calls on one client are serialised by devlink; any thread may call.
 * Failures write "vesk_client_capi_<name> error:%d" to the SDK log (the mail
 * URL calls use the local-mail lines, the IO-probe schedule and link calls the
 * IO-probe lines).
 */

/** The device's clock into *time (seconds since 1970-01-01), read from the time
   answer's word at byte 4, where the set request carries the time.  0; -1 (also
   for a client without a session); or the device's refusal. */
VESK_API int vesk_client_capi_gettime(vesk_client_s *client, int *time);
/** Sets the device's clock to time (seconds since 1970-01-01); no read first.  0; -1; device code. */
VESK_API int vesk_client_capi_settime(vesk_client_s *client, int time);

/** Plays the device's alarm sound clip (0..2).  0; -1; -5 clip out of range; the device's refusal. */
VESK_API int vesk_client_capi_audio_play_req(vesk_client_s *client, int clip);
/**
 * The alarm sound type (0..2) last set on this client record through
 * vesk_client_capi_setalarmaudiotype.  The device has no command that reads
 * the type back, and asking it would make it play a sound, so nothing is sent.
 *   0    *type written
 *   -1   null client or not logged in
 *   -16  no type was set through this client record yet (output untouched)
 */
VESK_API int vesk_client_capi_getalarmaudiotype(vesk_client_s *client, int *type);
/** Selects the device's alarm sound type 0..2 (the device plays sound 2, 3 or 4)
   and remembers it in the client record.  0; -1; -5 type out of range; the device's refusal. */
VESK_API int vesk_client_capi_setalarmaudiotype(vesk_client_s *client, int type);
/** Alarm volume in percent: device volume (0..255) x 100 / 255, rounded down (127 reads as 49). */
VESK_API int vesk_client_capi_getalarmaudio(vesk_client_s *client, int *volume);
/** Sets the alarm volume, 0..100 percent, sent as percent x 255 / 100 rounded down
   (50 sends 127), with the audio switch on and 32000 Hz.  -5 outside 0..100. */
VESK_API int vesk_client_capi_setalarmaudio(vesk_client_s *client, int volume);

/** Mask detection: *on true when the device's mask setting is valid and switched on. */
VESK_API int vesk_client_capi_getmask(vesk_client_s *client, bool *on);
/** Switches mask detection on or off (and marks the mask setting valid). */
VESK_API int vesk_client_capi_setmask(vesk_client_s *client, bool on);

/** The device's temperature unit: *celsius true for Celsius, false otherwise. */
VESK_API int vesk_client_capi_gettempunit(vesk_client_s *client, bool *celsius);
/** Sets the temperature unit.  When it changes, the device's seven temperature
   settings (threshold and calibration reference included) are converted in double
   precision and stored as float32; setting the unit the device already has converts nothing. */
VESK_API int vesk_client_capi_settempunit(vesk_client_s *client, bool celsius);
/** The alarm threshold in the device's unit (see gettempunit). */
VESK_API int vesk_client_capi_gettempthreshold(vesk_client_s *client, double *threshold);
/**
 * Sets the alarm threshold, given in Celsius (celsius true) or Fahrenheit.
 * Accepted: 35.801 to 39.801 C, 95.801 to 110.801 F, compared in double
 * precision (35.8 C and 95.8 F are refused, 39.8 C and 110.8 F accepted, a NaN
 * is refused); else -5, nothing sent.  When
 * the device is in the other unit it follows the caller: its other temperature
 * settings are converted and its unit byte changed.
 */
VESK_API int vesk_client_capi_settempthreshold(vesk_client_s *client, bool celsius, double threshold);
/** The temperature alarm switch. */
VESK_API int vesk_client_capi_getalarm(vesk_client_s *client, bool *on);
/** Switches the temperature alarm on or off. */
VESK_API int vesk_client_capi_setalarm(vesk_client_s *client, bool on);

/** The device's address, netmask and gateway as dotted texts (buffers of 16
   bytes at least) and its DHCP switch. */
VESK_API int vesk_client_capi_getnetwork(vesk_client_s *client, char *address, char *netmask, char *gateway,
                                         bool *dhcp);
/**
 * Sets address, netmask and gateway from dotted IPv4 texts (all three
 * required).  The address 0.0.0.0 switches DHCP on; otherwise the DHCP switch
 * keeps the device's value.  The device takes back a fixed selection of the
 * other fields of its record; the rest are sent as zero.
 *   -5   a text is null or not a dotted IPv4 address: nothing is sent
 */
VESK_API int vesk_client_capi_setnetwork(vesk_client_s *client, const char *address, const char *netmask,
                                         const char *gateway);

/** Factory reset with the device's mode value.  0; -1; the device's refusal. */
VESK_API int vesk_client_capi_reset(vesk_client_s *client, int mode);

/** Video encoder values of selectors a and b into *video (required; -5 when null). */
VESK_API int vesk_client_capi_getvideo_decode(vesk_client_s *client, int a, int b, vesk_video_t *video);
/** Writes *video (required; -5 when null) to the video encoder record of
   selectors a and b; enc_u16 values are cut to 16 bits. */
VESK_API int vesk_client_capi_setvideo_decode(vesk_client_s *client, int a, int b, const vesk_video_t *video);
/** PAL/NTSC selection: has no device behaviour.  Always 0; sends nothing. */
VESK_API int vesk_client_capi_palntsc(vesk_client_s *client, int mode);

/** FTP upload server: server (64), user (32), password (32), remote directory (64), port. */
VESK_API int vesk_client_capi_getftpserver(vesk_client_s *client, char *server, char *user, char *password,
                                           char *directory, int *port);
/**
 * Sets the FTP upload server.  Each text may be null (kept); port 0 keeps the
 * device's.  Giving a server turns both FTP upload switches on; without a
 * server they are sent off.
 */
VESK_API int vesk_client_capi_setftpserver(vesk_client_s *client, const char *server, const char *user,
                                           const char *password, const char *directory, int port);
/** HTTP server: has no device behaviour.  Always -1; sends nothing. */
VESK_API int vesk_client_capi_gethttpserver(vesk_client_s *client, char *text1, char *text2, char *text3);
/** HTTP server: has no device behaviour.  Always -1; sends nothing. */
VESK_API int vesk_client_capi_sethttpserver(vesk_client_s *client, const char *text1, const char *text2,
                                            const char *text3);

/** Local mail settings: text1..text4 are the device's mail texts at 64, 128,
   192 (32 bytes) and 0 of its record; port the mail port. */
VESK_API int vesk_client_capi_getmaillocal(vesk_client_s *client, char *text1, char *text2, char *text3, char *text4,
                                           int *port);
/** Sets the local mail settings (same order); null texts and port 0 are kept. */
VESK_API int vesk_client_capi_setmaillocal(vesk_client_s *client, const char *text1, const char *text2,
                                           const char *text3, const char *text4, int port);
/** Mail addresses: the device's three address texts (64 bytes each). */
VESK_API int vesk_client_capi_getmailurl(vesk_client_s *client, char *url1, char *url2, char *url3);
/** Sets the mail addresses; null texts are kept. */
VESK_API int vesk_client_capi_setmailurl(vesk_client_s *client, const char *url1, const char *url2, const char *url3);

/** Alarm input (IO probe) channel: watched switch and the device's values A and B (0..255). */
VESK_API int vesk_client_capi_getIOprobe(vesk_client_s *client, int channel, bool *enable, int *a, int *b);
/** Sets the alarm input's switch and values A and B (their low bytes). */
VESK_API int vesk_client_capi_setIOprobe(vesk_client_s *client, int channel, bool enable, int a, int b);
/**
 * Weekly schedule of an alarm input into *schedule (required; -5 when null).
 * Only periods the device has enabled are reported, each at its own period
 * index; each adds one to its day's count, so pass the record zeroed.  While
 * a day's flag is set on the device its periods read as 0 to 0.
 */
VESK_API int vesk_client_capi_getIOprobeTime(vesk_client_s *client, int channel, vesk_IOprobeTime_t *schedule);
/**
 * Writes periods 0..count-1 of each day of *schedule (required) as 24-bit time
 * values; the device's enabled flags stay as they are.  A period of 0 to 0
 * sets that day's flag on the device (flags are never cleared).
 *   -5   schedule null, or a day's count outside 0..4: nothing is sent
 */
VESK_API int vesk_client_capi_setIOprobeTime(vesk_client_s *client, int channel, const vesk_IOprobeTime_t *schedule);
/** Linked actions of an alarm input into *links (required; -5 when null). */
VESK_API int vesk_client_capi_getIOprobeLinkAct(vesk_client_s *client, int channel, vesk_IOprobeLinkAct_t *links);
/** Writes the linked actions of an alarm input from *links (required; -5 when null). */
VESK_API int vesk_client_capi_setIOprobeLinkAct(vesk_client_s *client, int channel, const vesk_IOprobeLinkAct_t *links);

/**
 * Hands a shell command (cut to 255 characters) to devlink's remote-shell
 * command for the device.  The command is outside input to the device: the
 * caller decides what runs.  Its text is never written to the log.
 *   -1   null client or not logged in (nothing sent)
 *   -5   null command (nothing sent)
 *   else the result of client_run_shell_req: this devlink does not offer the
 *        command and returns -16 without sending anything
 */
VESK_API int vesk_client_capi_run_shellcmd(vesk_client_s *client, const char *command);

/** Starts the device's AI-analysis data stream on channel 0..1 with the
   device's kind value; the stream id (or the refusal code) goes to ai_id[0].
   0; -1 not logged in or the device refused; -5 channel out of range. */
VESK_API int vesk_client_capi_aianalysis_data_request(vesk_client_s *client, int channel, int kind);
/** Stops the AI-analysis stream id (ai_id is not changed).  0; -1; -5 negative id; the device's refusal. */
VESK_API int vesk_client_capi_aianalysis_data_stop(vesk_client_s *client, int id);

/* ======================================================================== */
/* File transfer                                                            */
/* ======================================================================== */

/**
 * Downloads the device file device_path (at most 127 characters) into the
 * local file local_path (at most 255), polling once a second until the
 * transfer ends.  Blocks for the whole transfer.  The bytes go into a side
 * file, "<local_path>.part" (or, when that name is too long, a fresh
 * ".vdl-XXXXXX" in the same directory), which replaces local_path only once
 * the whole file has arrived: a failed, stalled or cancelled download leaves
 * local_path as it was and removes the side file.  A local_path that exists
 * and is not a regular file (a device, a pipe) is written directly.
 *   0      the whole file arrived
 *   -1     null client or not logged in (nothing sent); or the transfer
 *          failed after it started (status 5, the link was lost)
 *   -5     a path is null or too long (also when no side-file name fits);
 *          nothing is sent
 *   -7     the side file cannot be created, or cannot replace local_path
 *   -110   VESK_ERR_TIMEOUT: no progress within the stall limit
 *          (vesk_client_capi_set_stall_limit); the transfer was stopped
 *   -125   VESK_ERR_CANCELLED: vesk_client_capi_cancel; the transfer was stopped
 *   <0     the failing call's result: the start (-8 no such device file, ...)
 *          or the stop
 */
VESK_API int vesk_client_capi_download_file(vesk_client_s *client, const char *device_path, const char *local_path);

/** Most files one vesk_client_capi_download_files call takes. */
#define VESK_DOWNLOAD_FILES_MAX 64

/**
 * Downloads count device files (1 to VESK_DOWNLOAD_FILES_MAX) in one
 * multi-file read: device_paths[i] (at most 255 characters) into
 * local_paths[i] (at most 255), polling once a second until the read ends.
 * Each file goes into a side file as for vesk_client_capi_download_file; the
 * local files are replaced only once every file has arrived whole, so a
 * failed, stalled or cancelled read leaves all of them as they were.
 *   0      every file arrived
 *   -1     null client or not logged in (nothing sent); the read failed after
 *          it started (status 5: a file missing or cut, the link lost)
 *   -5     count out of range, a null array or path, a path too long
 *   -7     a side file cannot replace its local file (the files before it
 *          in the list have been replaced)
 *   -9     a multi-file read is already running on the session
 *   -110   no progress within the stall limit; the read was stopped
 *   -125   cancelled (vesk_client_capi_cancel); the read was stopped
 *   <0     the device's refusal of the start, or the stop's result
 */
VESK_API int vesk_client_capi_download_files(vesk_client_s *client, int count, const char *const *device_paths,
                                             const char *const *local_paths);

/**
 * Uploads the local file local_path (at most 255 characters) to device_path
 * (at most 255), polling once a second until the transfer ends.  Blocks for
 * the whole transfer; one upload per connection at a time.
 *   0      the whole file was sent
 *   -1     null client or not logged in (nothing sent); the upload could not
 *          start (missing or empty local file, an upload already running); or
 *          the transfer failed after it started (status 5)
 *   -5     a path is null or too long; nothing is sent
 *   -110   no progress within the stall limit; the upload was stopped
 *   -125   cancelled (vesk_client_capi_cancel); the upload was stopped
 *   <0     the device's refusal of the start, or the stop's result
 */
VESK_API int vesk_client_capi_upload_file(vesk_client_s *client, const char *device_path, const char *local_path);

/**
 * Firmware upgrade: announces the file (size and first 64 bytes), uploads it
 * to "<upload directory>/upgrade.bin" on the device and tells the device to
 * install it.  Blocks for the whole upload.
 *   0      the device accepted the upgrade
 *   -1     null client, not logged in, missing or empty file (nothing sent),
 *          or the upload did not finish (status 5; no upgrade command sent)
 *   -5     local_path null or longer than 255 characters (nothing sent), or
 *          the device's upload directory too long for a device path
 *   -110   the upload made no progress within the stall limit (stopped, no
 *          upgrade command sent)
 *   -125   cancelled during the upload (stopped, no upgrade command sent)
 *   <0     the failing call's result (prepare, upload start, stop, upgrade)
 */
VESK_API int vesk_client_capi_software_update(vesk_client_s *client, const char *local_path);

/** Size in bytes of a local file; 0 when it cannot be opened or measured (or is larger than 2 GiB - 1). */
VESK_API int32_t vesk_client_capi_file_size(const char *path);

/* ======================================================================== */
/* Video stream and decoding                                                */
/* ======================================================================== */
/*
 * Decoding service: H.264 packets in, 32-bit BGRA pictures out (bytes B, G, R,
 * A per pixel, rows packed, width * height * 4 bytes), on FFmpeg.
 *
 * Two independent decoder slots, chosen by a bool (false and true), each with
 * its own decoder, so two streams can be decoded side by side.  A slot record
 * is created (closed) by vesk_ffmpegDecode, opened by vesk_rtspDecodeOpen and
 * freed by vesk_rtspDecodeClose; a closed slot opens again only after the next
 * vesk_ffmpegDecode.  Use a slot directly (vesk_rtspDecodeFrame, then one of
 * the getters) or through its decode worker, which drains a packet queue and
 * hands every picture to the frame callback.  The video pipeline functions
 * further down create, feed and free those queues.
 *
 * Every decoder message goes to standard output, whatever the SDK log switch.
 *
 * Threads: each slot is driven by one thread at a time -- its worker, or one
 * caller using the functions directly.  Open and close may be called from any
 * thread: they wait until the slot's worker has finished the packet in hand.
 *
 * Ownership
 *   What                                   Owned by   Freed by
 *   picture of vesk_rtspDecodeFrameGetPtr  the slot   the next conversion, a size change, close
 *   picture given to the frame callback    the slot   as above; valid only during the call
 *   copy of vesk_rtspDecodeFrameGet        caller     free() of the C library
 *   packet queues                          the SDK    vesk_video_pipeline_stop
 */

/**
 * Starts a live video stream: client_live_req(handle, channel, stream, mode 1).
 * Its result (the stream's live id, or the device's negative code) is stored in
 * client->live_id[channel]; stream packets then reach data_callback (kind
 * STREAM_KIND_LIVE_VIDEO, the live id in the header's reserved word).
 *   0   started
 *   -1  not logged in, or the device refused (logged as
 *       "vesk_client_capi_video_stream_request error:%d")
 *   -5  channel or stream outside 0..1 (nothing sent)
 */
VESK_API int vesk_client_capi_video_stream_request(vesk_client_s *client, int channel, int stream);

/**
 * Stops the live stream live_id (client_stop_live_req).  live_id is not
 * cleared in the record: vesk_client_capi_close stops it again.  When the
 * stop succeeds and the video pipeline is this client's, the slots that take
 * the stream get its end mark (vesk_video_pipeline_end).
 *   0   stopped
 *   -1  not logged in
 *   -5  live_id negative (nothing sent)
 *   other negative: the device's result (logged as "vesk_client_capi_video_stream_stop error:%d")
 */
VESK_API int vesk_client_capi_video_stream_stop(vesk_client_s *client, int live_id);

/** The packet queue the decode workers drain (opaque; see the video pipeline). */
typedef struct pqueue pqueue;

/**
 * Frame callback: one decoded picture, on the decode worker's thread.  picture
 * is the slot's BGRA buffer (size = width * height * 4 bytes), valid only
 * during the call.  The result is ignored.
 */
typedef int (*vesk_frame_callback_t)(int width, int height, unsigned char *picture, int size);

/**
 * Creates both decoder slot records (closed) and starts one decode worker per
 * slot.  The worker of slot false drains the current client's pqueue[1], the
 * worker of slot true its pqueue[0]; each reads its queue reference once, after
 * an initial 2 s pause, and ends at once if it is null.  Records from an
 * earlier call are replaced (an open one is closed).  unused is not read.
 *   0   started
 *   -1  no client record allocated, or no memory / no thread
 */
VESK_API int vesk_ffmpegDecode(int unused);

/**
 * Stops every decode worker started so far and waits for them to end (an
 * addition of this SDK: without it nothing ends the workers).  Called from a
 * frame callback, it lets that worker end once the callback returns.  Slots
 * keep their state.  Always 0.
 */
VESK_API int vesk_ffmpegDecodeStop(void);

/** Installs the frame callback (null: pictures are decoded and not delivered).  Always 0. */
VESK_API int vesk_ffmpegDecodeDataCb(vesk_frame_callback_t callback);

/** Stores a caller value that the SDK keeps and never reads.  Always 0. */
VESK_API int vesk_ffmpegCaptureDataCb(int value);

/**
 * Opens the H.264 decoder of a slot.
 *   0   open
 *   -1  no slot record (before vesk_ffmpegDecode, or after close), already open, or no H.264 decoder
 *   -2  no decoding context
 *   -3  the decoder did not open
 *   -4  no picture frame
 */
VESK_API int vesk_rtspDecodeOpen(bool slot);

/** Closes a slot and frees its record, decoder, scaler and BGRA buffer.  0, or -1 when missing or not open. */
VESK_API int vesk_rtspDecodeClose(bool slot);

/** True when the slot record exists and is open. */
VESK_API bool vesk_rtspDecodeIsOpen(bool slot);

/**
 * Decodes one H.264 packet (Annex B, e.g. one stream packet's payload) and
 * takes at most one picture out of the decoder.  data is only read during the
 * call.
 *   0   a picture is ready for the getters
 *   -1  slot missing or not open, or size <= 0 ("no data to decode")
 *   -2  the decoder refused the packet, or the packet completed no picture yet
 *       (the previous picture stays available to the getters)
 */
VESK_API int vesk_rtspDecodeFrame(bool slot, const unsigned char *data, int size);

/**
 * Ends the stream in a slot's decoder (an addition of this SDK): a stream with
 * reordered pictures (B-frames, main profile and up) leaves its last pictures
 * in the decoder, and vesk_rtspDecodeFrame takes at most one picture per
 * packet.  Each call takes out the next picture the decoder still holds; call
 * it until it returns -2, after which the decoder takes a new stream (which
 * starts with its parameter sets and an IDR picture).
 *   0   a picture is ready for the getters
 *   -1  slot missing or not open
 *   -2  no picture left (the previous one stays available to the getters)
 */
VESK_API int vesk_rtspDecodeDrain(bool slot);

/**
 * Converts the slot's last picture to BGRA and copies it.  width and height
 * (may be null) receive the size.  With copy given, *copy receives a buffer of
 * width * height * 4 + 64 bytes holding the picture, which the caller frees with free().
 *   > 0  bytes of picture in the copy (width * height * 4)
 *   -1   slot missing or not open, no picture yet, conversion failed, copy null
 *        (width and height are still written), or no memory for the copy
 */
VESK_API int vesk_rtspDecodeFrameGet(bool slot, unsigned char **copy, int *width, int *height);

/**
 * Converts the slot's last picture to BGRA and returns the slot's own buffer;
 * width, height and size (bytes, width * height * 4) go to the outputs that are
 * not null.  The buffer changes at the next conversion and is freed by close or
 * by a change of picture size.  Null when the slot is missing or not open, no
 * picture was decoded yet, or the conversion failed.
 */
VESK_API unsigned char *vesk_rtspDecodeFrameGetPtr(bool slot, int *width, int *height, int *size);

/**
 * Video pipeline (an addition of this SDK): the owner of the current client's
 * two packet queues, which the decode workers need and nothing else creates.
 *
 *   vesk_video_pipeline_start(capacity)   queues, slot records, workers, both slots opened
 *   vesk_video_pipeline_data_cb           devlink data callback (or call it from yours):
 *                                         copies each video stream packet's payload
 *                                         into the queue of the slot it is bound to
 *   vesk_video_pipeline_end(slot)         marks the end of a stream in a slot's queue
 *   vesk_video_pipeline_stop()            lets the workers finish the queued packets and
 *                                         drain their decoders, joins them, closes the
 *                                         slots, frees the queues
 *
 * Pictures reach the frame callback (vesk_ffmpegDecodeDataCb) on the workers'
 * threads, at the earliest 2 s after the start (or at the stop).  A worker
 * hands on every picture a packet completes, and at the end of a stream the
 * pictures its decoder still holds (with reordered frames, the last few): at
 * an end mark, or at the stop.  vesk_client_capi_video_stream_stop puts the
 * mark into the slots that take the stopped stream, when the pipeline is that
 * client's.  Slot false takes every video
 * stream packet by default and slot true none; vesk_video_pipeline_bind picks
 * the stream (by the handle in the stream packet's reserved word) per slot.
 * A full queue drops the newest packet (counted in dropped).
 *
 * Threads: start and stop from one controlling thread; data_cb and push from
 * any thread (devlink's receive thread), also while stop runs.
 */
#define VESK_PIPELINE_DEFAULT_CAPACITY 64 /**< packets per queue when capacity <= 0 is given */
#define VESK_STREAM_ANY (-1)              /**< bind: every video stream packet */
#define VESK_STREAM_NONE (-2)             /**< bind: no stream packets */

/** Counters of one slot's side of the pipeline since its start. */
typedef struct vesk_pipeline_stats_t {
    uint64_t pushed;   /**< packets stored in the queue */
    uint64_t dropped;  /**< packets refused: queue full or no memory */
    uint64_t decoded;  /**< packets that gave at least one picture */
    uint64_t failed;   /**< packets that gave no picture (-2): refused, or held back for reordering */
    uint64_t pictures; /**< pictures handed to the frame callback */
} vesk_pipeline_stats_t;

/**
 * Creates the current client's two queues of capacity packets each, stores
 * them in its pqueue, starts the workers (vesk_ffmpegDecode) and opens both slots.
 *   0    running
 *   -1   no client record, or a pipeline already runs
 *   -12  no memory for the queues
 *   other negative: the result of vesk_ffmpegDecode or vesk_rtspDecodeOpen (nothing is left running)
 */
VESK_API int vesk_video_pipeline_start(int capacity);

/**
 * Chooses which stream a slot takes from vesk_video_pipeline_data_cb: a stream
 * handle (>= 0), VESK_STREAM_ANY or VESK_STREAM_NONE.  0, or -5 for another value.
 */
VESK_API int vesk_video_pipeline_bind(bool slot, int stream_handle);

/**
 * Queues a copy of one H.264 packet for a slot's worker.
 *   0   stored
 *   -1  no pipeline, size <= 0 or data null, queue full or no memory (the packet is dropped)
 */
VESK_API int vesk_video_pipeline_push(bool slot, const void *data, int size);

/**
 * A devlink data callback (devlink_data_cb): stream packets of the video kinds
 * (1 live, 3 playback) go to every slot bound to their stream; other packets
 * are ignored.  user_data is not read.  Always 0, so the session never ends
 * because of it.
 */
VESK_API int vesk_video_pipeline_data_cb(int handle, PACKET_HEAD_ST head, void *data, int len, void *user_data);

/** Copies a slot's counters into *out.  0, or -1 for a null out. */
VESK_API int vesk_video_pipeline_stats(bool slot, vesk_pipeline_stats_t *out);

/**
 * Marks the end of the stream that feeds a slot: once the worker reaches the
 * mark, the pictures its decoder still holds go to the frame callback and the
 * decoder takes a new stream.  0, or -1 when no pipeline runs or the queue is full.
 */
VESK_API int vesk_video_pipeline_end(bool slot);

/**
 * Ends the pipeline: each worker first decodes the packets queued for it when
 * the stop began (later pushes are refused) and hands the pictures its decoder
 * still holds to the frame callback, then the workers are joined, the open
 * slots closed, both queues freed and the current client's pqueue cleared.
 * Always 0.
 */
VESK_API int vesk_video_pipeline_stop(void);

/* ======================================================================== */
/* Temperature calibration                                                  */
/* ======================================================================== */

/*
 * Calibration against a black body of known temperature in the picture.
 * Usual order: start (region, reference temperature, switch on), trigger,
 * poll state, stop; reset restores the factory calibration at any time.  The
 * region is given in the caller's picture and scaled to the device's 704 x 576
 * calibration frame (truncating).  Each call blocks for one or two exchanges;
 * start is a read-modify-write of the temperature parameters and must not run
 * concurrently with the temperature settings calls on the same device.
 * Failures write "vesk_client_capi_temp_calibration_<name> error:%d" to the log.
 */

/**
 * Starts a calibration: writes the scaled region, the reference temperature
 * (float32), the calibration switch (on or off) and the start mark, and turns
 * the temperature alarm on.
 *   0    written
 *   -1   not logged in, or an exchange failed
 *   -5   picture width or height not above 0, region right above the width or
 *        bottom above the height (nothing sent); or the temperature outside
 *        35.801..39.801 (device in Celsius) or 95.801..110.801 (Fahrenheit),
 *        or a NaN, checked in the device's unit after reading it (nothing written)
 *   else the device's refusal of the read or the write
 */
VESK_API int vesk_client_capi_temp_calibration_start(vesk_client_s *client, vesk_size_s size, vesk_rect_s region,
                                                     bool on, double temperature);
/** The calibration switch (*on, untouched when the device's byte is neither on
   nor off) and the reference temperature in the device's unit.  Makes no login
   check.  0; -1 null client or failed exchange; the device's refusal. */
VESK_API int vesk_client_capi_temp_calibration_get(vesk_client_s *client, bool *on, double *temperature);
/** Triggers a calibration measurement.  0; -1; the device's refusal (ret_code). */
VESK_API int vesk_client_capi_temp_calibration_trigger(vesk_client_s *client);
/**
 * Reads the calibration state.  Returns the answer's status: 0 when the state
 * is valid (then *state, when given, receives it), a non-zero status leaves
 * *state untouched; -1 not logged in or a failed exchange; the device's
 * negative ret_code.
 */
VESK_API int vesk_client_capi_temp_calibration_state(vesk_client_s *client, int *state);
/** Ends the calibration.  0; -1; the device's refusal (ret_code). */
VESK_API int vesk_client_capi_temp_calibration_stop(vesk_client_s *client);
/** Restores the factory calibration.  0; -1; the device's refusal (ret_code). */
VESK_API int vesk_client_capi_temp_calibration_reset(vesk_client_s *client);

/* ======================================================================== */
/* Device search                                                            */
/* ======================================================================== */

/**
 * Searches the local network for devices (devlink's multicast search, about
 * two seconds) and copies the parts of each device's description a caller
 * needs into search->entries, in devlink's order (descending address text).
 * No client record, no vesk_client_init and no login are needed.  Every text
 * of an entry is NUL-terminated: a device text that fills its field is cut to
 * the field's size less one.  devlink's arrays are released before it returns.
 *   0   search->count (at least 1) and search->entries filled; free the
 *       entries with vesk_client_capi_search_release
 *   -1  null search, the search failed, or no device answered (search left
 *       unchanged), or no memory for the entries
 * Blocks its thread for the whole search.  A filled record searched into
 * again loses its earlier entries: release first.  One record must not be
 * used by two threads at once.
 */
VESK_API int vesk_client_capi_search_device(vesk_search_t *search);
/** Frees the entries of a filled record and sets count 0, entries null.  An
 * empty record, a null record or a second release change nothing.  Always 0. */
VESK_API int vesk_client_capi_search_release(vesk_search_t *search);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* ======================================================================== */
/* Class facades                                                            */
/* ======================================================================== */

/**
 * VESKClient: the SDK as an object.  It declares the whole virtual interface
 * of the device operations; its own bodies refuse (-1, or null from
 * vesk_client_top) without doing anything.  The non-virtual functions work
 * on client records.  No data members: copies carry nothing, and any thread
 * may use an object under the threading rules of the flat functions.
 * The order of the virtual operations is part of the interface (derived
 * classes of callers rely on the table's layout): never reorder it.
 */
class VESK_API VESKClient {
public:
    VESKClient();
    VESKClient(const VESKClient &other);            /**< copies nothing: there are no data members */
    VESKClient &operator=(const VESKClient &other); /**< copies nothing: there are no data members */
    ~VESKClient();

    /** vesk_client_capi_alloc */
    vesk_client_s *vesk_client_alloc();
    /** -1 for a null client, else vesk_client_capi_free (0) */
    int vesk_client_free(vesk_client_s *client);
    /** vesk_client_capi_isconnect */
    bool vesk_client_isconnect(vesk_client_s *client);
    /** vesk_client_capi_recv_stop */
    int vesk_client_recv_stop(vesk_client_s *client, bool stop);
    /** vesk_client_capi_recv_isstop */
    bool vesk_client_recv_isstop(vesk_client_s *client);

    /* Lifecycle of a client record (see the lifecycle section), each the flat
       function of the same name.  Any thread, except where noted. */
    /** @{ */
    /** vesk_client_capi_set_command_deadline / _get_command_deadline */
    int vesk_client_set_command_deadline(vesk_client_s *client, int ms);
    int vesk_client_get_command_deadline(vesk_client_s *client);
    /** @} */
    /** @{ */
    /** vesk_client_capi_set_stall_limit / _get_stall_limit */
    int vesk_client_set_stall_limit(vesk_client_s *client, int ms);
    int vesk_client_get_stall_limit(vesk_client_s *client);
    /** @} */
    /** vesk_client_capi_cancel: from a thread other than the transfer's */
    int vesk_client_cancel(vesk_client_s *client);
    /** vesk_client_capi_set_state_callback: not from the state callback itself;
       the callback runs on the client's lifecycle thread */
    int vesk_client_set_state_callback(vesk_client_s *client, vesk_state_callback cb, void *user_data);
    /** vesk_client_capi_set_reconnect: attempts run on the client's lifecycle thread */
    int vesk_client_set_reconnect(vesk_client_s *client, bool on, int backoff_cap_ms);

    /** The client record a derived class works on; null here. */
    virtual vesk_client_s *vesk_client_top();
    /** @{ */
    /** Device operations: each is the flat function vesk_client_capi_<name> in VESKTempSDK. */
    virtual int vesk_client_connect(vesk_client_s *client);
    virtual int vesk_client_reconnect(vesk_client_s *client);
    virtual int vesk_client_close(vesk_client_s *client);
    virtual int vesk_client_gettime(vesk_client_s *client, int *time);
    virtual int vesk_client_settime(vesk_client_s *client, int time);
    virtual int vesk_client_audio_play_req(vesk_client_s *client, int clip);
    virtual int vesk_client_getcapture_count(vesk_client_s *client, int *count1, int *count2, int *count3);
    virtual int vesk_client_getdevice_info(vesk_client_s *client);
    virtual int vesk_client_getmask(vesk_client_s *client, bool *on);
    virtual int vesk_client_setmask(vesk_client_s *client, bool on);
    virtual int vesk_client_gettempunit(vesk_client_s *client, bool *celsius);
    virtual int vesk_client_settempunit(vesk_client_s *client, bool celsius);
    virtual int vesk_client_gettempthreshold(vesk_client_s *client, double *threshold);
    virtual int vesk_client_settempthreshold(vesk_client_s *client, bool celsius, double threshold);
    virtual int vesk_client_getalarm(vesk_client_s *client, bool *on);
    virtual int vesk_client_setalarm(vesk_client_s *client, bool on);
    virtual int vesk_client_getalarmaudiotype(vesk_client_s *client, int *type);
    virtual int vesk_client_setalarmaudiotype(vesk_client_s *client, int type);
    virtual int vesk_client_getalarmaudio(vesk_client_s *client, int *volume);
    virtual int vesk_client_setalarmaudio(vesk_client_s *client, int volume);
    virtual int vesk_client_temp_calibration_get(vesk_client_s *client, bool *on, double *temperature);
    virtual int vesk_client_temp_calibration_start(vesk_client_s *client, vesk_size_s size, vesk_rect_s region, bool on,
                                                   double temperature);
    virtual int vesk_client_temp_calibration_trigger(vesk_client_s *client);
    virtual int vesk_client_temp_calibration_state(vesk_client_s *client, int *state);
    virtual int vesk_client_temp_calibration_stop(vesk_client_s *client);
    virtual int vesk_client_temp_calibration_reset(vesk_client_s *client);
    virtual int vesk_client_video_stream_request(vesk_client_s *client, int channel, int stream);
    virtual int vesk_client_video_stream_stop(vesk_client_s *client, int live_id);
    virtual int vesk_client_aianalysis_data_request(vesk_client_s *client, int channel, int kind);
    virtual int vesk_client_aianalysis_data_stop(vesk_client_s *client, int id);
    virtual int vesk_client_getcaptureface(vesk_client_s *client, VESK_SEARCH_TYPE type, unsigned int start,
                                           unsigned int end, int *count);
    virtual int vesk_client_getcaptureface_release(vesk_client_s *client);
    virtual int vesk_client_getnetwork(vesk_client_s *client, char *address, char *netmask, char *gateway, bool *dhcp);
    virtual int vesk_client_setnetwork(vesk_client_s *client, char *address, char *netmask, char *gateway);
    virtual int vesk_client_reset(vesk_client_s *client, int mode);
    virtual int vesk_client_getvideo_decode(vesk_client_s *client, int a, int b, vesk_video_t *video);
    virtual int vesk_client_setvideo_decode(vesk_client_s *client, int a, int b, vesk_video_t *video);
    virtual int vesk_client_search_device(vesk_search_t *search);
    virtual int vesk_client_search_release(vesk_search_t *search);
    virtual int vesk_client_palntsc(vesk_client_s *client, int mode);
    virtual int vesk_client_getftpserver(vesk_client_s *client, char *server, char *user, char *password,
                                         char *directory, int *port);
    virtual int vesk_client_setftpserver(vesk_client_s *client, char *server, char *user, char *password,
                                         char *directory, int port);
    virtual int vesk_client_gethttpserver(vesk_client_s *client, char *text1, char *text2, char *text3);
    virtual int vesk_client_sethttpserver(vesk_client_s *client, char *text1, char *text2, char *text3);
    virtual int vesk_client_getmaillocal(vesk_client_s *client, char *text1, char *text2, char *text3, char *text4,
                                         int *port);
    virtual int vesk_client_setmaillocal(vesk_client_s *client, char *text1, char *text2, char *text3, char *text4,
                                         int port);
    virtual int vesk_client_getmailurl(vesk_client_s *client, char *text1, char *text2, char *text3);
    virtual int vesk_client_setmailurl(vesk_client_s *client, char *text1, char *text2, char *text3);
    virtual int vesk_client_getIOprobe(vesk_client_s *client, int channel, bool *enable, int *a, int *b);
    virtual int vesk_client_setIOprobe(vesk_client_s *client, int channel, bool enable, int a, int b);
    virtual int vesk_client_getIOprobeTime(vesk_client_s *client, int channel, vesk_IOprobeTime_t *schedule);
    virtual int vesk_client_setIOprobeTime(vesk_client_s *client, int channel, vesk_IOprobeTime_t *schedule);
    virtual int vesk_client_getIOprobeLinkAct(vesk_client_s *client, int channel, vesk_IOprobeLinkAct_t *links);
    virtual int vesk_client_setIOprobeLinkAct(vesk_client_s *client, int channel, vesk_IOprobeLinkAct_t *links);
    virtual int vesk_client_software_update(vesk_client_s *client, char *local_path);
    virtual int vesk_client_download_file(vesk_client_s *client, char *device_path, char *local_path);
    virtual int vesk_client_upload_file(vesk_client_s *client, char *device_path, char *local_path);
    virtual int vesk_client_run_shellcmd(vesk_client_s *client, char *command);
    /** @} */
};

/**
 * VESKTempSDK: binds every virtual operation except vesk_client_top to the
 * flat function of the same name (arguments unchanged, its result returned),
 * and starts and stops the library.  Destroying an object stops the library
 * (vesk_client_uninit) whatever other objects still use it.
 */
class VESK_API VESKTempSDK : public VESKClient {
public:
    VESKTempSDK();
    VESKTempSDK(const VESKTempSDK &other);            /**< copies nothing; each copy stops the library when destroyed */
    VESKTempSDK &operator=(const VESKTempSDK &other); /**< copies nothing */
    ~VESKTempSDK();                                   /**< VESKTempSDKUnInit */

    /** vesk_client_init */
    int VESKTempSDKInit();
    /** vesk_client_uninit */
    int VESKTempSDKUnInit();

    int vesk_client_connect(vesk_client_s *client) override;
    int vesk_client_reconnect(vesk_client_s *client) override;
    int vesk_client_close(vesk_client_s *client) override;
    int vesk_client_getcapture_count(vesk_client_s *client, int *count1, int *count2, int *count3) override;
    int vesk_client_getdevice_info(vesk_client_s *client) override;
    int vesk_client_getcaptureface(vesk_client_s *client, VESK_SEARCH_TYPE type, unsigned int start, unsigned int end,
                                   int *count) override;
    int vesk_client_getcaptureface_release(vesk_client_s *client) override;
    int vesk_client_software_update(vesk_client_s *client, char *local_path) override;
    int vesk_client_download_file(vesk_client_s *client, char *device_path, char *local_path) override;
    int vesk_client_upload_file(vesk_client_s *client, char *device_path, char *local_path) override;
    /* settings and calibration bindings */
    int vesk_client_gettime(vesk_client_s *client, int *time) override;
    int vesk_client_settime(vesk_client_s *client, int time) override;
    int vesk_client_audio_play_req(vesk_client_s *client, int clip) override;
    int vesk_client_getmask(vesk_client_s *client, bool *on) override;
    int vesk_client_setmask(vesk_client_s *client, bool on) override;
    int vesk_client_gettempunit(vesk_client_s *client, bool *celsius) override;
    int vesk_client_settempunit(vesk_client_s *client, bool celsius) override;
    int vesk_client_gettempthreshold(vesk_client_s *client, double *threshold) override;
    int vesk_client_settempthreshold(vesk_client_s *client, bool celsius, double threshold) override;
    int vesk_client_getalarm(vesk_client_s *client, bool *on) override;
    int vesk_client_setalarm(vesk_client_s *client, bool on) override;
    int vesk_client_getalarmaudiotype(vesk_client_s *client, int *type) override;
    int vesk_client_setalarmaudiotype(vesk_client_s *client, int type) override;
    int vesk_client_getalarmaudio(vesk_client_s *client, int *volume) override;
    int vesk_client_setalarmaudio(vesk_client_s *client, int volume) override;
    int vesk_client_temp_calibration_get(vesk_client_s *client, bool *on, double *temperature) override;
    int vesk_client_temp_calibration_start(vesk_client_s *client, vesk_size_s size, vesk_rect_s region, bool on,
                                           double temperature) override;
    int vesk_client_temp_calibration_trigger(vesk_client_s *client) override;
    int vesk_client_temp_calibration_state(vesk_client_s *client, int *state) override;
    int vesk_client_temp_calibration_stop(vesk_client_s *client) override;
    int vesk_client_temp_calibration_reset(vesk_client_s *client) override;
    int vesk_client_aianalysis_data_request(vesk_client_s *client, int channel, int kind) override;
    int vesk_client_aianalysis_data_stop(vesk_client_s *client, int id) override;
    int vesk_client_getnetwork(vesk_client_s *client, char *address, char *netmask, char *gateway, bool *dhcp) override;
    int vesk_client_setnetwork(vesk_client_s *client, char *address, char *netmask, char *gateway) override;
    int vesk_client_reset(vesk_client_s *client, int mode) override;
    int vesk_client_getvideo_decode(vesk_client_s *client, int a, int b, vesk_video_t *video) override;
    int vesk_client_setvideo_decode(vesk_client_s *client, int a, int b, vesk_video_t *video) override;
    int vesk_client_palntsc(vesk_client_s *client, int mode) override;
    int vesk_client_getftpserver(vesk_client_s *client, char *server, char *user, char *password, char *directory,
                                 int *port) override;
    int vesk_client_setftpserver(vesk_client_s *client, char *server, char *user, char *password, char *directory,
                                 int port) override;
    int vesk_client_gethttpserver(vesk_client_s *client, char *text1, char *text2, char *text3) override;
    int vesk_client_sethttpserver(vesk_client_s *client, char *text1, char *text2, char *text3) override;
    int vesk_client_getmaillocal(vesk_client_s *client, char *text1, char *text2, char *text3, char *text4,
                                 int *port) override;
    int vesk_client_setmaillocal(vesk_client_s *client, char *text1, char *text2, char *text3, char *text4,
                                 int port) override;
    int vesk_client_getmailurl(vesk_client_s *client, char *text1, char *text2, char *text3) override;
    int vesk_client_setmailurl(vesk_client_s *client, char *text1, char *text2, char *text3) override;
    int vesk_client_getIOprobe(vesk_client_s *client, int channel, bool *enable, int *a, int *b) override;
    int vesk_client_setIOprobe(vesk_client_s *client, int channel, bool enable, int a, int b) override;
    int vesk_client_getIOprobeTime(vesk_client_s *client, int channel, vesk_IOprobeTime_t *schedule) override;
    int vesk_client_setIOprobeTime(vesk_client_s *client, int channel, vesk_IOprobeTime_t *schedule) override;
    int vesk_client_getIOprobeLinkAct(vesk_client_s *client, int channel, vesk_IOprobeLinkAct_t *links) override;
    int vesk_client_setIOprobeLinkAct(vesk_client_s *client, int channel, vesk_IOprobeLinkAct_t *links) override;
    int vesk_client_run_shellcmd(vesk_client_s *client, char *command) override;
    /* end of settings and calibration bindings */
    /* video-stream bindings */
    int vesk_client_video_stream_request(vesk_client_s *client, int channel, int stream) override;
    int vesk_client_video_stream_stop(vesk_client_s *client, int live_id) override;
    /* end of video-stream bindings */
    /* device-search bindings */
    int vesk_client_search_device(vesk_search_t *search) override;
    int vesk_client_search_release(vesk_search_t *search) override;
    /* end of device-search bindings */
};
#endif

#endif /* VESK_CLIENT_H */

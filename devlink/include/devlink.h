/** @file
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
 *   a second caller waits until the first has read its answer.  By default
 *   there is no command time-out: a call returns when the answer arrives or
 *   the session ends (devlink_set_command_deadline sets a limit).  Callbacks run on devlink's threads: the data
 * callback on the connection's receive thread (or, on a direct connection, on a thread whose command on that session
 * waits for its answer: it reads the connection meanwhile, packets in arrival order), the disconnect callback on the
 * thread that closes the session.  A callback must not call ai_p2p_client_connect, ai_p2p_client_close or
 * ai_p2p_client_deinit (the disconnect callback runs with the transport's session table locked), and the data callback
 * must not send a command on its own handle: the answer would have to arrive on the very thread that waits for it. Hand
 * such work to another thread.
 *
 * Texts from the device
 * ---------------------
 *   A record field marked "NUL-terminated" in an answer is NUL-terminated within
 *   its field whatever the device sent: devlink writes NUL into the field's last
 *   byte, so a device text that fills the whole field loses its last character
 *   (and a reader never runs past the field).  Fields marked "the device's" and
 *   the texts of the LAN search records (mbMsgT, DowseDevice) are handed out
 *   exactly as received and may fill their fields without a NUL.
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

#define PACKET_FLAG 0x8866           /**< magic of every packet header */
#define PACKET_MAX_SIZE 6000000      /**< largest payload a receiver accepts */
#define PACKET_MAX_RESP_SIZE 5000000 /**< largest answer payload stored */

#define PACKET_TYPE_STREAM 1      /**< device: live video, AI data; client: talk audio */
#define PACKET_TYPE_COMMAND 2     /**< requests (N) and answers (N+1) */
#define PACKET_TYPE_FILE 3        /**< file blocks: command 2 single, 3 multi-file */
#define PACKET_TYPE_ALIVE 4       /**< heartbeat, header only */
#define PACKET_TYPE_TRANSPARENT 5 /**< opaque pass-through data, command 1 */

/** The 16-byte little-endian header in front of every packet. */
typedef struct PACKET_HEAD_ST {
    uint16_t flag;     /**< always 0x8866 */
    uint16_t type;     /**< PACKET_TYPE_* */
    uint32_t command;  /**< request/answer number, or the sub-kind of other types */
    uint32_t size;     /**< payload bytes that follow the header */
    uint32_t reserved; /**< 0xFFFFFFFF on every packet devlink sends; passed through on receipt */
} PACKET_HEAD_ST;
DEVLINK_STATIC_ASSERT(sizeof(PACKET_HEAD_ST) == 16, "PACKET_HEAD_ST is 16 bytes");

/* ======================================================================== */
/* Sessions                                                                 */
/* ======================================================================== */

/** Transport types of p2p_init_param.type. */
#define DS_P2P_SHANGYUN 0 /**< relayed peer-to-peer by device ID (plus direct TCP) */
#define DS_P2P_LMJ 1      /**< recognised and refused */
#define DS_P2P_SELF 2     /**< direct TCP only; what the SDK uses */

#define DEVLINK_DEVICE_PORT 51168 /**< the device's TCP packet server */
#define DEVLINK_MAX_SESSIONS 48   /**< slots 0..23 the start-up transport, 24..47 direct TCP */

/** Start-up record for ai_p2p_client_init. */
typedef struct p2p_init_param {
    int32_t type;              /**< DS_P2P_SHANGYUN, DS_P2P_LMJ or DS_P2P_SELF */
    char reserved[128];        /**< not read; leave zero */
    char p2p_init_string[512]; /**< NUL-terminated service string for the relayed transport */
} p2p_init_param;
DEVLINK_STATIC_ASSERT(sizeof(p2p_init_param) == 644, "p2p_init_param layout");

/**
 * Data callback: receives stream, file (other than transfer blocks) and
 * transparent packets of one session, on the receive thread (see Threads above).  head is the whole
 * header by value; data is valid only during the call.  A negative result ends
 * the session, except for transparent data where it is ignored.
 */
typedef int (*devlink_data_cb)(int handle, PACKET_HEAD_ST head, void *data, int len, void *user_data);
/** Disconnect callback: the session has ended.  Result ignored. */
typedef int (*devlink_disconnect_cb)(int handle, void *user_data);

/**
 * Starts the library and its transport.
 *   0      started
 *   -1     already started, transport refused (DS_P2P_LMJ, unknown type, relayed
 *          transport unavailable), null argument, or an invalid login-key prefix
 *   -1005  socket layer could not be started
 *   -12    session tables could not be allocated
 * May be called again after ai_p2p_client_deinit.
 */
DEVLINK_API int ai_p2p_client_init(const p2p_init_param *param);

/** Stops every session and the library.  Always 0.  Do not call from a callback. */
DEVLINK_API int ai_p2p_client_deinit(void);

/**
 * Opens a session.  A dotted IPv4 address connects directly to port 51168 (up
 * to 15 s); anything else is taken as a device ID for the relayed transport.
 * The callbacks and user_data are installed before the first packet can reach
 * them.  Returns the handle (2001000..2099999 for direct TCP) or -1 (no target,
 * not initialised, connect failed, all 24 direct slots in use).
 */
DEVLINK_API int ai_p2p_client_connect(const char *target, devlink_data_cb data_cb, devlink_disconnect_cb disconnect_cb,
                                      void *user_data);

/**
 * Closes a session.  The disconnect callback runs once before this returns.
 * Commands waiting on the handle return -1.  0, or -1 for an unknown handle or
 * an uninitialised library.
 */
DEVLINK_API int ai_p2p_client_close(int handle);

/** @{ */
/**
 * Command deadline of a session, in milliseconds; 0 (the default of every new
 * session) waits for an answer without limit.  A command whose answer has not
 * come within the deadline returns DEVLINK_ERR_TIMEOUT (the functions of kind
 * A, G, S and L and the login; the others -1), and the session is closed
 * before the call returns, with the disconnect callback run on the calling
 * thread: a late answer could otherwise be taken for the next command's.  The
 * deadline counts from the moment the request is written.  Any thread.
 *   set: 0, or -1 for an unknown handle or a negative ms
 *   get: the deadline, or -1 for an unknown handle
 */
DEVLINK_API int devlink_set_command_deadline(int handle, int ms);
DEVLINK_API int devlink_get_command_deadline(int handle);
/** @} */

/** Why a session ended, as devlink_session_end_cause reports it. */
#define DEVLINK_END_LINK 1     /**< the link was lost or the device closed it */
#define DEVLINK_END_CALLER 2   /**< ai_p2p_client_close */
#define DEVLINK_END_DEADLINE 3 /**< a command passed the session's deadline */

/**
 * Inside a disconnect callback for handle: why the session ended
 * (DEVLINK_END_*).  -1 for any other handle or outside the callback.  Only
 * meaningful on the thread that runs the callback.
 */
DEVLINK_API int devlink_session_end_cause(int handle);

/** @{ */
/** Redirects devlink's log lines (each one complete, with its newline).  NULL restores the default. */
typedef void (*devlink_log_cb)(const char *line, void *user_data);
DEVLINK_API void devlink_set_log_callback(devlink_log_cb cb, void *user_data);
/** @} */

/**
 * The library's version, "MAJOR.MINOR.PATCH" (the version it was built as, not
 * the one a program was compiled against).  A static string: never freed.  Any
 * thread, also before ai_p2p_client_init.
 */
DEVLINK_API const char *devlink_version(void);

/* ======================================================================== */
/* Login                                                                    */
/* ======================================================================== */

/** Login request, command 1.  The password is sent AES-128 encrypted. */
typedef struct LOGIN_REQ_ST {
    char username[24];   /**< NUL-terminated, sent as given */
    char password[24];   /**< clear text in; bytes 0..15 ciphertext, 16..23 zero on the wire */
    char key[8];         /**< anything in; the five key letters and a NUL on the wire, bytes 6..7 as given */
    uint8_t reserved[4]; /**< sent as given */
} LOGIN_REQ_ST;
DEVLINK_STATIC_ASSERT(sizeof(LOGIN_REQ_ST) == 60, "LOGIN_REQ_ST is 60 bytes");

/**
 * Logs a freshly connected session in.  Returns the device's ret_code (0 ok,
 * -2 user limit reached, -3 wrong user name or password, other negative codes
 * passed through), or -1 for an unknown handle or a session that ended.
 */
DEVLINK_API int client_auth_login_req(int handle, LOGIN_REQ_ST req);

/* ======================================================================== */
/* LAN device search and network re-configuration                           */
/* ======================================================================== */
/**
 * Two operations talk to devices on the local network without a session, by
 * UDP multicast to the group 224.0.0.99: client_search_device finds the
 * devices that answer within about two seconds, client_user_changed_net_data
 * sends new network settings to one device found that way.  Every local IPv4
 * interface that is up takes part (loopback excluded, at most 16): on each one
 * the client binds UDP port 40082 to the interface address, joins the group
 * there, sends its requests to 224.0.0.99 port 40086 from that socket (TTL 1:
 * they never pass a router) and hears the answers the devices send to that
 * address and port.  Devices may also answer to the group (224.0.0.99 port
 * 40082): a second socket per interface, bound to the group and port and
 * taking only the group datagrams that arrive on its own interface, hears
 * those.  An answer heard both ways is merged like any repeated answer.
 *
 * Threads: the calling thread sends; one listening thread per interface
 * ("lan-search" / "lan-netchange") receives for one to two seconds; all of
 * them end before the call returns.  Locks: a library-wide call lock
 * serialises the two operations (they share port 40082, so a second call
 * waits for the first); within a search the result lock guards the result
 * arrays while listening threads merge answers.  The call lock is taken
 * before the result lock; neither is held while another devlink lock is.
 *
 * Everything a device sends is untrusted: only datagrams of the exact sizes
 * below are taken, copied whole into fixed-size records; texts are compared
 * only within their fields.
 */
#define LAN_GROUP_ADDRESS "224.0.0.99"  /**< multicast group of every LAN message */
#define LAN_REQUEST_PORT 40086          /**< devices listen here */
#define LAN_REPLY_PORT 40082            /**< the client sends from and listens on this port */
#define LAN_MSG_HEAD_SIZE 152           /**< mbMsgT */
#define LAN_DEVICE_SIZE 872             /**< DowseDevice */
#define LAN_SEARCH_ANSWER_SIZE 1024     /**< mbMsgT + DowseDevice; datagrams of other sizes are ignored */
#define LAN_NET_CHANGE_PAYLOAD_SIZE 592 /**< payload of a network-change request */
#define LAN_NET_CHANGE_SIZE 744         /**< whole network-change request */
#define MAX_ONCE_SERCH_DEVICE_NUM 255   /**< devices one search keeps; later ones are dropped */

/** Header of every LAN message, both directions (little-endian).  The ids of an
 * answer are the device's bytes, not necessarily NUL-terminated. */
typedef struct mbMsgT {
    char sender_id[32];   /**< search: the 4-digit search token; change: the caller's id; answers: the device's id */
    char receiver_id[32]; /**< search: "general_dst"; change: the target device's id; acks: the request's sender id */
    uint32_t code1;       /**< 1 search, 3 network change (device-defined in answers) */
    uint32_t code2;       /**< 0 search, 4 network change */
    uint32_t code3;       /**< 2 search, 1 network change */
    uint32_t reply_port;  /**< 40082: where answers are expected */
    uint32_t result;      /**< 0 in requests; in a network-change ack 0 = accepted */
    uint8_t block[64];    /**< search: zero; change: the caller's header block; answers: the device's */
    uint32_t payload_len; /**< bytes after the header: 0 search, 592 change */
} mbMsgT;
DEVLINK_STATIC_ASSERT(sizeof(mbMsgT) == 152, "mbMsgT is 152 bytes");
DEVLINK_STATIC_ASSERT(offsetof(mbMsgT, code1) == 64, "mbMsgT.code1 at 64");
DEVLINK_STATIC_ASSERT(offsetof(mbMsgT, reply_port) == 76, "mbMsgT.reply_port at 76");
DEVLINK_STATIC_ASSERT(offsetof(mbMsgT, result) == 80, "mbMsgT.result at 80");
DEVLINK_STATIC_ASSERT(offsetof(mbMsgT, block) == 84, "mbMsgT.block at 84");
DEVLINK_STATIC_ASSERT(offsetof(mbMsgT, payload_len) == 148, "mbMsgT.payload_len at 148");

/** One network sub-record of a device description (168 bytes). */
typedef struct LAN_NET_RECORD_ST {
    uint32_t word0; /**< the device's */
    uint32_t mode;  /**< mode word: a network change with the mode flag sets 1 (address by the device's own means) */
    uint8_t bytes8[32]; /**< the device's (SDK: network text 1) */
    char address[64];   /**< the address text; orders search results (SDK: network text 2) */
    char text104[32];   /**< network-change text C goes here (SDK: network text 3) */
    char text136[32];   /**< network-change text B goes here (SDK: network text 4) */
} LAN_NET_RECORD_ST;
DEVLINK_STATIC_ASSERT(sizeof(LAN_NET_RECORD_ST) == 168, "LAN_NET_RECORD_ST is 168 bytes");
DEVLINK_STATIC_ASSERT(offsetof(LAN_NET_RECORD_ST, address) == 40, "LAN_NET_RECORD_ST.address at 40");
DEVLINK_STATIC_ASSERT(offsetof(LAN_NET_RECORD_ST, text104) == 104, "LAN_NET_RECORD_ST.text104 at 104");
DEVLINK_STATIC_ASSERT(offsetof(LAN_NET_RECORD_ST, text136) == 136, "LAN_NET_RECORD_ST.text136 at 136");

/**
 * A device's description, the 872 bytes after the header of a search answer.
 * devlink reads only the network sub-records, the index and the four words;
 * the rest is carried unchanged (the SDK copies texts from it by position).
 * Its texts are the device's bytes: one may fill its field without a NUL.
 */
typedef struct DowseDevice {
    uint8_t device_0[280];    /**< the device's: names, identifiers, versions (texts at 4, 36, 68, ...) */
    LAN_NET_RECORD_ST net[3]; /**< net[0] identifies the device when answers are merged */
    uint8_t device_784[68];   /**< the device's (texts at 784 and 816, a byte at 848) */
    uint32_t net_index;       /**< 0..2: the sub-record whose address orders results (others: 0) */
    uint32_t words[4];        /**< copied into a network-change payload */
} DowseDevice;
DEVLINK_STATIC_ASSERT(sizeof(DowseDevice) == 872, "DowseDevice is 872 bytes");
DEVLINK_STATIC_ASSERT(offsetof(DowseDevice, net) == 280, "DowseDevice.net at 280");
DEVLINK_STATIC_ASSERT(offsetof(DowseDevice, net_index) == 852, "DowseDevice.net_index at 852");
DEVLINK_STATIC_ASSERT(offsetof(DowseDevice, words) == 856, "DowseDevice.words at 856");

/** Caller-owned result of client_search_device.  Not a wire record. */
typedef struct SEARCH_DEVICE_RESULT_ST {
    int32_t device_num;  /**< devices found, 0..255 */
    mbMsgT *msg;         /**< the header of each device's last answer; devlink-allocated, 255 entries of room */
    DowseDevice *device; /**< each device's description from its first answer; entry i belongs to msg[i] */
} SEARCH_DEVICE_RESULT_ST;

/** The caller's new settings for client_user_changed_net_data.  Not a wire record. */
typedef struct NET_CHANGE_PARAM_ST {
    char text_a[64];        /**< new address text: sub-record text at 40 */
    char text_b[32];        /**< sub-record text at 136 */
    char text_c[32];        /**< sub-record text at 104 */
    uint8_t block_d[64];    /**< payload bytes 504..567 */
    uint8_t unused_192[32]; /**< not read */
    char receiver_id[32];   /**< the target device's id (the sender id of its search answer) */
    char sender_id[32];     /**< the caller's id; an acknowledgement must name it */
    uint8_t head_block[64]; /**< header bytes 84..147 */
    uint8_t unused_352[32]; /**< not read */
    uint32_t mode_flag;     /**< non-zero: the new sub-record carries mode word 1 and no texts */
    uint32_t mode_value;    /**< with mode_flag set, 1 sets payload word 568 to 1 */
} NET_CHANGE_PARAM_ST;
DEVLINK_STATIC_ASSERT(sizeof(NET_CHANGE_PARAM_ST) == 392, "NET_CHANGE_PARAM_ST is 392 bytes");
DEVLINK_STATIC_ASSERT(offsetof(NET_CHANGE_PARAM_ST, receiver_id) == 224, "NET_CHANGE_PARAM_ST.receiver_id at 224");
DEVLINK_STATIC_ASSERT(offsetof(NET_CHANGE_PARAM_ST, mode_flag) == 384, "NET_CHANGE_PARAM_ST.mode_flag at 384");

/**
 * Searches the local network: three passes of the search request on every
 * interface (about one second), answers heard for one to two seconds, so the
 * call returns after about two seconds.  A device that answers several times
 * is listed once: its description from its first answer, the header of its
 * last.  The list is in descending string order of each device's address text
 * (so "192.168.1.9" comes before "192.168.1.10").
 *   0   result->device_num, msg and device filled (device_num may be 0);
 *       free both arrays with client_release_search_result
 *   -1  null result, no local IPv4 interface other than loopback, memory, or
 *       a listening thread could not be started (arrays freed, pointers null)
 * Blocks its caller; any thread; calls are serialised (see above).
 */
DEVLINK_API int client_search_device(SEARCH_DEVICE_RESULT_ST *result);

/** Frees both arrays of a search result and sets the pointers to null and the
 * count to 0.  0, or -1 for a null result.  Releasing twice is harmless. */
DEVLINK_API int client_release_search_result(SEARCH_DEVICE_RESULT_ST *result);

/**
 * Sends new network settings to one device, once on every interface: the
 * 152-byte header (code words 3, 4, 1, the receiver and sender ids and the
 * header block of param) and the 592-byte payload (a new sub-record 0 built
 * from param, the device's sub-records 1 and 2 unchanged, block D, the mode
 * word, the device's four words).  device is the description from a search.
 * param's texts and ids are taken up to their NUL, or whole when they fill
 * their field (the fields they go to have the same widths).
 *   1   the device acknowledged on some interface (an answer of at least 152
 *       bytes naming param->sender_id at offset 32, result word 0)
 *   -1  no acknowledgement, a refusal (result word not 0), a null argument,
 *       or no local IPv4 interface
 * Blocks about two seconds; any thread; serialised with client_search_device.
 */
DEVLINK_API int client_user_changed_net_data(const DowseDevice *device, const NET_CHANGE_PARAM_ST *param);

/* ======================================================================== */
/* Platform wrappers and time conversion                                    */
/* ======================================================================== */

/*
 * Portability wrappers with the results of the thread, lock and socket calls
 * they were modelled on: a close (releaseMutex, releaseCondx) and a release
 * (leaveCS) give non-zero (1) when done and 0 when not; a wait (enterCS) gives
 * 0 when obtained and -1 when it failed.  Mutexes are recursive: the owner may
 * enter again and leaves once per entry; only the owner can leave.
 */

/** A mutex, event or thread handle as the wrappers keep it. */
typedef void *DEVLINK_HANDLE;

/** Wall-clock time of ls_gettimeofday. */
typedef struct ls_timeval {
    int32_t tv_sec;  /**< seconds since 1970-01-01 UTC */
    int32_t tv_usec; /**< milliseconds of the current second times 1000 */
} ls_timeval;

/** Calendar time of the device records (Time_tToCustomTime, CustomTimeTotime_t). */
typedef struct CustomTime {
    int32_t year;    /**< full year, e.g. 2020 */
    uint8_t month;   /**< 1..12 */
    uint8_t day;     /**< 1..31 */
    uint8_t hour;    /**< 0..23 */
    uint8_t minute;  /**< 0..59 */
    uint8_t second;  /**< 0..59 */
    uint8_t weekday; /**< 0 = Sunday; filled by Time_tToCustomTime, ignored by CustomTimeTotime_t */
} CustomTime;

DEVLINK_API DEVLINK_HANDLE createMutex(DEVLINK_HANDLE *h); /**< unowned mutex; stored and returned */
DEVLINK_API int releaseMutex(DEVLINK_HANDLE *h);           /**< closes it: 1, or 0 for no handle */
DEVLINK_API int enterCS(DEVLINK_HANDLE *h);                /**< waits without limit; 0, or -1 for no handle */
DEVLINK_API int enterTryCS(DEVLINK_HANDLE *h, int ms);     /**< 0 obtained, -1 time-out or failure */
DEVLINK_API int leaveCS(DEVLINK_HANDLE *h);                /**< 1 released; 0 no handle, or not held by this thread */
DEVLINK_API DEVLINK_HANDLE createCondx(DEVLINK_HANDLE *h); /**< auto-reset event, not signalled */
DEVLINK_API int releaseCondx(DEVLINK_HANDLE *h);           /**< closes the event: 1, or 0 for no handle */
DEVLINK_API int setCondx(DEVLINK_HANDLE *h);               /**< signals the event: one waiter wakes */
DEVLINK_API int waitCondx(DEVLINK_HANDLE *h, int ms);      /**< 0 signalled, -1 time-out; ms < 0 waits without limit */
DEVLINK_API int pthreadJoinx(DEVLINK_HANDLE h);            /**< waits for the thread, frees its handle */
DEVLINK_API int pthread_create_ex(DEVLINK_HANDLE *h, void *attr, void *(*start)(void *), void *arg); /**< 0 or -1 */
DEVLINK_API int ls_gettimeofday(ls_timeval *tv);                                                     /**< 0 */
DEVLINK_API void ls_usleep(int usec); /**< usec/1000 ms, at least 1 ms */
DEVLINK_API int select_ex(int n, void *readfds, void *writefds, void *errorfds,
                          void *timeout);                            /**< select(2) on fd_set pointers; n is not read */
DEVLINK_API int connect_ex(int sock, const void *addr, int addrlen); /**< 15 s limit; 1 ok, -1 failure */
DEVLINK_API int platform_socket_set_buf(int sock, int rcvbuf, int sndbuf); /**< failures printed to stderr; 0 */
DEVLINK_API int platform_socket_nonblock(int sock, int nonblock);          /**< the fcntl result */
DEVLINK_API int platform_socket_timeout(int sock, int seconds);            /**< receive and send time-outs; 0 */
DEVLINK_API int platform_socket_keepalive(int sock);                       /**< does nothing; 0 */
/** @{ */
/** Waits for *status to become want while it holds 1, in 50 ms steps, up to timeout_us.  0 or -1.
 * The word is read atomically (acquire); another thread should store it atomically too. */
DEVLINK_API int wait_answer_sleep(volatile int *status, int timeout_us, int want);
DEVLINK_API void Time_tToCustomTime(int32_t t, CustomTime *out); /**< UTC calendar time */
DEVLINK_API int64_t CustomTimeTotime_t(CustomTime t); /**< fields read as local time; -1 if unrepresentable */
/** @} */

/* ======================================================================== */
/* Command set                                                              */
/* ======================================================================== */
/*
 * Every command below is one synchronous request/answer exchange on a
 * connected handle: the function looks the handle up, takes the session's
 * command lock for the whole exchange (a second caller on the same handle
 * waits), sends the request, waits without time-out for the answer, copies
 * out what the caller asked for and returns.  Different handles run in
 * parallel.  Any thread may call any function.  Requests of this section
 * travel on session channel 0 (the file-transfer starts and stops below use
 * channel 2).
 *
 * Results, by kind (each declaration names its kind):
 *   A  action: the answer's ret_code (0 done, negative the device's error).
 *   G  get: copies the answer record into the caller's record, whose first
 *      field is ret_code, and returns that field.  An answer shorter than the
 *      record leaves the rest of the caller's record zero.
 *   S  start: the new stream's handle (0 or more, the answer's second word),
 *      or the answer's negative ret_code.
 *   L  list: fills a caller-owned LIST_RESULT_ST with ret_code, count and a
 *      devlink-allocated array; returns the stored ret_code.  The count never
 *      exceeds the whole entries the answer actually carried.
 *   X  not offered: sends nothing, returns -16 (DEVLINK_ERR_NOT_SUPPORTED).
 * Every sending function also returns -1 when the handle has no session, the
 * send fails, the session ends while the call waits, or (G, L and picture
 * results) the result pointer is NULL; then nothing is sent and the caller's
 * records stay as they were (except the three list functions that clear their
 * result first: search_face_info_req, client_rec_search_req,
 * client_ai_portrait_cmp_req).
 *
 * Wire records are little-endian with natural alignment; "data"/"device_*"
 * members are the device's bytes, carried unchanged: write back what you read.
 * Records that carry a picture end, on the wire, with a length word and a
 * 4-byte address slot; the real address is the pointer member placed after
 * the wire image (*_WIRE_SIZE bytes travel, never the pointer).
 *
 * Ownership: every array or picture devlink hands back (LIST_RESULT_ST.items,
 * FACE_PAGE_RESULT_ST.items, CAPTURE_JPEG_ST.picture,
 * PORTRAIT_PICK_RESULT_ST.picture) is freed only by its release function,
 * never by the caller's allocator.  A result record that still holds an array
 * must be released before it is reused.
 */

/** Result codes shared by the device, devlink and the SDK. */
#define DEVLINK_OK 0
#define DEVLINK_ERR_FAILED (-1)         /**< local failure or device error */
#define DEVLINK_ERR_USER_LIMIT (-2)     /**< the device's user limit is reached */
#define DEVLINK_ERR_LOGIN (-3)          /**< wrong user name or password */
#define DEVLINK_ERR_LIVE_LIMIT (-4)     /**< live-stream limit reached */
#define DEVLINK_ERR_AIDATA_LIMIT (-5)   /**< AI-data stream limit reached (the SDK: out of range) */
#define DEVLINK_ERR_PLAYBACK_LIMIT (-6) /**< playback limit reached */
#define DEVLINK_ERR_FILE_OPEN (-7)      /**< file cannot be opened */
#define DEVLINK_ERR_NO_FILE (-8)        /**< file does not exist */
#define DEVLINK_ERR_TRANSFER_LIMIT (-9) /**< file-transfer limit reached */
#define DEVLINK_ERR_WRITE_OPEN (-10)    /**< a write file is already open */
#define DEVLINK_ERR_PICTURE (-11)       /**< picture refused: it does not meet the device's requirements */
#define DEVLINK_ERR_MEMORY (-12)        /**< memory allocation failed */
#define DEVLINK_ERR_TASK (-15)          /**< file task cannot be opened */
#define DEVLINK_ERR_NOT_SUPPORTED (-16) /**< not supported (kind X) */
#define DEVLINK_ERR_TOO_LARGE (-17)     /**< size too large */
#define DEVLINK_ERR_UPGRADE_FILE (-101) /**< upgrade file error */
#define DEVLINK_ERR_TIMEOUT (-110)      /**< no answer within the caller's deadline (never sent by a device) */
#define DEVLINK_ERR_CANCELLED (-125)    /**< the caller cancelled the operation (never sent by a device) */

/** @{ */
/**
 * Readable result codes.  devlink_strerror returns "NAME: meaning" (for
 * example "DEVLINK_ERR_LOGIN: wrong user name or password"), devlink_errname
 * the name alone ("DEVLINK_ERR_LOGIN"); 0 and positive values are
 * "DEVLINK_OK".  A code with no name gives "DEVLINK_ERR_UNKNOWN: not a known
 * result code" and "DEVLINK_ERR_UNKNOWN".  Both return static texts (never
 * free them), need no init and may be called from any thread.
 */
DEVLINK_API const char *devlink_strerror(int code);
DEVLINK_API const char *devlink_errname(int code);
/** @} */

/** Shorthands for the layout checks below. */
#define DEVLINK_SIZE(T, n) DEVLINK_STATIC_ASSERT(sizeof(T) == (n), #T " is " #n " bytes")
#define DEVLINK_AT(T, f, n) DEVLINK_STATIC_ASSERT(offsetof(T, f) == (n), #T "." #f " at " #n)

/* ------------------------------------------------------------------------ */
/* Result lists and captured faces                                          */
/* ------------------------------------------------------------------------ */

/**
 * Caller-owned result of every list command (face search, recording search,
 * portrait query, portrait compare).  Not a wire record.  Fill it empty
 * (all zero), pass it to one list call, read it, then give it to the matching
 * release function, which frees items and sets it to NULL.
 */
typedef struct LIST_RESULT_ST {
    int32_t ret_code; /**< the answer's ret_code */
    int32_t count;    /**< entries in items; cut to the whole entries received */
    void *items;      /**< count entries allocated by devlink (type per command), NULL when count is 0 */
} LIST_RESULT_ST;
DEVLINK_AT(LIST_RESULT_ST, ret_code, 0);
DEVLINK_AT(LIST_RESULT_ST, count, 4);

/** One captured face: an entry of the face searches, 856 bytes, contiguous. */
typedef struct CAPTURE_FACE_ST {
    uint8_t capture_data[328]; /**< the device's data of the capture, passed on unchanged */
    char picture1_path[264];   /**< NUL-terminated device path of the first picture */
    char picture2_path[264];   /**< NUL-terminated device path of the second picture */
} CAPTURE_FACE_ST;
DEVLINK_SIZE(CAPTURE_FACE_ST, 856);
DEVLINK_AT(CAPTURE_FACE_ST, picture1_path, 328);
DEVLINK_AT(CAPTURE_FACE_ST, picture2_path, 592);

/** Face search type codes of search_face_info_req. */
#define FACE_SEARCH_NORMAL 9   /**< normal-temperature captures */
#define FACE_SEARCH_ABNORMAL 3 /**< abnormal-temperature captures */
#define FACE_SEARCH_NO_MASK 5  /**< captures without a mask */
#define FACE_SEARCH_KIND7 7    /**< the fourth kind (the SDK's search type 4) */

/** Answer header of the face, recording, portrait-query and compare lists (12 bytes). */
typedef struct LIST_HEAD_ST {
    int32_t ret_code; /**< 0 done, negative error */
    int32_t count;    /**< entries announced after the header */
    int32_t device;   /**< not used by the client */
} LIST_HEAD_ST;
DEVLINK_SIZE(LIST_HEAD_ST, 12);

/** Request of client_search_face_info_by_page_req: eight device-defined words. */
typedef struct FACE_PAGE_REQ_ST {
    int32_t words[8]; /**< the device's */
} FACE_PAGE_REQ_ST;
DEVLINK_SIZE(FACE_PAGE_REQ_ST, 32);

/**
 * Result of client_search_face_info_by_page_req: the 32-byte answer header
 * (words 0..7), then the array address.  Not a wire record.
 * Freed by client_release_search_face_by_page_result.
 */
typedef struct FACE_PAGE_RESULT_ST {
    int32_t ret_code;       /**< answer word 0 */
    int32_t device[5];      /**< answer words 1..5, the device's */
    int32_t count;          /**< answer word 6: entries in items, cut to the entries received */
    uint32_t items_slot;    /**< answer word 7's place; set to 0 (the address is items) */
    CAPTURE_FACE_ST *items; /**< count entries allocated by devlink, or NULL */
} FACE_PAGE_RESULT_ST;
DEVLINK_AT(FACE_PAGE_RESULT_ST, count, 24);
DEVLINK_AT(FACE_PAGE_RESULT_ST, items_slot, 28);
DEVLINK_STATIC_ASSERT(offsetof(FACE_PAGE_RESULT_ST, items) >= 32, "items after the 32-byte header");
#define FACE_PAGE_HEAD_WIRE_SIZE 32 /**< bytes of FACE_PAGE_RESULT_ST on the wire, before the items */

/** Request of client_search_face_info_by_field_req: nineteen device-defined words. */
typedef struct FACE_FIELD_REQ_ST {
    int32_t words[19]; /**< the device's */
} FACE_FIELD_REQ_ST;
DEVLINK_SIZE(FACE_FIELD_REQ_ST, 76);

/** Answer of client_search_face_info_by_field_req, copied whole. */
typedef struct FACE_FIELD_RESULT_ST {
    int32_t ret_code;   /**< 0 done, negative error */
    uint8_t data[6324]; /**< the device's */
} FACE_FIELD_RESULT_ST;
DEVLINK_SIZE(FACE_FIELD_RESULT_ST, 6328);

/** Today's capture counters (answer of client_get_today_peoplecount_req). */
typedef struct PEOPLE_COUNT_ST {
    int32_t ret_code; /**< 0 done, negative error */
    int32_t count[3]; /**< the device's three counters of today, in the device's order */
} PEOPLE_COUNT_ST;
DEVLINK_SIZE(PEOPLE_COUNT_ST, 16);

/** One entry of a recording search, carried unchanged. */
typedef struct REC_ENTRY_ST {
    uint8_t data[16]; /**< the device's */
} REC_ENTRY_ST;
DEVLINK_SIZE(REC_ENTRY_ST, 16);

/* ------------------------------------------------------------------------ */
/* Portrait library                                                         */
/* ------------------------------------------------------------------------ */

/** Request of client_ai_portrait_pick_up_req; the picture follows the 24-byte wire image. */
typedef struct PORTRAIT_PICK_REQ_ST {
    int32_t words[4];      /**< the device's */
    int32_t picture_len;   /**< bytes at picture sent after the record; 0 sends the record alone */
    uint32_t picture_slot; /**< the wire's address slot; sent as given, carries nothing */
    const void *picture;   /**< host only: the picture bytes (not sent as such) */
} PORTRAIT_PICK_REQ_ST;
#define PORTRAIT_PICK_REQ_WIRE_SIZE 24 /**< bytes of PORTRAIT_PICK_REQ_ST on the wire, before the picture */
DEVLINK_AT(PORTRAIT_PICK_REQ_ST, picture_len, 16);
DEVLINK_AT(PORTRAIT_PICK_REQ_ST, picture_slot, 20);
DEVLINK_STATIC_ASSERT(offsetof(PORTRAIT_PICK_REQ_ST, picture) >= 24, "pointer after the wire image");

/** Result of client_ai_portrait_pick_up_req: the 552-byte answer header, then the picture address. */
typedef struct PORTRAIT_PICK_RESULT_ST {
    int32_t ret_code;      /**< 0 or more done, negative error */
    uint8_t data[540];     /**< the device's */
    int32_t picture_len;   /**< bytes at picture: the answer's length cut to the bytes received */
    uint32_t picture_slot; /**< the answer's address slot, carried as received */
    uint8_t *picture;      /**< host only: devlink's copy, freed by client_release_ai_portrait_pick_up_resp_img_data */
} PORTRAIT_PICK_RESULT_ST;
#define PORTRAIT_PICK_RESULT_WIRE_SIZE 552 /**< bytes of PORTRAIT_PICK_RESULT_ST on the wire, before the picture */
DEVLINK_AT(PORTRAIT_PICK_RESULT_ST, picture_len, 544);
DEVLINK_AT(PORTRAIT_PICK_RESULT_ST, picture_slot, 548);
DEVLINK_STATIC_ASSERT(offsetof(PORTRAIT_PICK_RESULT_ST, picture) >= 552, "pointer after the wire image");

/** A portrait (add and compare requests); the picture follows the 580-byte wire image. */
typedef struct PORTRAIT_INFO_ST {
    uint8_t data[572];     /**< the device's */
    int32_t picture_len;   /**< bytes at picture sent after the record */
    uint32_t picture_slot; /**< the wire's address slot; sent as given */
    const void *picture;   /**< host only: the picture bytes */
} PORTRAIT_INFO_ST;
#define PORTRAIT_INFO_WIRE_SIZE 580 /**< bytes of PORTRAIT_INFO_ST on the wire, before the picture */
DEVLINK_AT(PORTRAIT_INFO_ST, picture_len, 572);
DEVLINK_AT(PORTRAIT_INFO_ST, picture_slot, 576);
DEVLINK_STATIC_ASSERT(offsetof(PORTRAIT_INFO_ST, picture) >= 580, "pointer after the wire image");

/** A portrait change (edit request); the picture follows the 836-byte wire image. */
typedef struct PORTRAIT_EDIT_ST {
    uint8_t data[828];     /**< the device's */
    int32_t picture_len;   /**< bytes at picture sent after the record */
    uint32_t picture_slot; /**< the wire's address slot; sent as given */
    const void *picture;   /**< host only: the picture bytes */
} PORTRAIT_EDIT_ST;
#define PORTRAIT_EDIT_WIRE_SIZE 836 /**< bytes of PORTRAIT_EDIT_ST on the wire, before the picture */
DEVLINK_AT(PORTRAIT_EDIT_ST, picture_len, 828);
DEVLINK_AT(PORTRAIT_EDIT_ST, picture_slot, 832);
DEVLINK_STATIC_ASSERT(offsetof(PORTRAIT_EDIT_ST, picture) >= 836, "pointer after the wire image");

/** Portrait query request, passed to the device unread. */
typedef struct PORTRAIT_QUERY_REQ_ST {
    uint8_t data[72]; /**< the device's query */
} PORTRAIT_QUERY_REQ_ST;
DEVLINK_SIZE(PORTRAIT_QUERY_REQ_ST, 72);

/** One portrait of a portrait query answer (an entry of its LIST_RESULT_ST array). */
typedef struct PORTRAIT_ENTRY_ST {
    uint8_t data[752]; /**< the device's: one portrait of a query answer */
} PORTRAIT_ENTRY_ST;
DEVLINK_SIZE(PORTRAIT_ENTRY_ST, 752);

/** One match of a portrait compare answer (an entry of its LIST_RESULT_ST array). */
typedef struct PORTRAIT_MATCH_ST {
    uint8_t data[552]; /**< the device's: one match of a compare answer */
} PORTRAIT_MATCH_ST;
DEVLINK_SIZE(PORTRAIT_MATCH_ST, 552);

/* ------------------------------------------------------------------------ */
/* Snapshot and talk                                                        */
/* ------------------------------------------------------------------------ */

/** Result of client_get_capture_jpeg_req.  Not a wire record. */
typedef struct CAPTURE_JPEG_ST {
    int32_t ret_code; /**< the answer's ret_code */
    int32_t size;     /**< bytes at picture: the answer's size word cut to the bytes received */
    uint8_t *picture; /**< the JPEG picture, allocated by devlink, freed by client_get_capture_jpeg_relase */
} CAPTURE_JPEG_ST;
DEVLINK_AT(CAPTURE_JPEG_ST, ret_code, 0);
DEVLINK_AT(CAPTURE_JPEG_ST, size, 4);
#define CAPTURE_JPEG_HEAD_WIRE_SIZE 12 /**< bytes of CAPTURE_JPEG_ST on the wire, before the picture */

/** Answer of client_open_talk_req. */
typedef struct TALK_OPEN_ST {
    int32_t ret_code;  /**< 0 done, negative error */
    int32_t device[2]; /**< the device's */
} TALK_OPEN_ST;
DEVLINK_SIZE(TALK_OPEN_ST, 12);

/* ------------------------------------------------------------------------ */
/* File information, configuration files, upgrade                           */
/* ------------------------------------------------------------------------ */

/** File information request: which device file. */
typedef struct FILE_INFO_REQ_ST {
    char path[128]; /**< NUL-terminated device path */
    int32_t mode;   /**< the device's; the SDK sends 1 */
} FILE_INFO_REQ_ST;
DEVLINK_SIZE(FILE_INFO_REQ_ST, 132);

/** File information answer: the device file's length. */
typedef struct FILE_INFO_ST {
    int32_t ret_code;   /**< 0 done, negative error (e.g. -8 no such file) */
    int32_t file_len;   /**< the file's length in bytes */
    uint8_t device[36]; /**< the device's */
} FILE_INFO_ST;
DEVLINK_SIZE(FILE_INFO_ST, 44);
DEVLINK_AT(FILE_INFO_ST, file_len, 4);

/** Answer of client_import_config_files_req. */
typedef struct CONFIG_IMPORT_ST {
    int32_t ret_code;    /**< 0 done, negative error */
    uint8_t device[256]; /**< the device's */
} CONFIG_IMPORT_ST;
DEVLINK_SIZE(CONFIG_IMPORT_ST, 260);

/** Answer of client_export_config_files_req. */
typedef struct CONFIG_EXPORT_ST {
    int32_t ret_code;    /**< 0 done, negative error */
    uint8_t device[768]; /**< the device's */
} CONFIG_EXPORT_ST;
DEVLINK_SIZE(CONFIG_EXPORT_ST, 772);

/** Firmware upgrade announcement: the upgrade file's size and head. */
typedef struct UPGRADE_PREPARE_REQ_ST {
    int32_t file_size; /**< bytes of the upgrade file */
    uint8_t head[64];  /**< the file's first 64 bytes */
} UPGRADE_PREPARE_REQ_ST;
DEVLINK_SIZE(UPGRADE_PREPARE_REQ_ST, 68);

/** Answer of both upgrade prepares. */
typedef struct UPGRADE_PREPARE_ST {
    int32_t ret_code;     /**< 0 done, negative error */
    char upload_dir[256]; /**< NUL-terminated device directory to upload the file into */
} UPGRADE_PREPARE_ST;
DEVLINK_SIZE(UPGRADE_PREPARE_ST, 260);
DEVLINK_AT(UPGRADE_PREPARE_ST, upload_dir, 4);

/** Request of client_update_soft_req. */
typedef struct UPGRADE_REQ_ST {
    char path[256]; /**< NUL-terminated device path of the uploaded upgrade file */
} UPGRADE_REQ_ST;
DEVLINK_SIZE(UPGRADE_REQ_ST, 256);

/* ------------------------------------------------------------------------ */
/* Temperature, calibration and thermal view                                */
/* ------------------------------------------------------------------------ */

/** Temperature parameters; temperatures in the unit the unit byte names. */
typedef struct TEMPERATURE_PARAM_ST {
    int32_t ret_code;         /**< ret_code in an answer; the selector (0) in a set request */
    uint8_t device_4;         /**< the device's */
    uint8_t alarm_switch;     /**< non-zero: temperature alarm on */
    uint8_t device_6[2];      /**< the device's */
    float temp_8;             /**< a temperature setting */
    float alarm_threshold;    /**< temperature above which the device alarms */
    float temp_16;            /**< a temperature setting */
    float value_20;           /**< a setting that is not a temperature (never unit-converted) */
    float temp_24;            /**< a temperature setting */
    float calibrate_ref;      /**< black-body temperature used for calibration */
    float temp_32;            /**< a temperature setting */
    float temp_36;            /**< a temperature setting */
    uint8_t device_40[4];     /**< the device's */
    int32_t region_x1;        /**< calibration region, left, in a 704 x 576 picture */
    int32_t region_y1;        /**< top */
    int32_t region_x2;        /**< right */
    int32_t region_y2;        /**< bottom */
    uint8_t device_60[2];     /**< the device's */
    uint8_t calibrate_start;  /**< set to 1 when a calibration is started */
    uint8_t calibrate_switch; /**< 0 on, 1 off */
    uint8_t unit;             /**< 0 Celsius, 1 Fahrenheit */
    uint8_t device_65[99];    /**< the device's */
} TEMPERATURE_PARAM_ST;
DEVLINK_SIZE(TEMPERATURE_PARAM_ST, 164);
DEVLINK_AT(TEMPERATURE_PARAM_ST, alarm_switch, 5);
DEVLINK_AT(TEMPERATURE_PARAM_ST, temp_8, 8);
DEVLINK_AT(TEMPERATURE_PARAM_ST, alarm_threshold, 12);
DEVLINK_AT(TEMPERATURE_PARAM_ST, temp_16, 16);
DEVLINK_AT(TEMPERATURE_PARAM_ST, value_20, 20);
DEVLINK_AT(TEMPERATURE_PARAM_ST, temp_24, 24);
DEVLINK_AT(TEMPERATURE_PARAM_ST, calibrate_ref, 28);
DEVLINK_AT(TEMPERATURE_PARAM_ST, temp_32, 32);
DEVLINK_AT(TEMPERATURE_PARAM_ST, temp_36, 36);
DEVLINK_AT(TEMPERATURE_PARAM_ST, region_x1, 44);
DEVLINK_AT(TEMPERATURE_PARAM_ST, region_y1, 48);
DEVLINK_AT(TEMPERATURE_PARAM_ST, region_x2, 52);
DEVLINK_AT(TEMPERATURE_PARAM_ST, region_y2, 56);
DEVLINK_AT(TEMPERATURE_PARAM_ST, calibrate_start, 62);
DEVLINK_AT(TEMPERATURE_PARAM_ST, calibrate_switch, 63);
DEVLINK_AT(TEMPERATURE_PARAM_ST, unit, 64);

/** Answer of the calibration trigger, restore and terminate. */
typedef struct CALIBRATE_ACK_ST {
    int32_t ret_code; /**< 0 done, negative error */
    int32_t device;   /**< the device's */
} CALIBRATE_ACK_ST;
DEVLINK_SIZE(CALIBRATE_ACK_ST, 8);

/** Answer of client_get_temperature_calibrate_state, copied whole. */
typedef struct CALIBRATE_STATE_ST {
    int32_t ret_code; /**< 0 done, negative error */
    int32_t status;   /**< 0 when state is valid */
    int32_t state;    /**< the calibration's progress value */
    int32_t device;   /**< the device's */
} CALIBRATE_STATE_ST;
DEVLINK_SIZE(CALIBRATE_STATE_ST, 16);
DEVLINK_AT(CALIBRATE_STATE_ST, status, 4);
DEVLINK_AT(CALIBRATE_STATE_ST, state, 8);

/** Thermal module identification; each text ends at its NUL or at the next text's offset. */
typedef struct TEMP_MODULE_INFO_ST {
    int32_t ret_code;     /**< 0 done, negative error */
    uint8_t device_4[24]; /**< the device's */
    char text_28[8];      /**< NUL-terminated identification text */
    char text_36[32];     /**< NUL-terminated identification text */
    char text_68[36];     /**< NUL-terminated identification text */
} TEMP_MODULE_INFO_ST;
DEVLINK_SIZE(TEMP_MODULE_INFO_ST, 104);
DEVLINK_AT(TEMP_MODULE_INFO_ST, text_28, 28);
DEVLINK_AT(TEMP_MODULE_INFO_ST, text_36, 36);
DEVLINK_AT(TEMP_MODULE_INFO_ST, text_68, 68);

/** Thermal view colour palette or unit (724/726, 728/730). */
typedef struct REDVIEW_SELECT_ST {
    int32_t ret_code; /**< ret_code in an answer */
    int32_t value[2]; /**< the device's */
} REDVIEW_SELECT_ST;
DEVLINK_SIZE(REDVIEW_SELECT_ST, 12);

/** Red-view device address record, as the device keeps it. */
typedef struct REDVIEW_DEVIP_ST {
    int32_t ret_code; /**< ret_code in an answer; the selector in a set request */
    uint8_t data[72]; /**< the device's */
} REDVIEW_DEVIP_ST;
DEVLINK_SIZE(REDVIEW_DEVIP_ST, 76);

/** Red-view mask record, as the device keeps it. */
typedef struct REDVIEW_MASK_ST {
    int32_t ret_code; /**< ret_code in an answer; the selector in a set request */
    uint8_t data[88]; /**< the device's */
} REDVIEW_MASK_ST;
DEVLINK_SIZE(REDVIEW_MASK_ST, 92);

/* ------------------------------------------------------------------------ */
/* Device parameters                                                        */
/* ------------------------------------------------------------------------ */
/*
 * Shape 1 records have the same size in the get answer and the set request:
 * word 0 is ret_code in the answer and the selector in the set request.
 * Shape 2 records are the body alone in the set request; the get answer is
 * the matching *_RESP_ST (ret_code, then the body).
 */

/** Alarm input/output (shape 1; selector: the input number). */
typedef struct IOALARM_PARAM_ST {
    int32_t ret_code;           /**< ret_code in an answer; the input number in a set request */
    uint8_t device_4[36];       /**< the device's */
    uint8_t probe_switch;       /**< non-zero: the input is watched */
    uint8_t value_b;            /**< the SDK's second probe setting */
    uint8_t value_a;            /**< the SDK's first probe setting */
    uint8_t device_43;          /**< the device's */
    uint32_t schedule[4][8][2]; /**< [period][day][start, end]: low byte enabled flag, bits 8..31 time value */
    int32_t link_value[7];      /**< link-action values */
    uint8_t link_switch[7];     /**< link-action switches, one per action */
    uint8_t device_335[13];     /**< the device's */
    uint8_t day_flag[8];        /**< one per day: non-zero reports that day's periods as 0 to 0 */
    uint8_t device_356[8];      /**< the device's */
} IOALARM_PARAM_ST;
DEVLINK_SIZE(IOALARM_PARAM_ST, 364);
DEVLINK_AT(IOALARM_PARAM_ST, probe_switch, 40);
DEVLINK_AT(IOALARM_PARAM_ST, value_b, 41);
DEVLINK_AT(IOALARM_PARAM_ST, value_a, 42);
DEVLINK_AT(IOALARM_PARAM_ST, schedule, 44);
DEVLINK_AT(IOALARM_PARAM_ST, link_value, 300);
DEVLINK_AT(IOALARM_PARAM_ST, link_switch, 328);
DEVLINK_AT(IOALARM_PARAM_ST, day_flag, 348);

/** Network settings (shape 2 body). */
typedef struct NETWORK_PARAM_ST {
    uint8_t device_0[8];    /**< the device's */
    uint32_t ip;            /**< IPv4 address, most significant byte = first octet */
    uint32_t netmask;       /**< same form */
    uint32_t gateway;       /**< same form */
    uint8_t device_20[6];   /**< the device's */
    uint8_t dhcp;           /**< non-zero: DHCP on */
    uint8_t device_27[189]; /**< the device's */
} NETWORK_PARAM_ST;
DEVLINK_SIZE(NETWORK_PARAM_ST, 216);
DEVLINK_AT(NETWORK_PARAM_ST, ip, 8);
DEVLINK_AT(NETWORK_PARAM_ST, netmask, 12);
DEVLINK_AT(NETWORK_PARAM_ST, gateway, 16);
DEVLINK_AT(NETWORK_PARAM_ST, dhcp, 26);

/** Network settings answer: ret_code and the settings. */
typedef struct NETWORK_PARAM_RESP_ST {
    int32_t ret_code;       /**< 0 done, negative error */
    NETWORK_PARAM_ST param; /**< the body */
} NETWORK_PARAM_RESP_ST;
DEVLINK_SIZE(NETWORK_PARAM_RESP_ST, 220);

/** FTP upload (shape 2 body). */
typedef struct FTP_PARAM_ST {
    char server[64];       /**< NUL-terminated */
    char user[32];         /**< NUL-terminated */
    char password[32];     /**< NUL-terminated */
    char remote_dir[64];   /**< NUL-terminated */
    uint16_t port;         /**< server port */
    uint8_t device_194[2]; /**< the device's */
    int32_t switch1;       /**< the SDK writes 1 when a server is given */
    int32_t switch2;       /**< the SDK writes 1 when a server is given */
    int32_t device_204;    /**< the device's */
} FTP_PARAM_ST;
DEVLINK_SIZE(FTP_PARAM_ST, 208);
DEVLINK_AT(FTP_PARAM_ST, user, 64);
DEVLINK_AT(FTP_PARAM_ST, password, 96);
DEVLINK_AT(FTP_PARAM_ST, remote_dir, 128);
DEVLINK_AT(FTP_PARAM_ST, port, 192);
DEVLINK_AT(FTP_PARAM_ST, switch1, 196);
DEVLINK_AT(FTP_PARAM_ST, switch2, 200);

/** FTP server settings answer: ret_code and the settings. */
typedef struct FTP_PARAM_RESP_ST {
    int32_t ret_code;   /**< 0 done, negative error */
    FTP_PARAM_ST param; /**< the body */
} FTP_PARAM_RESP_ST;
DEVLINK_SIZE(FTP_PARAM_RESP_ST, 212);

/** Mail (shape 2 body).  The SDK's local-mail texts 1..4 are at 64, 128, 192, 0. */
typedef struct MAIL_PARAM_ST {
    char local4[64];       /**< NUL-terminated: the SDK's fourth local-mail text */
    char local1[64];       /**< NUL-terminated: first local-mail text */
    char local2[64];       /**< NUL-terminated: second local-mail text */
    char local3[32];       /**< NUL-terminated: third local-mail text */
    char url1[64];         /**< NUL-terminated: first mail address */
    char url2[64];         /**< NUL-terminated: second mail address */
    char url3[64];         /**< NUL-terminated: third mail address */
    uint8_t device_416[2]; /**< the device's */
    uint16_t port;         /**< mail server port */
} MAIL_PARAM_ST;
DEVLINK_SIZE(MAIL_PARAM_ST, 420);
DEVLINK_AT(MAIL_PARAM_ST, local1, 64);
DEVLINK_AT(MAIL_PARAM_ST, local2, 128);
DEVLINK_AT(MAIL_PARAM_ST, local3, 192);
DEVLINK_AT(MAIL_PARAM_ST, url1, 224);
DEVLINK_AT(MAIL_PARAM_ST, url2, 288);
DEVLINK_AT(MAIL_PARAM_ST, url3, 352);
DEVLINK_AT(MAIL_PARAM_ST, port, 418);

/** Mail settings answer: ret_code and the settings. */
typedef struct MAIL_PARAM_RESP_ST {
    int32_t ret_code;    /**< 0 done, negative error */
    MAIL_PARAM_ST param; /**< the body */
} MAIL_PARAM_RESP_ST;
DEVLINK_SIZE(MAIL_PARAM_RESP_ST, 424);

/** AI configuration (shape 2 body). */
typedef struct AI_CONFIG_ST {
    uint8_t device_0[792];    /**< the device's AI settings */
    int32_t mask_valid;       /**< 1: mask_switch is meaningful (the SDK writes 1 on set) */
    uint8_t device_796[40];   /**< the device's */
    int32_t mask_switch;      /**< mask detection: 0 off, non-zero on */
    uint8_t device_840[2540]; /**< the device's */
} AI_CONFIG_ST;
DEVLINK_SIZE(AI_CONFIG_ST, 3380);
DEVLINK_AT(AI_CONFIG_ST, mask_valid, 792);
DEVLINK_AT(AI_CONFIG_ST, mask_switch, 836);

/** AI settings answer: ret_code and the settings. */
typedef struct AI_CONFIG_RESP_ST {
    int32_t ret_code;   /**< 0 done, negative error */
    AI_CONFIG_ST param; /**< the body */
} AI_CONFIG_RESP_ST;
DEVLINK_SIZE(AI_CONFIG_RESP_ST, 3384);

/** Intelligent face settings (shape 2 body, the device's). */
typedef struct INTELLIGENT_FACE_ST {
    uint8_t data[3380]; /**< the device's */
} INTELLIGENT_FACE_ST;
DEVLINK_SIZE(INTELLIGENT_FACE_ST, 3380);

/** Face-analysis settings answer: ret_code and the settings. */
typedef struct INTELLIGENT_FACE_RESP_ST {
    int32_t ret_code;          /**< 0 done, negative error */
    INTELLIGENT_FACE_ST param; /**< the body */
} INTELLIGENT_FACE_RESP_ST;
DEVLINK_SIZE(INTELLIGENT_FACE_RESP_ST, 3384);

/** External network alarm (shape 2 body, the device's). */
typedef struct EXTERN_NETWORK_ALARM_ST {
    uint8_t data[68]; /**< the device's */
} EXTERN_NETWORK_ALARM_ST;
DEVLINK_SIZE(EXTERN_NETWORK_ALARM_ST, 68);

/** External network alarm answer: ret_code and the settings. */
typedef struct EXTERN_NETWORK_ALARM_RESP_ST {
    int32_t ret_code;              /**< 0 done, negative error */
    EXTERN_NETWORK_ALARM_ST param; /**< the body */
} EXTERN_NETWORK_ALARM_RESP_ST;
DEVLINK_SIZE(EXTERN_NETWORK_ALARM_RESP_ST, 72);

/** Audio encoding (shape 1; the SDK's selector 0). */
typedef struct AUDIOENC_PARAM_ST {
    int32_t ret_code;     /**< ret_code in an answer; the selector in a set request */
    uint8_t device_4[4];  /**< the device's */
    int32_t sample_rate;  /**< Hz (the SDK writes 32000) */
    uint8_t enable;       /**< the SDK writes 1 */
    uint8_t device_13[3]; /**< the device's */
    uint8_t volume;       /**< 0..255 */
    uint8_t device_17[3]; /**< the device's */
} AUDIOENC_PARAM_ST;
DEVLINK_SIZE(AUDIOENC_PARAM_ST, 20);
DEVLINK_AT(AUDIOENC_PARAM_ST, sample_rate, 8);
DEVLINK_AT(AUDIOENC_PARAM_ST, enable, 12);
DEVLINK_AT(AUDIOENC_PARAM_ST, volume, 16);

/** Video encoding body (24 bytes), mirrored one to one by the SDK. */
typedef struct VIDEOENC_PARAM_ST {
    int32_t device_0;     /**< the device's */
    uint16_t enc_u16[2];  /**< at 4 and 6 */
    uint8_t enc_u8a[4];   /**< at 8..11 */
    int32_t enc_u32;      /**< at 12 */
    uint8_t enc_u8b[5];   /**< at 16..20 */
    uint8_t device_21[3]; /**< the device's */
} VIDEOENC_PARAM_ST;
DEVLINK_SIZE(VIDEOENC_PARAM_ST, 24);
DEVLINK_AT(VIDEOENC_PARAM_ST, enc_u16, 4);
DEVLINK_AT(VIDEOENC_PARAM_ST, enc_u8a, 8);
DEVLINK_AT(VIDEOENC_PARAM_ST, enc_u32, 12);
DEVLINK_AT(VIDEOENC_PARAM_ST, enc_u8b, 16);

/** Video encoder settings answer: ret_code and the settings. */
typedef struct VIDEOENC_PARAM_RESP_ST {
    int32_t ret_code;        /**< 0 done, negative error */
    VIDEOENC_PARAM_ST param; /**< the body */
} VIDEOENC_PARAM_RESP_ST;
DEVLINK_SIZE(VIDEOENC_PARAM_RESP_ST, 28);

/** Video encoder settings request: the two selectors and the settings. */
typedef struct VIDEOENC_PARAM_SET_ST {
    int32_t selector_a;      /**< the caller's first selector */
    int32_t selector_b;      /**< the caller's second selector */
    VIDEOENC_PARAM_ST param; /**< the body */
} VIDEOENC_PARAM_SET_ST;
DEVLINK_SIZE(VIDEOENC_PARAM_SET_ST, 32);

/** Device information (answer of client_get_dev_info_req). */
typedef struct DEV_INFO_ST {
    int32_t ret_code;     /**< 0 done, negative error */
    char device_text[32]; /**< NUL-terminated device text */
    uint32_t version; /**< firmware version, bytes from the most significant down: major, minor, build (hex), patch */
    char device_text2[64];   /**< NUL-terminated device text */
    uint8_t device_104[200]; /**< the device's */
} DEV_INFO_ST;
DEVLINK_SIZE(DEV_INFO_ST, 304);
DEVLINK_AT(DEV_INFO_ST, device_text, 4);
DEVLINK_AT(DEV_INFO_ST, version, 36);
DEVLINK_AT(DEV_INFO_ST, device_text2, 40);

/** Time: get answer. */
typedef struct TIME_GET_ST {
    int32_t ret_code; /**< 0 done, negative error */
    uint8_t data[80]; /**< the device's; its first 4 bytes (answer offset 4, where TIME_SET_ST carries
                         the time) hold the device's clock, int32 seconds since 1970-01-01 */
} TIME_GET_ST;
DEVLINK_SIZE(TIME_GET_ST, 84);

/** Time: set request. */
typedef struct TIME_SET_ST {
    int32_t mode;     /**< the SDK sends 1 */
    int32_t time;     /**< seconds since 1970-01-01 */
    uint8_t zero[80]; /**< zero */
} TIME_SET_ST;
DEVLINK_SIZE(TIME_SET_ST, 88);
DEVLINK_AT(TIME_SET_ST, time, 4);

/** Maintenance: get answer (logged after a good exchange). */
typedef struct SYS_MAINTENANCE_ST {
    int32_t ret_Code;      /**< 0 done, negative error */
    uint32_t u32Size;      /**< the device's */
    uint8_t open;          /**< the device's maintenance switch */
    uint8_t day;           /**< the device's maintenance day */
    uint8_t device_10[2];  /**< the device's */
    int32_t time;          /**< the device's maintenance time */
    uint8_t device_16[32]; /**< the device's */
} SYS_MAINTENANCE_ST;
DEVLINK_SIZE(SYS_MAINTENANCE_ST, 48);
DEVLINK_AT(SYS_MAINTENANCE_ST, u32Size, 4);
DEVLINK_AT(SYS_MAINTENANCE_ST, open, 8);
DEVLINK_AT(SYS_MAINTENANCE_ST, day, 9);
DEVLINK_AT(SYS_MAINTENANCE_ST, time, 12);

/** Maintenance: set request (the device's). */
typedef struct SYS_MAINTENANCE_SET_ST {
    uint8_t data[44]; /**< the device's */
} SYS_MAINTENANCE_SET_ST;
DEVLINK_SIZE(SYS_MAINTENANCE_SET_ST, 44);

/** Advanced image: get answer (172) and set request (176), the device's. */
typedef struct ADVANCE_IMAGE_PARAM_ST {
    int32_t ret_code;  /**< 0 done, negative error */
    uint8_t data[168]; /**< the device's */
} ADVANCE_IMAGE_PARAM_ST;
DEVLINK_SIZE(ADVANCE_IMAGE_PARAM_ST, 172);

/** Advanced image settings request, as the device takes it. */
typedef struct ADVANCE_IMAGE_SET_ST {
    uint8_t data[176]; /**< the device's */
} ADVANCE_IMAGE_SET_ST;
DEVLINK_SIZE(ADVANCE_IMAGE_SET_ST, 176);

/** Disk information (get answer) and disk format (set request), the device's. */
typedef struct DISK_PARAM_ST {
    int32_t ret_code;  /**< 0 done, negative error */
    uint8_t data[128]; /**< the device's */
} DISK_PARAM_ST;
DEVLINK_SIZE(DISK_PARAM_ST, 132);

/** Disk format request, as the device takes it. */
typedef struct DISK_FORMAT_PARAM_ST {
    uint8_t data[52]; /**< the device's */
} DISK_FORMAT_PARAM_ST;
DEVLINK_SIZE(DISK_FORMAT_PARAM_ST, 52);

/**
 * The other shape-1 parameter records: word 0 is ret_code in an answer and
 * the selector in a set request; the rest is the device's.
 */
#define DEVLINK_SHAPE1(NAME, SIZE)                                               \
    typedef struct NAME {                                                        \
        int32_t ret_code;       /**< ret_code in an answer; selector in a set */ \
        uint8_t data[(SIZE)-4]; /**< the device's */                             \
    } NAME;                                                                      \
    DEVLINK_SIZE(NAME, SIZE)
DEVLINK_SHAPE1(IMG_PARAM_ST, 24);               /**< image */
DEVLINK_SHAPE1(IMG2_PARAM_ST, 8);               /**< image, second set */
DEVLINK_SHAPE1(RTSP_PARAM_ST, 52);              /**< RTSP */
DEVLINK_SHAPE1(SNMP_PARAM_ST, 280);             /**< SNMP */
DEVLINK_SHAPE1(DDNS_PARAM_ST, 128);             /**< DDNS */
DEVLINK_SHAPE1(UPNP_PARAM_ST, 44);              /**< UPnP */
DEVLINK_SHAPE1(PLATFORM_DOW_PARAM_ST, 124);     /**< platform DOW access */
DEVLINK_SHAPE1(PLATFORM_GB28181_PARAM_ST, 368); /**< GB/T 28181 platform access */
DEVLINK_SHAPE1(SERIAL_PARAM_ST, 24);            /**< serial port */
DEVLINK_SHAPE1(MDALARM_PARAM_ST, 396);          /**< motion-detection alarm */
DEVLINK_SHAPE1(NETWORKERR_HANDLE_PARAM_ST, 80); /**< network-failure handling */
DEVLINK_SHAPE1(STORE_PARAM_ST, 280);            /**< recording storage */
DEVLINK_SHAPE1(CAPTUREPIC_PARAM_ST, 276);       /**< capture pictures */
DEVLINK_SHAPE1(VIDEOMASK_PARAM_ST, 92);         /**< privacy mask */
DEVLINK_SHAPE1(ROI_PARAM_ST, 92);               /**< region of interest */
DEVLINK_SHAPE1(OSD_PARAM_ST, 1128);             /**< on-screen display */
DEVLINK_SHAPE1(PTZ_PARAM_ST, 16);               /**< pan/tilt/zoom */
DEVLINK_SHAPE1(IEEE802_PARAM_ST, 244);          /**< IEEE 802.1X */

/* ------------------------------------------------------------------------ */
/* Other single commands                                                    */
/* ------------------------------------------------------------------------ */

/** P2P information answer. */
typedef struct P2P_INFO_ST {
    int32_t ret_code; /**< 0 done, negative error */
    uint8_t data[72]; /**< the device's P2P information */
} P2P_INFO_ST;
DEVLINK_SIZE(P2P_INFO_ST, 76);

/** User name and password record, as the device keeps it. */
typedef struct USER_PASS_ST {
    uint8_t data[64]; /**< the device's user-name and password record */
} USER_PASS_ST;
DEVLINK_SIZE(USER_PASS_ST, 64);

/** External device status answer. */
typedef struct EXTERN_DEVICE_STATUS_ST {
    int32_t ret_code;  /**< 0 done, negative error */
    int32_t device[2]; /**< the device's */
} EXTERN_DEVICE_STATUS_ST;
DEVLINK_SIZE(EXTERN_DEVICE_STATUS_ST, 12);

/** Push notification settings, as the device keeps them. */
typedef struct PUSH_NOTIFICATIONS_ST {
    uint8_t data[76]; /**< the device's */
} PUSH_NOTIFICATIONS_ST;
DEVLINK_SIZE(PUSH_NOTIFICATIONS_ST, 76);

/** System log: request and answer have the same size. */
typedef struct SYSLOG_ST {
    int32_t ret_code;   /**< ret_code in the answer; the device's in the request */
    uint8_t data[4832]; /**< the device's */
} SYSLOG_ST;
DEVLINK_SIZE(SYSLOG_ST, 4836);

/** Extra information of the AI rectangles, as the device keeps it. */
typedef struct AI_RECT_EXTRA_INFO_ST {
    uint8_t data[1812]; /**< the device's */
} AI_RECT_EXTRA_INFO_ST;
DEVLINK_SIZE(AI_RECT_EXTRA_INFO_ST, 1812);

/** Pan/tilt/zoom control request, as the device takes it. */
typedef struct PTZ_CTRL_ST {
    int32_t words[6]; /**< the device's */
} PTZ_CTRL_ST;
DEVLINK_SIZE(PTZ_CTRL_ST, 24);

/** MAC address record. */
typedef struct MAC_ADDR_ST {
    int32_t ret_code; /**< 0 done, negative error */
    uint8_t mac[32];  /**< the device's */
} MAC_ADDR_ST;
DEVLINK_SIZE(MAC_ADDR_ST, 36);

/** Answer of client_get_dev_type and client_get_ircam_type. */
typedef struct DEV_TYPE_ST {
    int32_t ret_code; /**< 0 done, negative error */
    int32_t type;     /**< the device's */
} DEV_TYPE_ST;
DEVLINK_SIZE(DEV_TYPE_ST, 8);

/** Argument of client_run_shell_req (not sent). */
typedef struct SHELL_CMD_ST {
    char cmd[256]; /**< NUL-terminated command text */
} SHELL_CMD_ST;
DEVLINK_SIZE(SHELL_CMD_ST, 256);

/* ------------------------------------------------------------------------ */
/* Functions.  handle is always the connection handle; "sel" a selector word  */
/* (the SDK passes 0, or the alarm input number).  [n] is the command number. */
/* Results: as the kind says, plus -1 for the local failures listed above.   */
/* ------------------------------------------------------------------------ */

/* Streams, playback, snapshot, talk */

/** [3] S  Starts a live video stream (channel, stream, mode); the handle stops it with client_stop_live_req. */
DEVLINK_API int client_live_req(int handle, int channel, int stream, int mode);
/** [5] A  Stops the live stream stream_handle. */
DEVLINK_API int client_stop_live_req(int handle, int stream_handle);
/** [7] S  Starts playback of a recording (four device-defined words). */
DEVLINK_API int client_playback_req(int handle, int w0, int w1, int w2, int w3);
/** [9] A  Stops the playback stream_handle. */
DEVLINK_API int client_stop_playback_req(int handle, int stream_handle);
/** [11] S Starts the AI-analysis data stream (channel, kind). */
DEVLINK_API int client_ai_start_send_data_req(int handle, int channel, int kind);
/** [13] A Stops the AI-analysis data stream stream_handle. */
DEVLINK_API int client_ai_stop_send_data_req(int handle, int stream_handle);
/** [15] L Searches the recordings (four device-defined words); items: REC_ENTRY_ST[count].
 *        result is cleared first.  Free with client_release_rec_search_result.  -1 also when allocation fails. */
DEVLINK_API int client_rec_search_req(int handle, int w0, int w1, int w2, int w3, LIST_RESULT_ST *result);
/** [17] A Steers a running playback (three device-defined words). */
DEVLINK_API int client_playback_ctrl_req(int handle, int w0, int w1, int w2);
/** [506] G Takes one JPEG snapshot: ret_code and size into result, the picture into a new buffer at
 *        result->picture (NULL when size is 0).  Returns ret_code; -1 also when the buffer cannot be
 *        allocated (picture NULL).  Free with client_get_capture_jpeg_relase. */
DEVLINK_API int client_get_capture_jpeg_req(int handle, int sel, CAPTURE_JPEG_ST *result);
/** Frees result->picture and sets it to NULL; NULL result or picture: nothing.  Always 0.  No lock. */
DEVLINK_API int client_get_capture_jpeg_relase(CAPTURE_JPEG_ST *result);
/** [508] G Opens the talk (two-way audio) channel. */
DEVLINK_API int client_open_talk_req(int handle, int sel, TALK_OPEN_ST *result);
/** [510] G Closes the talk channel; the answer's ret_code is stored at *result. */
DEVLINK_API int client_close_talk_req(int handle, int sel, int32_t *result);

/* File information, configuration files, upgrade (channel 0) */

/** [19] Reads a device file's length into *info.  Returns 0 after copying (the device's verdict is
 *      info->ret_code, e.g. -8), -1 when info is NULL (nothing sent) or the exchange fails. */
DEVLINK_API int client_get_file_info_req(int handle, FILE_INFO_REQ_ST req, FILE_INFO_ST *info);
/** [41] G Prepares a configuration import. */
DEVLINK_API int client_import_config_files_req(int handle, int sel, CONFIG_IMPORT_ST *result);
/** [43] A Ends a configuration import. */
DEVLINK_API int client_stop_import_config_files_req(int handle, int sel);
/** [45] G Prepares a configuration export. */
DEVLINK_API int client_export_config_files_req(int handle, int sel, CONFIG_EXPORT_ST *result);
/** [47] A Ends a configuration export. */
DEVLINK_API int client_stop_export_config_files_req(int handle, int sel);
/** [57] G Prepares a firmware upgrade; result->upload_dir names the upload directory. */
DEVLINK_API int client_update_soft_prepare_req(int handle, int sel, UPGRADE_PREPARE_ST *result);
/** [700] G Prepares a firmware upgrade from the file's size and first 64 bytes. */
DEVLINK_API int client_update_soft_prepare_v2_req(int handle, UPGRADE_PREPARE_REQ_ST req, UPGRADE_PREPARE_ST *result);
/** [59] A Installs the uploaded firmware file req.path. */
DEVLINK_API int client_update_soft_req(int handle, UPGRADE_REQ_ST req);

/* Captured faces and portrait library.  Every array below is devlink's: free it with the release named. */

/** [75] L Lists the captured faces of kind type (FACE_SEARCH_*) captured between start and end (local
 *        wall-clock seconds counted as UTC, inclusive); items: CAPTURE_FACE_ST[count].  result is cleared
 *        first.  Free with client_release_search_face_result.  -1 also when allocation fails. */
DEVLINK_API int search_face_info_req(int handle, int type, int start, int end, LIST_RESULT_ST *result);
/** [716] L Lists captured faces page by page; items: CAPTURE_FACE_ST[count].
 *        Free with client_release_search_face_by_page_result.  -1 also when allocation fails. */
DEVLINK_API int client_search_face_info_by_page_req(int handle, FACE_PAGE_REQ_ST req, FACE_PAGE_RESULT_ST *result);
/** [900] G Searches captured faces by field. */
DEVLINK_API int client_search_face_info_by_field_req(int handle, FACE_FIELD_REQ_ST req, FACE_FIELD_RESULT_ST *result);
/** [902] G Reads today's capture counters. */
DEVLINK_API int client_get_today_peoplecount_req(int handle, int sel, PEOPLE_COUNT_ST *result);
/** [31] Picks a face out of req.picture: the 552-byte answer header into result, the result picture
 *      into a new buffer at result->picture.  Returns ret_code (0 or more); -1 also for a negative
 *      ret_code (nothing allocated) or a failed allocation.
 *      Free with client_release_ai_portrait_pick_up_resp_img_data. */
DEVLINK_API int client_ai_portrait_pick_up_req(int handle, PORTRAIT_PICK_REQ_ST req, PORTRAIT_PICK_RESULT_ST *result);
/** [33] A Adds a portrait (record, then picture_len bytes at picture). */
DEVLINK_API int client_ai_portrait_info_add_req(int handle, PORTRAIT_INFO_ST info);
/** [35] A Deletes the portrait id. */
DEVLINK_API int client_ai_portrait_info_del_req(int handle, int id);
/** [37] A Changes a portrait (record, then picture_len bytes at picture). */
DEVLINK_API int client_ai_portrait_info_edit_req(int handle, PORTRAIT_EDIT_ST info);
/** [39] L Lists portraits; items: PORTRAIT_ENTRY_ST[count].  -1 also when allocation fails.
 *        Free with client_release_ai_portrait_info_query_resp_img_data. */
DEVLINK_API int client_ai_portrait_info_query_req(int handle, PORTRAIT_QUERY_REQ_ST req, LIST_RESULT_ST *result);
/** [200] L Compares a picture with the library; items: PORTRAIT_MATCH_ST[count].  result is cleared
 *        first.  -1 also when allocation fails.  Free with client_release_ai_portrait_cmp_result. */
DEVLINK_API int client_ai_portrait_cmp_req(int handle, PORTRAIT_INFO_ST info, LIST_RESULT_ST *result);

/** @{ */
/** Release functions: free the array if not NULL and set it to NULL; a NULL record is ignored.
 * Always 0.  No exchange, no lock; releasing twice is harmless. */
DEVLINK_API int client_release_rec_search_result(LIST_RESULT_ST *result);
DEVLINK_API int client_release_search_face_result(LIST_RESULT_ST *result);
DEVLINK_API int client_release_search_face_by_page_result(FACE_PAGE_RESULT_ST *result); /**< also sets count to 0 */
DEVLINK_API int client_release_ai_portrait_info_query_resp_img_data(LIST_RESULT_ST *result);
DEVLINK_API int client_release_ai_portrait_cmp_result(LIST_RESULT_ST *result);
/** @} */
/** Frees result->picture (the picked face) and sets it to NULL. */
DEVLINK_API int client_release_ai_portrait_pick_up_resp_img_data(PORTRAIT_PICK_RESULT_ST *result);

/* Temperature, calibration, thermal view */

/** [720] G Reads the temperature parameters. */
DEVLINK_API int client_get_temperature_param_req(int handle, int sel, TEMPERATURE_PARAM_ST *result);
/** [722] A Writes the temperature parameters (ret_code field carries the selector, 0). */
DEVLINK_API int client_set_temperature_param_req(int handle, TEMPERATURE_PARAM_ST param);
/** [724] G Reads the thermal view's colour palette. */
DEVLINK_API int client_get_redview_colorsel_param_req(int handle, int sel, REDVIEW_SELECT_ST *result);
/** [726] A Writes the thermal view's colour palette (three device words). */
DEVLINK_API int client_set_redview_colorsel_param_req(int handle, int w0, int w1, int w2);
/** [728] G Reads the thermal view's unit. */
DEVLINK_API int client_get_redview_unitsel_param_req(int handle, int sel, REDVIEW_SELECT_ST *result);
/** [730] A Writes the thermal view's unit (three device words). */
DEVLINK_API int client_set_redview_unitsel_param_req(int handle, int w0, int w1, int w2);
/** [732] G Reads the thermal module's address. */
DEVLINK_API int client_get_redview_devip_param_req(int handle, int sel, REDVIEW_DEVIP_ST *result);
/** [734] A Writes the thermal module's address. */
DEVLINK_API int client_set_redview_devip_param_req(int handle, REDVIEW_DEVIP_ST param);
/** [736] G Reads the thermal view's mask. */
DEVLINK_API int client_get_redview_mask_param_req(int handle, int sel, REDVIEW_MASK_ST *result);
/** [738] A Writes the thermal view's mask. */
DEVLINK_API int client_set_redview_mask_param_req(int handle, REDVIEW_MASK_ST param);
/** [904] G Plays alarm sound number sound; the answer's ret_code is stored at *result. */
DEVLINK_API int client_play_customer_audio_req(int handle, int sound, int32_t *result);
/** [906] G Triggers a calibration measurement. */
DEVLINK_API int client_set_temperature_calibrate_trigger(int handle, int sel, CALIBRATE_ACK_ST *result);
/** [908] G Restores the factory calibration. */
DEVLINK_API int client_set_temperature_calibrate_restore(int handle, int sel, CALIBRATE_ACK_ST *result);
/** [910] G Ends a calibration. */
DEVLINK_API int client_set_temperature_calibrate_terminate(int handle, int sel, CALIBRATE_ACK_ST *result);
/** [912] G Reads the calibration state (copied whole, whatever its status). */
DEVLINK_API int client_get_temperature_calibrate_state(int handle, int sel, CALIBRATE_STATE_ST *result);
/** [914] G Reads the thermal module's identification. */
DEVLINK_API int client_get_temperature_module_info(int handle, int sel, TEMP_MODULE_INFO_ST *result);
/** [916] G Sets the device's run level; the answer's ret_code is stored at *result. */
DEVLINK_API int client_set_run_level_req(int handle, int level, int32_t *result);

/* Device parameters: get [n] G (selector, record), set [n] A (record by value). */

DEVLINK_API int client_get_img_req(int handle, int sel, IMG_PARAM_ST *result);               /**< [49] */
DEVLINK_API int client_set_img_req(int handle, IMG_PARAM_ST param);                          /**< [51] */
DEVLINK_API int client_get_img2_req(int handle, int sel, IMG2_PARAM_ST *result);             /**< [79] */
DEVLINK_API int client_set_img2_req(int handle, IMG2_PARAM_ST param);                        /**< [81] */
DEVLINK_API int client_get_ftp_params_req(int handle, int sel, FTP_PARAM_RESP_ST *result);   /**< [63] 212 bytes */
DEVLINK_API int client_set_ftp_params_req(int handle, FTP_PARAM_ST param);                   /**< [65] 208 bytes */
DEVLINK_API int client_get_mail_params_req(int handle, int sel, MAIL_PARAM_RESP_ST *result); /**< [67] */
DEVLINK_API int client_set_mail_params_req(int handle, MAIL_PARAM_ST param);                 /**< [69] */
DEVLINK_API int client_get_time_req(int handle, int sel, TIME_GET_ST *result);               /**< [83] */
DEVLINK_API int client_set_time_req(int handle, TIME_SET_ST param);                          /**< [85] */
/** @{ */
/** [402] also logs the address word and its four octets after a good exchange. */
DEVLINK_API int client_get_network_req(int handle, int sel, NETWORK_PARAM_RESP_ST *result);
DEVLINK_API int client_set_network_req(int handle, NETWORK_PARAM_ST param); /**< [400] */
/** @} */
/** @{ */
/** [406] also logs ret_Code, u32Size, time, day and open after a good exchange. */
DEVLINK_API int client_get_sys_maintenance_req(int handle, int sel, SYS_MAINTENANCE_ST *result);
DEVLINK_API int client_set_sys_maintenance_req(int handle, SYS_MAINTENANCE_SET_ST param);               /**< [404] */
DEVLINK_API int client_get_intelligent_face_req(int handle, int sel, INTELLIGENT_FACE_RESP_ST *result); /**< [410] */
DEVLINK_API int client_set_intelligent_face_req(int handle, INTELLIGENT_FACE_ST param);                 /**< [412] */
DEVLINK_API int client_get_advance_image_param_req(int handle, int sel_a, int sel_b,
                                                   ADVANCE_IMAGE_PARAM_ST *result);                   /**< [414] */
DEVLINK_API int client_set_advance_image_param_req(int handle, ADVANCE_IMAGE_SET_ST param);           /**< [416] */
DEVLINK_API int client_get_rtspinfo_param_req(int handle, int sel, RTSP_PARAM_ST *result);            /**< [418] */
DEVLINK_API int client_set_rtspinfo_param_req(int handle, RTSP_PARAM_ST param);                       /**< [420] */
DEVLINK_API int client_get_snmpinfo_param_req(int handle, int sel, SNMP_PARAM_ST *result);            /**< [422] */
DEVLINK_API int client_set_snmpinfo_param_req(int handle, SNMP_PARAM_ST param);                       /**< [424] */
DEVLINK_API int client_get_ddns_param_req(int handle, int sel, DDNS_PARAM_ST *result);                /**< [426] */
DEVLINK_API int client_set_ddns_param_req(int handle, DDNS_PARAM_ST param);                           /**< [428] */
DEVLINK_API int client_get_upnp_param_req(int handle, int sel, UPNP_PARAM_ST *result);                /**< [430] */
DEVLINK_API int client_set_upnp_param_req(int handle, UPNP_PARAM_ST param);                           /**< [432] */
DEVLINK_API int client_get_platformDOW_param_req(int handle, int sel, PLATFORM_DOW_PARAM_ST *result); /**< [434] */
DEVLINK_API int client_set_platformDOW_param_req(int handle, PLATFORM_DOW_PARAM_ST param);            /**< [436] */
DEVLINK_API int client_get_platformGB28181_param_req(int handle, int sel,
                                                     PLATFORM_GB28181_PARAM_ST *result);           /**< [438] */
DEVLINK_API int client_set_platformGB28181_param_req(int handle, PLATFORM_GB28181_PARAM_ST param); /**< [440] */
DEVLINK_API int client_get_serial_param_req(int handle, int sel, SERIAL_PARAM_ST *result);         /**< [442] */
DEVLINK_API int client_set_serial_param_req(int handle, SERIAL_PARAM_ST param);                    /**< [444] */
DEVLINK_API int client_get_MDalarm_param_req(int handle, int sel, MDALARM_PARAM_ST *result);       /**< [448] */
DEVLINK_API int client_set_MDalarm_param_req(int handle, MDALARM_PARAM_ST param);                  /**< [450] */
DEVLINK_API int client_get_IOalarm_param_req(int handle, int input, IOALARM_PARAM_ST *result);     /**< [452] */
DEVLINK_API int client_set_IOalarm_param_req(int handle, IOALARM_PARAM_ST param);                  /**< [454] */
DEVLINK_API int client_get_networkerr_handle_param_req(int handle, int sel,
                                                       NETWORKERR_HANDLE_PARAM_ST *result);           /**< [456] */
DEVLINK_API int client_set_networkerr_handle_param_req(int handle, NETWORKERR_HANDLE_PARAM_ST param); /**< [458] */
DEVLINK_API int client_get_store_param_req(int handle, int sel, STORE_PARAM_ST *result);              /**< [460] */
DEVLINK_API int client_set_store_param_req(int handle, STORE_PARAM_ST param);                         /**< [462] */
DEVLINK_API int client_get_capturepic_param_req(int handle, int sel, CAPTUREPIC_PARAM_ST *result);    /**< [464] */
DEVLINK_API int client_set_capturepic_param_req(int handle, CAPTUREPIC_PARAM_ST param);               /**< [466] */
DEVLINK_API int client_get_disk_param_req(int handle, int sel, DISK_PARAM_ST *result);                /**< [468] */
DEVLINK_API int client_set_disk_format_param_req(int handle, DISK_FORMAT_PARAM_ST param);             /**< [470] */
DEVLINK_API int client_get_videomask_param_req(int handle, int sel, VIDEOMASK_PARAM_ST *result);      /**< [472] */
DEVLINK_API int client_set_videomask_param_req(int handle, VIDEOMASK_PARAM_ST param);                 /**< [474] */
DEVLINK_API int client_get_ROI_param_req(int handle, int sel, ROI_PARAM_ST *result);                  /**< [476] */
DEVLINK_API int client_set_ROI_param_req(int handle, ROI_PARAM_ST param);                             /**< [478] */
DEVLINK_API int client_get_OSD_param_req(int handle, int sel, OSD_PARAM_ST *result);                  /**< [480] */
DEVLINK_API int client_set_OSD_param_req(int handle, OSD_PARAM_ST param);                             /**< [482] */
DEVLINK_API int client_get_videoenc_param_req(int handle, int sel_a, int sel_b,
                                              VIDEOENC_PARAM_RESP_ST *result);                         /**< [488] */
DEVLINK_API int client_set_videoenc_param_req(int handle, VIDEOENC_PARAM_SET_ST param);                /**< [490] */
DEVLINK_API int client_get_audioenc_param_req(int handle, int sel, AUDIOENC_PARAM_ST *result);         /**< [492] */
DEVLINK_API int client_set_audioenc_param_req(int handle, AUDIOENC_PARAM_ST param);                    /**< [494] */
DEVLINK_API int client_get_ptz_param_req(int handle, int sel, PTZ_PARAM_ST *result);                   /**< [496] */
DEVLINK_API int client_set_ptz_param_req(int handle, PTZ_PARAM_ST param);                              /**< [498] */
DEVLINK_API int client_get_ieee802_param_req(int handle, int sel, IEEE802_PARAM_ST *result);           /**< [500] */
DEVLINK_API int client_set_ieee802_param_req(int handle, IEEE802_PARAM_ST param);                      /**< [502] */
DEVLINK_API int client_get_ai_config_req(int handle, int sel_a, int sel_b, AI_CONFIG_RESP_ST *result); /**< [702] */
DEVLINK_API int client_set_ai_config_req(int handle, AI_CONFIG_ST param);                              /**< [704] */
DEVLINK_API int client_get_extern_network_alarm_req(int handle, int sel,
                                                    EXTERN_NETWORK_ALARM_RESP_ST *result);      /**< [706] */
DEVLINK_API int client_set_extern_network_alarm_req(int handle, EXTERN_NETWORK_ALARM_ST param); /**< [708] */
/** @} */

/* Other single commands */

/** [53] G Reads the device information. */
DEVLINK_API int client_get_dev_info_req(int handle, int sel, DEV_INFO_ST *result);
/** [55] G Reads the device's P2P information. */
DEVLINK_API int client_get_p2p_info_req(int handle, int sel, P2P_INFO_ST *result);
/** [71] A Writes a user name and password. */
DEVLINK_API int client_set_user_pass_req(int handle, USER_PASS_ST param);
/** [73] G Reads the external device status. */
DEVLINK_API int client_get_extern_device_status_req(int handle, int sel, EXTERN_DEVICE_STATUS_ST *result);
/** [77] A Sets the push notifications. */
DEVLINK_API int client_phone_push_notifications_req(int handle, PUSH_NOTIFICATIONS_ST param);
/** [408] A Factory reset with mode. */
DEVLINK_API int client_set_system_restore_req(int handle, int mode);
/** [504] G Sends req and copies the system-log answer into *result. */
DEVLINK_API int client_get_syslog_req(int handle, SYSLOG_ST req, SYSLOG_ST *result);
/** [600] G Writes the AI rectangle extra information; the 4-byte answer is stored at *result. */
DEVLINK_API int client_set_ai_rect_extra_info_req(int handle, AI_RECT_EXTRA_INFO_ST param, int32_t *result);
/** [710] G Writes the external network event setting; the 4-byte answer is stored at *result. */
DEVLINK_API int client_set_extern_network_event_req(int handle, int value, int32_t *result);
/** [740] A Moves the pan/tilt/zoom head. */
DEVLINK_API int client_ptz_ctrl_req(int handle, PTZ_CTRL_ST ctrl);
/** [800] G Reads the MAC address. */
DEVLINK_API int client_get_mac_addr(int handle, int sel, MAC_ADDR_ST *result);
/** [804] G Reads the device type. */
DEVLINK_API int client_get_dev_type(int handle, int sel, DEV_TYPE_ST *result);
/** [808] G Reads the infrared camera type. */
DEVLINK_API int client_get_ircam_type(int handle, int sel, DEV_TYPE_ST *result);

/** @{ */
/** Not offered (kind X): send nothing, ignore their arguments, return -16.  The last five first log
 * "--------------------NOT_ALLOW_CALL_BY_OTHER_USER--------------------------". */
DEVLINK_API int client_run_shell_req(int handle, SHELL_CMD_ST cmd);
DEVLINK_API int client_set_mac_addr(int handle, MAC_ADDR_ST mac);
DEVLINK_API int client_set_dev_type(int handle, int type);
DEVLINK_API int client_set_ircam_type(int handle, int type);
DEVLINK_API int client_set_dev_serial_num(int handle, const char *serial);
DEVLINK_API int client_get_dev_camera_num(int handle, int32_t *count);
DEVLINK_API int client_get_dev_usb_info(int handle, void *info, int size);
DEVLINK_API int client_get_rs485_input(int handle, int32_t *value);
DEVLINK_API int client_get_rtc_data(int handle, int32_t *seconds);
/** @} */

/* ======================================================================== */
/* File transfer                                                            */
/* ======================================================================== */

/*
 * Single-file downloads and uploads and multi-file downloads.  File bytes do
 * not travel in command answers: the device sends them as file-block packets
 * (PACKET_TYPE_FILE, command 2 for a single file, 3 for a multi-file read),
 * which devlink's receive thread writes straight into the local file (blocks
 * that come while their start is still waiting for its answer or installing
 * its local file are kept until it has, up to 16 MiB; a transfer that loses
 * blocks beyond that fails); uploads are sent by an upload thread of devlink,
 * one per running upload.  The caller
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
 * FINISHED (and percent 100) means every requested byte arrived in its place.
 * A download block must be the one its transfer's head says comes next:
 * numbered on from 0, the block count of the first block throughout and not
 * 0, at most FILE_BLOCK_SIZE data bytes, last set exactly on block
 * block_count - 1.  A multi-file read must get its files whole and in list
 * order, each numbered on from block 0 (its block count is not read).  A
 * block that breaks this fails the transfer: none of its bytes is written,
 * nor any of a later block; the session stays.  Blocks after a finished
 * transfer's last one are not written either.
 * A failure stays: later blocks of the same transfer never turn it back into
 * RUNNING or FINISHED.  The final status is stored before percent becomes 100,
 * so a poller that stops at 100 reads the outcome.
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

#define FILE_BLOCK_SIZE 65536     /**< data bytes in every file block but the last */
#define MAX_CLIENT_SESSION_NUM 10 /**< download (and multi-file) slots per session: file handles 0..9 */

#define FILE_TRANSFER_IDLE 0     /**< nothing started on the slot, or stopped */
#define FILE_TRANSFER_RUNNING 1  /**< blocks are moving */
#define FILE_TRANSFER_FINISHED 2 /**< the last block is written (download) or sent (upload) */
#define FILE_TRANSFER_FAILED 5   /**< failed or stopped before the end */

/** Request of a single-file download (command 21) or upload (command 25). */
typedef struct FILE_TRANSFER_REQ_ST {
    char local_path[256]; /**< NUL-terminated local file: written by a download, read by an upload */
    char dev_path[256];   /**< NUL-terminated path in the device's file store */
    int32_t offset;       /**< byte position to start at; devlink moves it back one block (see below) */
} FILE_TRANSFER_REQ_ST;
DEVLINK_STATIC_ASSERT(sizeof(FILE_TRANSFER_REQ_ST) == 516, "FILE_TRANSFER_REQ_ST is 516 bytes");
DEVLINK_STATIC_ASSERT(offsetof(FILE_TRANSFER_REQ_ST, dev_path) == 256, "FILE_TRANSFER_REQ_ST.dev_path");
DEVLINK_STATIC_ASSERT(offsetof(FILE_TRANSFER_REQ_ST, offset) == 512, "FILE_TRANSFER_REQ_ST.offset");

/** Head of a single-file block (file packet command 2), followed by data_len bytes. */
typedef struct FILE_BLOCK_HEAD_ST {
    int32_t file_handle; /**< download: the file handle the device answered; upload: 0 (the upload slot) */
    int32_t block_count; /**< blocks in the whole transfer */
    int32_t block_no;    /**< 0 for the first block, counting up */
    int32_t data_len;    /**< data bytes after this head, at most FILE_BLOCK_SIZE */
    int32_t last;        /**< 1 on the final block, else 0 */
} FILE_BLOCK_HEAD_ST;
DEVLINK_STATIC_ASSERT(sizeof(FILE_BLOCK_HEAD_ST) == 20, "FILE_BLOCK_HEAD_ST is 20 bytes");
DEVLINK_STATIC_ASSERT(offsetof(FILE_BLOCK_HEAD_ST, data_len) == 12, "FILE_BLOCK_HEAD_ST.data_len");
DEVLINK_STATIC_ASSERT(offsetof(FILE_BLOCK_HEAD_ST, last) == 16, "FILE_BLOCK_HEAD_ST.last");

/** Request of a multi-file download (command 300), followed on the wire by file_count entries. */
typedef struct MULT_FILES_REQ_ST {
    int32_t file_count; /**< entries in the list, 1 or more */
    int32_t request_id; /**< devlink's id of this request; the device repeats it in every block */
    int32_t list_addr;  /**< address slot, carries nothing for the device (0) */
} MULT_FILES_REQ_ST;
DEVLINK_STATIC_ASSERT(sizeof(MULT_FILES_REQ_ST) == 12, "MULT_FILES_REQ_ST is 12 bytes");

/** One file of a multi-file download. */
typedef struct MULT_FILE_ENTRY_ST {
    int32_t dev_word;     /**< for the device; sent as given */
    char local_path[256]; /**< NUL-terminated local file the received file is written to (created or emptied) */
    char dev_data[256];   /**< for the device (its file path); sent as given */
} MULT_FILE_ENTRY_ST;
DEVLINK_STATIC_ASSERT(sizeof(MULT_FILE_ENTRY_ST) == 516, "MULT_FILE_ENTRY_ST is 516 bytes");
DEVLINK_STATIC_ASSERT(offsetof(MULT_FILE_ENTRY_ST, local_path) == 4, "MULT_FILE_ENTRY_ST.local_path");
DEVLINK_STATIC_ASSERT(offsetof(MULT_FILE_ENTRY_ST, dev_data) == 260, "MULT_FILE_ENTRY_ST.dev_data");

/** Head of a multi-file block (file packet command 3), followed by data_len bytes. */
typedef struct MULT_FILE_BLOCK_HEAD_ST {
    int32_t file_handle; /**< the file handle the device answered the start with */
    int32_t block_count; /**< device's; not read */
    int32_t block_no;    /**< 0 starts a file, counting up */
    int32_t data_len;    /**< data bytes after this head, 1..FILE_BLOCK_SIZE */
    int32_t last;        /**< 1 on the file's final block, else 0 */
    int32_t file_no;     /**< index of the file in the requested list, 0-based */
    int32_t request_id;  /**< the request_id of the start it answers */
} MULT_FILE_BLOCK_HEAD_ST;
DEVLINK_STATIC_ASSERT(sizeof(MULT_FILE_BLOCK_HEAD_ST) == 28, "MULT_FILE_BLOCK_HEAD_ST is 28 bytes");
DEVLINK_STATIC_ASSERT(offsetof(MULT_FILE_BLOCK_HEAD_ST, file_no) == 20, "MULT_FILE_BLOCK_HEAD_ST.file_no");
DEVLINK_STATIC_ASSERT(offsetof(MULT_FILE_BLOCK_HEAD_ST, request_id) == 24, "MULT_FILE_BLOCK_HEAD_ST.request_id");

/**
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

/**
 * Progress of download file_handle: *status (FILE_TRANSFER_*) and *percent.
 * 0, or -1 for a null pointer, a file handle outside 0..9 or a session that
 * has ended.  Sends nothing, takes no lock.
 */
DEVLINK_API int client_get_file_read_status(int handle, int file_handle, int *status, int *percent);

/**
 * Ends download file_handle (command 23): closes the local file (even when
 * the exchange fails), status and percent back to 0, then tells the device.
 * Returns the device's ret_code, or -1 (unknown handle, failed exchange).
 */
DEVLINK_API int client_stop_file_read_req(int handle, int file_handle);

/**
 * Starts uploading req.local_path to req.dev_path (command 25).  The offset
 * is moved back one block as for downloads.  devlink's upload thread checks
 * the local file first, then sends the blocks back to back as soon as the
 * request is written, without waiting for the device's answer: a device may
 * answer at once, late, or only once the whole file is in.  The call returns
 * when the answer has come.  An offset equal to the file's size sends one
 * empty last block.  One upload per session.  A start the device refuses (or
 * a failed exchange) stops the sending and ends the upload
 * FILE_TRANSFER_FAILED, even when every block was already out; it must still
 * be stopped before the next start.
 * Returns the device's ret_code (0 accepted), or -1: unknown handle, the
 * previous upload not stopped yet, the local file missing, empty or shorter
 * than the offset, the thread could not start, or a failed exchange.
 */
DEVLINK_API int client_start_file_write_req(int handle, FILE_TRANSFER_REQ_ST req);

/**
 * Progress of the session's upload: *status (FILE_TRANSFER_*) and *percent.
 * 0, or -1 for a null pointer or an unknown handle.  No lock.
 */
DEVLINK_API int client_get_file_write_status(int handle, int *status, int *percent);

/**
 * Ends the session's upload (command 27, with 0 in place of unused): stops
 * the upload thread if it still runs (status FILE_TRANSFER_FAILED then) and
 * waits for it, then tells the device.  Returns the device's ret_code, or -1.
 */
DEVLINK_API int client_stop_file_write_req(int handle, int unused);

/**
 * Starts downloading file_count device files (command 300) into the
 * local_path of each entry (entries: file_count records, read during the call
 * and copied).  request_id is ignored: devlink replaces it with its own next
 * id (1..999999), which the device repeats in every block; blocks with
 * another id end the session as a protocol error.
 * Returns the file handle 0..9 the device answered (the handle its blocks
 * carry; blocks of any other handle are dropped);
 *   -9  a multi-file read is already running (or finished but not stopped) on the session
 *   -1  unknown handle, file_count below 1, null entries, no memory, failed exchange
 *   other negative: the device's ret_code
 * Percent is file_no * 100 / file_count while file file_no arrives (at most
 * 99) and 100 with status FILE_TRANSFER_FINISHED after the last file.
 */
DEVLINK_API int client_start_mult_files_read_req(int handle, int32_t file_count, int32_t request_id,
                                                 const MULT_FILE_ENTRY_ST *entries);

/**
 * Progress of multi-file read file_handle: *status and *percent.  0, or -1
 * for a null pointer, a file handle outside 0..9 or a session that has ended.
 */
DEVLINK_API int client_get_mult_files_read_status(int handle, int file_handle, int *status, int *percent);

/**
 * Ends multi-file read file_handle (command 302): blocks still arriving are
 * dropped, the open local file is closed, status and percent back to 0, the
 * stored list is released; then tells the device.  A new multi-file read may
 * start afterwards.  Returns the device's ret_code, or -1.
 */
DEVLINK_API int client_stop_mult_files_read_req(int handle, int file_handle);

/* ======================================================================== */
/* Streams                                                                  */
/* ======================================================================== */
/**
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
#define STREAM_KIND_LIVE_VIDEO 1     /**< H.264 Annex B, one access unit per packet */
#define STREAM_KIND_AI_DATA 2        /**< one AI_DATA_RECORD_ST per packet */
#define STREAM_KIND_PLAYBACK_VIDEO 3 /**< as STREAM_KIND_LIVE_VIDEO */
#define STREAM_KIND_TALK_AUDIO 4     /**< client to device */
#define TRANSPARENT_KIND_DATA 1      /**< command of every transparent packet */
#define TRANSPARENT_MAX_SIZE 262144  /**< largest transparent payload, bytes */
#define TALK_AUDIO_MAGIC 0xAABBCCDDu /**< first word of every talk audio payload */

/** Head of a talk audio payload; the audio bytes follow it in the same packet. */
typedef struct TALK_AUDIO_HEAD_ST {
    uint32_t magic;  /**< TALK_AUDIO_MAGIC */
    uint32_t length; /**< audio bytes that follow the head */
} TALK_AUDIO_HEAD_ST;
DEVLINK_STATIC_ASSERT(sizeof(TALK_AUDIO_HEAD_ST) == 8, "TALK_AUDIO_HEAD_ST is 8 bytes");
DEVLINK_STATIC_ASSERT(offsetof(TALK_AUDIO_HEAD_ST, length) == 4, "TALK_AUDIO_HEAD_ST.length at 4");

/**
 * One AI analysis result as the stand-in device sends it (stream kind 2).  The
 * real device defines its own records; devlink passes whatever arrives.
 */
typedef struct AI_DATA_RECORD_ST {
    uint32_t sequence;     /**< 0, 1, 2, ... per stream */
    uint32_t timestamp_ms; /**< milliseconds since the stream started */
    int32_t channel;       /**< channel word of the start request */
    int32_t kind;          /**< kind word of the start request */
    int32_t faces;         /**< faces in view */
    int32_t temperature;   /**< highest body temperature, hundredths of a degree Celsius */
    int32_t mask;          /**< 1 when every face in view wears a mask */
    int32_t reserved;      /**< 0 */
} AI_DATA_RECORD_ST;
DEVLINK_STATIC_ASSERT(sizeof(AI_DATA_RECORD_ST) == 32, "AI_DATA_RECORD_ST is 32 bytes");
DEVLINK_STATIC_ASSERT(offsetof(AI_DATA_RECORD_ST, temperature) == 20, "AI_DATA_RECORD_ST.temperature at 20");

/**
 * Sends talk audio: one stream packet of kind 4 whose payload is the 8-byte
 * TALK_AUDIO_HEAD_ST (magic, len) followed by len bytes from data.  len 0
 * sends the head alone (data may then be null).  No answer is awaited and the
 * command lock is not taken, so any thread may call it, also while a command
 * of the same handle waits for its answer.
 *   0   sent
 *   -1  unknown handle, len negative or too large, data null with len > 0, or the send failed
 */
DEVLINK_API int client_senddata_talk_proc(int handle, int len, const void *data);

/**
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

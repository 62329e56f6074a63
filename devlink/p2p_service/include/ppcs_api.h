/*
 * ppcs_api.h -- the client side of the peer-to-peer relay service, as devlink's
 * relayed transport (src/p2p_shangyun.cpp) calls it.
 *
 * This is an in-tree stand-in for the closed service library the deployment
 * links against.  It keeps that library's calls, argument order and results,
 * and replaces its inner working by a small loopback relay (p2p_service.h):
 *
 *   client --TCP--> relay (127.0.0.0/8) <--TCP-- device, registered by device ID
 *
 * A session carries three channels (0, 1, 2), each an ordered byte stream in
 * either direction.  The relay only matches a client with the device that
 * registered the same device ID under the same service initialisation string,
 * then splices the two TCP connections; the channel framing is end to end.
 *
 * Settings
 *   relay address   DEVLINK_P2P_RELAY ("A.B.C.D:PORT", loopback only), read
 *                   by PPCS_Initialize; default the build setting of the same
 *                   name (127.0.0.1:32100).
 *   service string  the argument of PPCS_Initialize; never logged.
 *   device ID       the argument of PPCS_Connect; never logged.
 *
 * Ownership: session handles are owned by the library; PPCS_Close frees one,
 * PPCS_DeInitialize frees all.  Buffers are the caller's.
 *
 * Threads: every function may be called from any thread.  Each open session
 * runs two internal threads (socket reader, socket writer).  PPCS_Read and
 * PPCS_Check_Buffer on one channel may run beside PPCS_Write on any channel.
 */
#ifndef PPCS_API_H
#define PPCS_API_H

#ifdef __cplusplus
extern "C" {
#endif

#define ERROR_PPCS_SUCCESSFUL 0
#define ERROR_PPCS_NOT_INITIALIZED -1
#define ERROR_PPCS_ALREADY_INITIALIZED -2
#define ERROR_PPCS_TIME_OUT -3
#define ERROR_PPCS_INVALID_ID -4
#define ERROR_PPCS_INVALID_PARAMETER -5
#define ERROR_PPCS_DEVICE_NOT_ONLINE -6
#define ERROR_PPCS_FAIL_TO_RESOLVE_NAME -7
#define ERROR_PPCS_INVALID_PREFIX -8
#define ERROR_PPCS_ID_OUT_OF_DATE -9
#define ERROR_PPCS_NO_RELAY_SERVER_AVAILABLE -10
#define ERROR_PPCS_INVALID_SESSION_HANDLE -11
#define ERROR_PPCS_SESSION_CLOSED_REMOTE -12
#define ERROR_PPCS_SESSION_CLOSED_TIMEOUT -13
#define ERROR_PPCS_SESSION_CLOSED_CALLED -14
#define ERROR_PPCS_REMOTE_SITE_BUFFER_FULL -15
#define ERROR_PPCS_USER_LISTEN_BREAK -16
#define ERROR_PPCS_MAX_SESSION -17
#define ERROR_PPCS_UDP_PORT_BIND_FAILED -18
#define ERROR_PPCS_USER_CONNECT_BREAK -19
#define ERROR_PPCS_SESSION_CLOSED_INSUFFICIENT_MEMORY -20
#define ERROR_PPCS_FAIL_TO_CREATE_THREAD -22

#define PPCS_CHANNELS 3 /* channels 0..2 of every session */

/*
 * Starts the library.  init_string: the service initialisation string (not
 * empty, at most 511 bytes); it selects the realm in which device IDs are
 * looked up.  Results: 0; -2 when already started (the earlier start stays in
 * force); -5 for a missing or empty string or a DEVLINK_P2P_RELAY that is not
 * a loopback "A.B.C.D:PORT".
 */
int PPCS_Initialize(const char *init_string);

/*
 * Stops the library: every open session is closed, in-progress connects end.
 * Results: 0; -1 when not started.
 */
int PPCS_DeInitialize(void);

/*
 * Opens a session to the device registered under device_id.  enable_lan_search
 * (126) and udp_port (0) are accepted and not used.  Blocks up to about 10 s.
 * Results: a session handle (0 or more); -1 not started; -4 an empty, over-long
 * (> 63) or non-printable ID; -10 relay unreachable; -6 no such device online
 * in this realm, or the device did not take the session within 5 s; -19 broken
 * by PPCS_Connect_Break; -17 too many sessions (1024); -22 no thread.
 */
int PPCS_Connect(const char *device_id, char enable_lan_search, unsigned short udp_port);

/* Ends every PPCS_Connect in progress with -19.  No result. */
int PPCS_Connect_Break(void);

/*
 * Bytes waiting on a channel: *write_size bytes accepted by PPCS_Write and not
 * yet handed to the network, *read_size bytes received and not yet read.  Either
 * pointer may be null.  Results: 0; -1 not started; -11 unknown session; -5 bad
 * channel; once the session has ended, its end: -12 closed by the remote side
 * (or the relay was lost), -13 closed by a network error, -14 closed locally.
 */
int PPCS_Check_Buffer(int session, unsigned char channel, unsigned int *write_size, unsigned int *read_size);

/*
 * Reads *size bytes from a channel, waiting up to timeout_ms.  On return *size
 * holds the bytes read.  Results: 0 all bytes read; -3 time-out with fewer
 * (possibly 0) bytes read, not a failure; -1, -5, -11 as above; -12, -13, -14
 * once the session has ended and nothing is left to read.
 */
int PPCS_Read(int session, unsigned char channel, char *data, int *size, unsigned int timeout_ms);

/*
 * Queues size bytes for a channel; never blocks on the network.  Results: the
 * byte count (0 or more); -1, -5, -11 as above; -12, -13, -14 once the session
 * has ended.
 */
int PPCS_Write(int session, unsigned char channel, const char *data, int size);

/* Closes a session; its handle is never handed out again.  Results: 0; -1; -11. */
int PPCS_Close(int session);

#ifdef __cplusplus
}
#endif

#endif /* PPCS_API_H */

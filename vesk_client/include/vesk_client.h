/*
 * vesk_client.h - the SDK for temperature-screening cameras.
 *
 * (The manual grows with the SDK: frame, captures, settings, file transfer,
 * calibration, decoding, class facades.)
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
/* @@frame@@ */

/* ======================================================================== */
/* Captured-face records                                                    */
/* ======================================================================== */
/* @@captures@@ */

/* ======================================================================== */
/* Device settings                                                          */
/* ======================================================================== */
/* @@settings@@ */

/* ======================================================================== */
/* File transfer                                                            */
/* ======================================================================== */
/* @@file-transfer@@ */

/* ======================================================================== */
/* Video stream and decoding                                                */
/* ======================================================================== */
/* @@decoding@@ */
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

/* The packet queue the decode workers drain (opaque; see the video pipeline). */
typedef struct pqueue pqueue;

/*
 * Frame callback: one decoded picture, on the decode worker's thread.  picture
 * is the slot's BGRA buffer (size = width * height * 4 bytes), valid only
 * during the call.  The result is ignored.
 */
typedef int (*vesk_frame_callback_t)(int width, int height, unsigned char *picture, int size);

/*
 * Creates both decoder slot records (closed) and starts one decode worker per
 * slot.  The worker of slot false drains the current client's pqueue[1], the
 * worker of slot true its pqueue[0]; each reads its queue reference once, after
 * an initial 2 s pause, and ends at once if it is null.  Records from an
 * earlier call are replaced (an open one is closed).  unused is not read.
 *   0   started
 *   -1  no client record allocated, or no memory / no thread
 */
VESK_API int vesk_ffmpegDecode(int unused);

/* Stops every decode worker started so far and waits for them to end.  Slots keep their state.  Always 0. */
VESK_API int vesk_ffmpegDecodeStop(void);

/* Installs the frame callback (null: pictures are decoded and not delivered).  Always 0. */
VESK_API int vesk_ffmpegDecodeDataCb(vesk_frame_callback_t callback);

/* Stores a caller value that the SDK keeps and never reads.  Always 0. */
VESK_API int vesk_ffmpegCaptureDataCb(int value);

/*
 * Opens the H.264 decoder of a slot.
 *   0   open
 *   -1  no slot record (before vesk_ffmpegDecode, or after close), already open, or no H.264 decoder
 *   -2  no decoding context
 *   -3  the decoder did not open
 *   -4  no picture frame
 */
VESK_API int vesk_rtspDecodeOpen(bool slot);

/* Closes a slot and frees its record, decoder, scaler and BGRA buffer.  0, or -1 when missing or not open. */
VESK_API int vesk_rtspDecodeClose(bool slot);

/* True when the slot record exists and is open. */
VESK_API bool vesk_rtspDecodeIsOpen(bool slot);

/*
 * Decodes one H.264 packet (Annex B, e.g. one stream packet's payload) and
 * takes at most one picture out of the decoder.  data is only read during the
 * call.
 *   0   a picture is ready for the getters
 *   -1  slot missing or not open, or size <= 0 ("no data to decode")
 *   -2  the decoder refused the packet, or the packet completed no picture yet
 *       (the previous picture stays available to the getters)
 */
VESK_API int vesk_rtspDecodeFrame(bool slot, const unsigned char *data, int size);

/*
 * Converts the slot's last picture to BGRA and copies it.  width and height
 * (may be null) receive the size.  With copy given, *copy receives a buffer of
 * width * height * 4 + 64 bytes holding the picture, which the caller frees with free().
 *   > 0  bytes of picture in the copy (width * height * 4)
 *   -1   slot missing or not open, no picture yet, conversion failed, copy null
 *        (width and height are still written), or no memory for the copy
 */
VESK_API int vesk_rtspDecodeFrameGet(bool slot, unsigned char **copy, int *width, int *height);

/*
 * Converts the slot's last picture to BGRA and returns the slot's own buffer;
 * width, height and size (bytes, width * height * 4) go to the outputs that are
 * not null.  The buffer changes at the next conversion and is freed by close or
 * by a change of picture size.  Null when the slot is missing or not open, no
 * picture was decoded yet, or the conversion failed.
 */
VESK_API unsigned char *vesk_rtspDecodeFrameGetPtr(bool slot, int *width, int *height, int *size);

/*
 * Video pipeline: the owner of the current client's two packet queues.
 *
 *   vesk_video_pipeline_start(capacity)   queues, slot records, workers, both slots opened
 *   vesk_video_pipeline_data_cb           devlink data callback (or call it from yours):
 *                                         copies each video stream packet's payload
 *                                         into the queue of the slot it is bound to
 *   vesk_video_pipeline_stop()            stops and joins the workers, closes the
 *                                         slots, frees the queues
 *
 * Pictures reach the frame callback (vesk_ffmpegDecodeDataCb) on the workers'
 * threads, at the earliest 2 s after the start.  Slot false takes every video
 * stream packet by default and slot true none; vesk_video_pipeline_bind picks
 * the stream (by the handle in the stream packet's reserved word) per slot.
 * A full queue drops the newest packet (counted in dropped).
 *
 * Threads: start and stop from one controlling thread; data_cb and push from
 * any thread (devlink's receive thread), also while stop runs.
 */
#define VESK_PIPELINE_DEFAULT_CAPACITY 64 /* packets per queue when capacity <= 0 is given */
#define VESK_STREAM_ANY (-1)              /* bind: every video stream packet */
#define VESK_STREAM_NONE (-2)             /* bind: no stream packets */

/* Counters of one slot's side of the pipeline since its start. */
typedef struct vesk_pipeline_stats_t {
    uint64_t pushed;   /* packets stored in the queue */
    uint64_t dropped;  /* packets refused: queue full or no memory */
    uint64_t decoded;  /* packets that gave a picture */
    uint64_t failed;   /* packets that gave no picture (-2) */
    uint64_t pictures; /* pictures handed to the frame callback */
} vesk_pipeline_stats_t;

/*
 * Creates the current client's two queues of capacity packets each, stores
 * them in its pqueue, starts the workers (vesk_ffmpegDecode) and opens both slots.
 *   0    running
 *   -1   no client record, or a pipeline already runs
 *   -12  no memory for the queues
 *   other negative: the result of vesk_ffmpegDecode or vesk_rtspDecodeOpen (nothing is left running)
 */
VESK_API int vesk_video_pipeline_start(int capacity);

/*
 * Chooses which stream a slot takes from vesk_video_pipeline_data_cb: a stream
 * handle (>= 0), VESK_STREAM_ANY or VESK_STREAM_NONE.  0, or -5 for another value.
 */
VESK_API int vesk_video_pipeline_bind(bool slot, int stream_handle);

/*
 * Queues a copy of one H.264 packet for a slot's worker.
 *   0   stored
 *   -1  no pipeline, size <= 0 or data null, queue full or no memory (the packet is dropped)
 */
VESK_API int vesk_video_pipeline_push(bool slot, const void *data, int size);

/*
 * A devlink data callback (devlink_data_cb): stream packets of the video kinds
 * (1 live, 3 playback) go to every slot bound to their stream; other packets
 * are ignored.  user_data is not read.  Always 0, so the session never ends
 * because of it.
 */
VESK_API int vesk_video_pipeline_data_cb(int handle, PACKET_HEAD_ST head, void *data, int len, void *user_data);

/* Copies a slot's counters into *out.  0, or -1 for a null out. */
VESK_API int vesk_video_pipeline_stats(bool slot, vesk_pipeline_stats_t *out);

/*
 * Stops and joins the workers, closes the open slots, frees both queues and
 * clears the current client's pqueue.  Packets still queued are dropped.  Always 0.
 */
VESK_API int vesk_video_pipeline_stop(void);

/* ======================================================================== */
/* Temperature calibration                                                  */
/* ======================================================================== */
/* @@calibration@@ */

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* ======================================================================== */
/* Class facades                                                            */
/* ======================================================================== */
/* @@classes@@ */
#endif

#endif /* VESK_CLIENT_H */

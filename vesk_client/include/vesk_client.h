/*
 * vesk_client.h - the SDK for temperature-screening cameras.
 *
 * (The manual grows with the SDK: frame, captures, settings, file transfer,
 * calibration, decoding, class facades.)
 */
#ifndef VESK_CLIENT_H
#define VESK_CLIENT_H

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

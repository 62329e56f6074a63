// Names and one-line meanings of the result codes in devlink.h.
#include "devlink.h"

namespace {

// Turns a result code into constant text, either its bare name or its name with a meaning. Both
// exported functions go through one lookup over a constant table and supply their own fallback
// when it finds no row, so callers get a string for any int. The strings are literals: they stay
// valid for the life of the library and must not be freed.
struct CodeText {
    int code;
    const char *name;
    const char *full;  // "NAME: meaning"
};

// Adjacent literals join at compile time, so the DEVLINK_OK row's full text is "DEVLINK_OK:
// success" and its prefix matches the name field.
#define ROW(code, name, meaning) \
    { code, #name, #name ": " meaning }
constexpr CodeText kCodes[] = {
    ROW(DEVLINK_OK, DEVLINK_OK, "success"),
    ROW(DEVLINK_ERR_FAILED, DEVLINK_ERR_FAILED,
        "local failure (no session, bad argument, failed exchange) or device error"),
    ROW(DEVLINK_ERR_USER_LIMIT, DEVLINK_ERR_USER_LIMIT, "the device's user limit is reached"),
    ROW(DEVLINK_ERR_LOGIN, DEVLINK_ERR_LOGIN, "wrong user name or password"),
    ROW(DEVLINK_ERR_LIVE_LIMIT, DEVLINK_ERR_LIVE_LIMIT, "the device's live-stream limit is reached"),
    ROW(DEVLINK_ERR_AIDATA_LIMIT, DEVLINK_ERR_AIDATA_LIMIT, "the device's AI-data stream limit is reached"),
    ROW(DEVLINK_ERR_PLAYBACK_LIMIT, DEVLINK_ERR_PLAYBACK_LIMIT, "the device's playback limit is reached"),
    ROW(DEVLINK_ERR_FILE_OPEN, DEVLINK_ERR_FILE_OPEN, "the file cannot be opened"),
    ROW(DEVLINK_ERR_NO_FILE, DEVLINK_ERR_NO_FILE, "the file does not exist"),
    ROW(DEVLINK_ERR_TRANSFER_LIMIT, DEVLINK_ERR_TRANSFER_LIMIT, "the file-transfer limit is reached"),
    ROW(DEVLINK_ERR_WRITE_OPEN, DEVLINK_ERR_WRITE_OPEN, "a write file is already open"),
    ROW(DEVLINK_ERR_PICTURE, DEVLINK_ERR_PICTURE, "the picture does not meet the device's requirements"),
    ROW(DEVLINK_ERR_MEMORY, DEVLINK_ERR_MEMORY, "memory allocation failed"),
    ROW(DEVLINK_ERR_TASK, DEVLINK_ERR_TASK, "the file task cannot be opened"),
    ROW(DEVLINK_ERR_NOT_SUPPORTED, DEVLINK_ERR_NOT_SUPPORTED, "not supported by this device or library"),
    ROW(DEVLINK_ERR_TOO_LARGE, DEVLINK_ERR_TOO_LARGE, "the size is too large"),
    ROW(DEVLINK_ERR_UPGRADE_FILE, DEVLINK_ERR_UPGRADE_FILE, "the upgrade file is missing or damaged"),
    ROW(DEVLINK_ERR_TIMEOUT, DEVLINK_ERR_TIMEOUT, "no answer within the deadline"),
    ROW(DEVLINK_ERR_CANCELLED, DEVLINK_ERR_CANCELLED, "cancelled by the caller"),
    {-1005, "DEVLINK_ERR_SOCKET_INIT", "DEVLINK_ERR_SOCKET_INIT: the socket layer could not be started"},
};
#undef ROW

// Scans in table order, so the first of two rows with equal codes would win; nullptr means no row
// matched, and callers must check for it.
const CodeText *find(int code) {
    // Start calls return a slot number on success, so a result of 3 reads as DEVLINK_OK instead of
    // unknown.
    if (code > 0) code = DEVLINK_OK;
    for (const auto &row : kCodes)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

extern "C" {

DEVLINK_API const char *devlink_strerror(int code) {
    const CodeText *row = find(code);
    return row ? row->full : "DEVLINK_ERR_UNKNOWN: not a known result code";
}

DEVLINK_API const char *devlink_errname(int code) {
    const CodeText *row = find(code);
    return row ? row->name : "DEVLINK_ERR_UNKNOWN";
}

}  // extern "C"

// Names and one-line meanings of the SDK's result codes (vesk_client.h).
#include "vesk_client.h"

namespace {

// Both pointers refer to string literals, which live as long as the library stays loaded, so
// callers may keep the returned text and must not free it.
struct CodeText {
    int code;
    const char *name;
    const char *full;  // "NAME: meaning"
};

// #name turns the argument into text exactly as written, even where the code is itself a macro.
// The full text is built by joining adjacent literals, so meaning has to be a string literal, not
// a variable.
#define ROW(name, meaning) \
    { name, #name, #name ": " meaning }
constexpr CodeText kCodes[] = {
    ROW(VESK_OK, "success"),
    ROW(VESK_ERR_FAILED, "failed: no client, not logged in, no session, or the exchange failed"),
    ROW(VESK_ERR_USER_LIMIT, "the device's user limit is reached"),
    ROW(VESK_ERR_LOGIN, "wrong user name or password"),
    ROW(VESK_ERR_LIVE_LIMIT, "the device's live-stream limit is reached"),
    ROW(VESK_ERR_RANGE, "an argument is out of range (from a device: its AI-data stream limit)"),
    ROW(VESK_ERR_PLAYBACK_LIMIT, "the device's playback limit is reached"),
    ROW(VESK_ERR_FILE_OPEN, "a file cannot be opened"),
    ROW(VESK_ERR_NO_FILE, "the file does not exist on the device"),
    ROW(VESK_ERR_TRANSFER_LIMIT, "the device's file-transfer limit is reached"),
    ROW(VESK_ERR_WRITE_OPEN, "a write file is already open on the device"),
    ROW(VESK_ERR_PICTURE, "the picture does not meet the device's requirements"),
    ROW(VESK_ERR_MEMORY, "memory allocation failed"),
    ROW(VESK_ERR_TASK, "the file task cannot be opened"),
    ROW(VESK_ERR_NOT_SUPPORTED, "not supported, or nothing has been set yet"),
    ROW(VESK_ERR_TOO_LARGE, "the size is too large"),
    ROW(VESK_ERR_UPGRADE_FILE, "the upgrade file is missing or damaged"),
    ROW(VESK_ERR_TIMEOUT, "no answer or no progress within the deadline"),
    ROW(VESK_ERR_CANCELLED, "cancelled by the caller"),
};
#undef ROW

const CodeText *find(int code) {
    // Positive values count as success: find(5) looks up VESK_OK, so vesk_strerror(5) gives
    // "VESK_OK: success". Negative codes keep their value and must match a row exactly.
    if (code > 0) code = VESK_OK;
    for (const auto &row : kCodes)
        if (row.code == code) return &row;
    return nullptr;
}

}  // namespace

extern "C" {

// An unlisted code gets a fixed text instead of null, so the result can go straight into a log
// call.
VESK_API const char *vesk_strerror(int code) {
    const CodeText *row = find(code);
    return row ? row->full : "VESK_ERR_UNKNOWN: not a known result code";
}

// Shares find() with vesk_strerror(), so both agree on which codes are known and on positive
// values being success.
VESK_API const char *vesk_errname(int code) {
    const CodeText *row = find(code);
    return row ? row->name : "VESK_ERR_UNKNOWN";
}

}  // extern "C"

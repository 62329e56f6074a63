// The device command set as data: one row per exported command function.
// commands.cpp holds the table and builds every client_*_req from its row; the
// templates there check each row against its records at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace devlink {

// Result kinds of a command function.
enum class Kind : uint8_t {
    A,  // action: the answer's ret_code
    G,  // get: the answer record copied into the caller's record, its first word returned
    S,  // start: the answer's second word (a stream handle), or the negative ret_code
    L,  // list: header and a devlink-allocated array of entries
    X,  // not offered: sends nothing, -16
};

// Console lines a command writes and the few behaviours rows differ in (bit set).
enum Rule : uint16_t {
    kLogNone = 0,
    kLogErr = 1 << 0,          // "%s ret_code err %d\n" with the name and -1 when the exchange fails
    kLogStart = 1 << 1,        // "(module,line)name: name line start\n" on entry
    kLogNetSetErr = 1 << 2,    // "client_set_network_req ret_code err %d\n" when the exchange fails
    kLogFactory = 1 << 3,      // "--in <name>---come in goto err\n" / "-----in <name> ret_code:%d\n"
    kLogFactoryMac = 1 << 4,   // "-----come in goto err\n" / "-----in <name> ret_code:%d\n"
    kLogNotAllowed = 1 << 5,   // kind X: the NOT_ALLOW_CALL_BY_OTHER_USER line first
    kLogNetAddr = 1 << 6,      // the address word and its octets after a good exchange
    kLogMaintenance = 1 << 7,  // the five maintenance fields after a good exchange
    kLogPage = 1 << 8,         // by-page search: count, bytes and first path after the copy
    kLogMallocNull = 1 << 9,   // list arrays: "malloc is NULL error!" when the array cannot be had
    kClearFirst = 1 << 10,     // list result cleared before sending, so a failure reads as empty
};

struct CommandRow {
    const char *name;      // the exported function
    uint32_t number;       // request number N (answer N+1); 0 for kind X
    uint32_t req_bytes;    // fixed request record; picture-carrying requests add the picture
    uint32_t ans_bytes;    // fixed answer record or list header copied out
    uint32_t entry_bytes;  // list entries (kind L), else 0
    Kind kind;
    uint8_t channel;  // session channel of the request
    uint16_t rules;   // Rule bits
    int line;         // source line of the row: the line number the console lines carry
};

// The whole table and a lookup by name (nullptr when unknown): for tests and
// fuzz targets that need a row's sizes.
const CommandRow *command_table(size_t *count);
const CommandRow *find_command(const char *name);

}  // namespace devlink

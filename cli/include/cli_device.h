// Device sessions of the vesk tool on the public SDK: the library's start,
// one logged-in client record per device (RAII), the password's sources and
// the face search of whole days.
//
// Threads: one Session is used by one thread at a time (the face search
// result lives in its record); sessions of different devices run in parallel.
//
// Every blocking SDK call of the tool goes through a Session (the searches
// here, the file transfers of get/put/upgrade and of the export's fallback).
// The SDK has no per-call deadline or cancellation yet, so a device that
// stops answering holds such a call for the SDK's own time-outs and Ctrl-C
// takes effect when it returns; once the SDK offers deadlines and
// cancellation, they belong in these calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli_common.h"
#include "vesk_client.h"

namespace vesk_cli {

// Starts the SDK once for the process (devlink's and the SDK's own log lines
// silenced unless VESK_CLI_LOG is set: standard output carries results only)
// and stops it at destruction.
class Sdk {
public:
    Sdk();
    ~Sdk();
    Sdk(const Sdk &) = delete;
    Sdk &operator=(const Sdk &) = delete;
    int result() const { return rc_; }  // vesk_client_init's result

private:
    int rc_ = 0;
};

struct Credentials {
    std::string user = "admin";
    std::string password;
};

// The password, from the first source that is there: the file (its first
// line), the environment variable VESK_PASSWORD, or a prompt without echo
// when standard input is a terminal.  False with *error set when none is.
bool resolve_password(const std::string &password_file, Credentials &creds, std::string *error);

// Where a failure happened and why, for the one-line messages.
struct Failure {
    std::string step;          // "connect", "login", "face search", ...
    int code = 0;              // the SDK's result code
    std::string text() const;  // "login: VESK_ERR_LOGIN: wrong user name or password (-3)"
};

// One logged-in device.
class Session {
public:
    // Connects and logs in; null with *failure filled when that fails.  The
    // data callback (stream packets, on devlink's receive thread) is set before
    // the connect.
    static std::unique_ptr<Session> open(const std::string &address, const Credentials &creds, Failure *failure,
                                         vesk_data_callback on_data = nullptr, void *user_data = nullptr);
    ~Session();  // close and free
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    vesk_client_s *client() { return client_; }
    const std::string &address() const { return address_; }
    // Logs in again after the link was lost; 0 or the SDK's result.
    int reconnect();

    // Every capture of one kind on one day, searched an hour at a time (a
    // day of thousands would not fit one answer).  0, or the failing search's
    // result with *failure filled.
    int search_day(Kind kind, const Day &day, std::vector<Capture> &out, Failure *failure);
    // The captures of one kind from start to end (device times, both included).
    int search_range(Kind kind, int64_t start, int64_t end, std::vector<Capture> &out, Failure *failure);

private:
    Session() = default;
    vesk_client_s *client_ = nullptr;
    std::string address_;
};

}  // namespace vesk_cli

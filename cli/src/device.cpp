/*
 * Connects the command line to a device through the vesk client library and turns its face
 * searches into Capture records. connect_device obtains a password if none is set yet and opens a
 * Session, which owns the client until its destructor gives it back. Searches run window by window
 * on that one client, and its result buffer is released after each request.
 */
#include "cli_device.h"

#include "cli_commands.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

namespace vesk_cli {

namespace {

constexpr int64_t kSearchWindowSeconds = 3600;

void drop_line(const char *, void *) {}

}  // namespace

Sdk::Sdk() {
    // The callback goes in before vesk_client_init, so lines logged during start-up are dropped
    // too. Only the presence of the variable counts, not its value.
    if (!std::getenv("VESK_CLI_LOG")) devlink_set_log_callback(drop_line, nullptr);
    rc_ = vesk_client_init();
    vesk_client_log(nullptr, std::getenv("VESK_CLI_LOG") != nullptr);
}

Sdk::~Sdk() { vesk_client_uninit(); }

// The first source present wins: the file, then the environment, then a prompt. An unreadable file
// is an error and does not fall through to the others.
bool resolve_password(const std::string &password_file, Credentials &creds, std::string *error) {
    if (!password_file.empty()) {
        std::ifstream in(password_file);
        if (!in) {
            *error = "cannot read the password file " + password_file + ": " + std::strerror(errno);
            return false;
        }
        std::getline(in, creds.password);
        // getline strips only the newline, so a file with CRLF line ends would leave a carriage
        // return in the password.
        if (!creds.password.empty() && creds.password.back() == '\r') creds.password.pop_back();
        return true;
    }
    if (const char *env = std::getenv("VESK_PASSWORD")) {
        creds.password = env;
        return true;
    }
    if (!isatty(STDIN_FILENO)) {
        *error = "no password: give --password-file, set VESK_PASSWORD or run on a terminal";
        return false;
    }
    termios old{};
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    std::fprintf(stderr, "Password for %s: ", creds.user.c_str());
    std::fflush(stderr);
    // TCSAFLUSH also discards whatever was typed ahead of the prompt.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::getline(std::cin, creds.password);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The user's Enter was not echoed, so the line is ended here.
    std::fprintf(stderr, "\n");
    return true;
}

std::string Failure::text() const { return step + ": " + result_text(code); }

// On failure returns null with *failure filled in; dropping s then releases the client through the
// destructor.
std::unique_ptr<Session> Session::open(const std::string &address, const Credentials &creds, Failure *failure,
                                       vesk_data_callback on_data, void *user_data) {
    std::unique_ptr<Session> s(new Session());
    s->address_ = address;
    s->client_ = vesk_client_capi_alloc();
    if (!s->client_) {
        *failure = {"connect", VESK_ERR_MEMORY};
        return nullptr;
    }
    // Checked up front so that strncpy below cannot silently shorten a value and log in with the
    // wrong one.
    if (address.size() >= VESK_ADDRESS_SIZE || creds.user.size() >= VESK_USERNAME_SIZE ||
        creds.password.size() > VESK_LOGIN_PASSWORD_MAX) {
        *failure = {"connect", VESK_ERR_RANGE};
        return nullptr;
    }
    std::strncpy(s->client_->address, address.c_str(), VESK_ADDRESS_SIZE - 1);
    std::strncpy(s->client_->username, creds.user.c_str(), VESK_USERNAME_SIZE - 1);
    std::strncpy(s->client_->password, creds.password.c_str(), VESK_PASSWORD_SIZE - 1);
    s->client_->data_callback = on_data;
    s->client_->user_data = user_data;
    const int rc = vesk_client_capi_connect(s->client_);
    if (rc != 0) {
        // A handle means the device answered and refused the login.
        *failure = {s->client_->handle >= 0 ? "login" : "connect", rc};
        return nullptr;
    }
    return s;
}

Session::~Session() {
    if (!client_) return;
    vesk_client_capi_getcaptureface_release(client_);
    vesk_client_capi_close(client_);
    vesk_client_capi_free(client_);
}

std::unique_ptr<Session> connect_device(Context &ctx, const std::string &address, int *status,
                                        vesk_data_callback on_data, void *user_data) {
    std::string error;
    // The password stays in ctx.creds, so a later device in the same context is not prompted for
    // again.
    if (ctx.creds.password.empty() && !resolve_password(ctx.password_file, ctx.creds, &error)) {
        *ctx.err << "vesk: " << error << "\n";
        *status = kExitUsage;
        return nullptr;
    }
    Failure f;
    auto s = Session::open(address, ctx.creds, &f, on_data, user_data);
    if (!s) {
        *ctx.err << "vesk: " << address << ": " << f.text() << "\n";
        *status = kExitConnect;
    }
    return s;
}

int Session::reconnect() { return vesk_client_capi_reconnect(client_); }

int Session::search_range(Kind kind, int64_t start, int64_t end, std::vector<Capture> &out, Failure *failure) {
    for (int64_t from = start; from <= end; from += kSearchWindowSeconds) {
        // Both ends are inclusive, hence the minus one: from 0 to 5000 gives the windows 0..3599
        // and 3600..5000, with no second searched twice.
        const int64_t to = std::min(end, from + kSearchWindowSeconds - 1);
        int count = 0;
        const int rc =
            vesk_client_capi_getcaptureface(client_, search_type(kind), unsigned(from), unsigned(to), &count);
        if (rc != 0) {
            vesk_client_capi_getcaptureface_release(client_);
            *failure = {"face search", rc};
            return rc;
        }
        const auto *items = static_cast<const CAPTURE_FACE_ST *>(client_->capture_result.items);
        const int n = items ? std::min(count, client_->capture_result.count) : 0;
        // Decoded before the release below, since items points into the client's result. Captures
        // of earlier windows stay in out when a later window fails.
        for (int i = 0; i < n; ++i) out.push_back(decode_capture(items[i], kind, from, to, address_));
        vesk_client_capi_getcaptureface_release(client_);
    }
    return 0;
}

int Session::search_day(Kind kind, const Day &day, std::vector<Capture> &out, Failure *failure) {
    const int64_t start = day_start(day);
    // The end is the last second of the day, so a day takes 24 windows.
    return search_range(kind, start, start + 86399, out, failure);
}

}  // namespace vesk_cli

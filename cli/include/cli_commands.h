// The vesk program's commands: the command line (CLI11), one function per
// command, exit statuses as in cli_common.h.  main() is run() on the
// process's arguments; the tests drive the built program.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "cli_device.h"

namespace vesk_cli {

// Shared by the commands: who logs in, how results are printed.
struct Context {
    Credentials creds;
    std::string password_file;
    bool json = false;
    std::ostream *out = nullptr;              // results
    std::ostream *err = nullptr;              // messages and progress
    const std::atomic<bool> *stop = nullptr;  // set by Ctrl-C
};

// Resolves the password and opens a session; null with the message printed
// and *status set (3 for connect or login, 2 for no password) on failure.
std::unique_ptr<Session> connect_device(Context &ctx, const std::string &address, int *status,
                                        vesk_data_callback on_data = nullptr, void *user_data = nullptr);

// vesk live and vesk record are in a module of their own (vesk_media.so),
// loaded when one of them runs: libavformat and the libraries it needs would
// otherwise be loaded, and their symbols bound, at every start of the program.
struct MediaCommands {
    int (*live)(Context &ctx, const std::string &address, int frames, const std::string &out_dir);
    int (*record)(Context &ctx, const std::string &address, int seconds, const std::string &out_file);
};
// The module's one entry point, by this name.
constexpr const char *kMediaEntry = "vesk_cli_media_commands";
using MediaEntry = const MediaCommands *();
// Loads the module (beside the program in the build tree, in
// <libdir>/vesk when installed); null with the reason printed when it cannot.
const MediaCommands *media_commands(Context &ctx);

// Commands in their own source files.
int cmd_watch(Context &ctx, const std::vector<std::string> &addresses, const std::vector<Kind> &kinds,
              const std::string &download_dir, int http_port, int period_s, int64_t count);

// An export of more devices than one process holds: worker processes of this
// program, kDevicesPerProcess devices each (passthrough: their options).
struct ExportOptions;
int export_workers(Context &ctx, const ExportOptions &options, const std::vector<std::string> &passthrough);

// The whole program.
int run(int argc, char **argv, const std::atomic<bool> *stop);

}  // namespace vesk_cli

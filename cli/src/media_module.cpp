// Finds and loads the media module.  It is looked for beside the program
// (the build tree) and then in <program>/../<libdir>/vesk (an installed
// tree, wherever it was installed), never by the loader's search path, so
// another program's file of that name is not taken.  It stays loaded until
// the program exits.
#include <dlfcn.h>

#include <filesystem>

#include "cli_commands.h"

namespace vesk_cli {

const MediaCommands *media_commands(Context &ctx) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    const fs::path here = ec ? fs::path(".") : program.parent_path();
    const fs::path places[] = {here / "vesk_media.so", here / ".." / VESK_CLI_MODULE_DIR / "vesk_media.so"};
    std::string why;
    for (const auto &p : places) {
        if (!fs::exists(p, ec)) continue;
        void *module = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            why = dlerror();
            continue;
        }
        if (auto *entry = reinterpret_cast<MediaEntry *>(dlsym(module, kMediaEntry))) return entry();
        why = p.string() + ": no " + kMediaEntry;
    }
    *ctx.err << "vesk: cannot load the media module (vesk_media.so beside the program or in "
             << (here / ".." / VESK_CLI_MODULE_DIR).lexically_normal().string() << ")" << (why.empty() ? "" : ": ")
             << why << "\n";
    return nullptr;
}

}  // namespace vesk_cli

#include "window_opener.hpp"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>

namespace lumbrin {

namespace {

// Built beside the executable (see src/CMakeLists.txt); found through the executable's own
// path, never through the library search path, so nothing in the environment can replace it.
constexpr const char* module_name = "lumbrin-launcher-window.so";

int fail(const std::string& why) {
    std::fprintf(stderr, "Lumbrin Launcher: cannot open the window: %s\n", why.c_str());
    return 1;
}

} // namespace

int open_window(int argc, char** argv) {
    std::error_code error;
    auto executable = std::filesystem::canonical("/proc/self/exe", error);
    if (error)
        return fail("cannot find the launcher's own file: " + error.message());
    auto module = executable.parent_path() / module_name;
    // Loaded for the rest of the process: the window's threads and the libraries' exit handlers
    // live in it, so it is never closed.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return fail(::dlerror());
    using Run = int (*)(int, char**);
    auto run = reinterpret_cast<Run>(::dlsym(handle, "lumbrin_window_run"));
    if (!run)
        return fail(::dlerror());
    return run(argc, argv);
}

} // namespace lumbrin

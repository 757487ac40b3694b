// The Mac's user-immutable flag (chflags uchg), which stops root too until it is cleared
// (Unwritable in updater_support.hpp). Set with the system's own chflags(1).
#include "updater/updater_support.hpp"

namespace lumbrin::updater::testing {

namespace fs = std::filesystem;

bool set_immutable(const fs::path& folder, bool on) {
    return run({"/usr/bin/chflags", on ? "uchg" : "nouchg", folder.string()}).status == 0;
}

} // namespace lumbrin::updater::testing

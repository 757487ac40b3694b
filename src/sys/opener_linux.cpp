#if defined(__APPLE__)
#error "opener_linux.cpp is the Linux opener; macOS builds opener_macos.mm"
#endif

#include "sys/opener_tool.hpp"

namespace lumbrin::sys {

// xdg-open picks the desktop's browser, or $BROWSER where no desktop answers.
OpenerTool opener_tool() {
    return {"xdg-open", Lookup::SearchPath};
}

} // namespace lumbrin::sys

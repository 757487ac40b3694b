#if !defined(__APPLE__)
#error "opener_macos.mm is the macOS opener; Linux builds opener_linux.cpp"
#endif

#include "sys/opener_tool.hpp"

namespace lumbrin::sys {

// /usr/bin/open hands an http(s) address to the default browser (Launch Services) and returns
// at once; its full path keeps a doctored $PATH out of the choice.
OpenerTool opener_tool() {
    return {"/usr/bin/open", Lookup::ExactPath};
}

} // namespace lumbrin::sys

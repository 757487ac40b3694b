#if defined(__APPLE__)
#error "same_file_key_linux.cpp is the Linux form; macOS builds same_file_key_macos.mm"
#endif

#include "sys/same_file_key.hpp"

namespace lumbrin::sys {

std::string same_file_key(std::string_view relative) {
    return std::string(relative);
}

} // namespace lumbrin::sys

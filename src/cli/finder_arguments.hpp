// Launch Services adds "-psn_<n>_<n>" (the process serial number) to the arguments of an
// application started from Finder, for instance on the first start after the "downloaded from
// the internet" prompt. It is not the player's: main drops it before choosing between the
// window and the command line, and with it gone from argv a restart cannot pass it on either.
#pragma once

#include <string_view>
#include <vector>

namespace lumbrin::cli {

inline bool is_process_serial_number(std::string_view argument) {
    return argument.starts_with("-psn_");
}

// argv[0..argc) without the process serial numbers after argv[0], followed by the null pointer
// that ends an argv; the new argc is size() - 1.
inline std::vector<char*> without_process_serial_numbers(int argc, char** argv) {
    std::vector<char*> kept;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && is_process_serial_number(argv[i]))
            continue;
        kept.push_back(argv[i]);
    }
    kept.push_back(nullptr);
    return kept;
}

} // namespace lumbrin::cli

// The platform's half of the opener: which tool hands an address to the browser.
#pragma once

#include "sys/process.hpp"

namespace lumbrin::sys {

struct OpenerTool {
    const char* program;
    Lookup lookup;
};

OpenerTool opener_tool();

} // namespace lumbrin::sys

// A pipe whose two ends are not inherited by programs the launcher starts.
#pragma once

#include <expected>
#include <system_error>

#include "sys/unique_fd.hpp"

namespace lumbrin::sys {

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Both ends close on exec: a child gets one only by an explicit redirection.
std::expected<Pipe, std::error_code> make_pipe();

} // namespace lumbrin::sys

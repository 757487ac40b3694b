// The local gate for tests: started in-process on 127.0.0.1 with a port the system chose,
// stopped and joined when the pointer goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devgate/devgate.hpp"

namespace lumbrin::test {

// Throws std::runtime_error with the gate's own reason when it cannot start, which fails the
// test (or its fixture's SetUp).
std::unique_ptr<devgate::DevGate> start_gate(devgate::Options options = {});

// A reply to force onto a path of the gate.
devgate::Reply reply(int status, std::string body, std::string content_type = "application/json",
                     std::vector<std::pair<std::string, std::string>> headers = {});

// A port of 127.0.0.1 that the system just handed out and that nothing listens on any more.
std::uint16_t closed_port();

} // namespace lumbrin::test

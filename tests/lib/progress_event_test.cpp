#include "lib/progress_event.hpp"

#include <gtest/gtest.h>

namespace lumbrin::lib {
namespace {

TEST(ProgressEvent, CompactJsonInOrder) {
    EXPECT_EQ((ProgressEvent{65536, 1048576}).to_json(), R"({"downloaded":65536,"total":1048576})");
    EXPECT_EQ((ProgressEvent{65536, std::nullopt}).to_json(),
              R"({"downloaded":65536,"total":null})");
    EXPECT_EQ((ProgressEvent{0, 18446744073709551615ull}).to_json(),
              R"({"downloaded":0,"total":18446744073709551615})");
}

} // namespace
} // namespace lumbrin::lib

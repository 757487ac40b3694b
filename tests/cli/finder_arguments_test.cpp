/*
 * Checks that process serial number arguments are filtered out of a command line while the rest
 * stays in order. Each row of a table is turned into a C-style argv, passed through the filter,
 * and compared as strings with the arguments expected to remain.
 */
#include "cli/finder_arguments.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumbrin::cli {
namespace {

TEST(FinderArguments, ProcessSerialNumbersAreDroppedAndNothingElse) {
    struct Case {
        const char* name;
        std::vector<std::string> given;
        std::vector<std::string> kept;
    };
    const std::vector<Case> cases{
        {"a start from Finder", {"launcher", "-psn_0_1234567"}, {"launcher"}},
        {"the number between other arguments",
         {"launcher", "status", "-psn_0_42", "--json"},
         {"launcher", "status", "--json"}},
        {"several of them", {"launcher", "-psn_0_1", "-psn_0_2"}, {"launcher"}},
        {"no arguments", {"launcher"}, {"launcher"}},
        {"the program's own name is never dropped", {"-psn_0_1", "status"}, {"-psn_0_1", "status"}},
        {"only the prefix counts",
         {"launcher", "-psn", "--psn_0_1", "x-psn_0_1", "-PSN_0_1"},
         {"launcher", "-psn", "--psn_0_1", "x-psn_0_1", "-PSN_0_1"}},
        {"a command's argument that merely starts alike",
         {"launcher", "rename", "-psnake"},
         {"launcher", "rename", "-psnake"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> storage = c.given;
        // The pointers lead into the strings of storage, so storage must stay untouched while argv
        // is in use.
        std::vector<char*> argv;
        for (auto& argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        auto kept = without_process_serial_numbers(static_cast<int>(storage.size()), argv.data());
        // Ends the test on an empty result, since back() and end() - 1 below need an element.
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(kept.back(), nullptr);
        // Leaves out the closing null, from which no std::string may be built.
        std::vector<std::string> texts(kept.begin(), kept.end() - 1);
        EXPECT_EQ(texts, c.kept);
    }
}

} // namespace
} // namespace lumbrin::cli

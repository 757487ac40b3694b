#include <cstdio>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "shell/page_files.hpp"

namespace lumbrin::shell {
namespace {

// The colour the window wears before the page paints is the one the embedded style sheet
// paints the page with: a page restyled without rebuilding the colour would flash.
TEST(PageBackground, IsTheEmbeddedStyleSheetsBackground) {
    const PageFile* css = find_page_file("/assets/index.css");
    ASSERT_NE(css, nullptr);
    const std::string text(reinterpret_cast<const char*>(css->data), css->size);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, std::regex("--bg: *#([0-9a-fA-F]{6})")));
    const Rgb background = page_background();
    char hex[7];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x", background.red, background.green,
                  background.blue);
    EXPECT_EQ(hex, match[1].str());
    // The body is painted with it.
    EXPECT_NE(text.find("background:var(--bg)"), std::string::npos);
}

} // namespace
} // namespace lumbrin::shell

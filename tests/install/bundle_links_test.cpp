#include "install/bundle_links.hpp"

#include <gtest/gtest.h>

namespace lumbrin::install {
namespace {

TEST(BundleLinks, OnlyLinksThatStayInsideTheirBundleAtEveryStepAreMadeAsLinks) {
    const std::string framework = "Lumbrin.app/Contents/Frameworks/Engine.framework/";
    struct Case {
        const char* name;
        std::string path;
        std::string target;
        bool kept;
    } cases[] = {
        {"a framework's current version", framework + "Versions/Current", "A", true},
        {"a top-level name through the current version", framework + "Engine",
         "Versions/Current/Engine", true},
        {"a folder through the current version", framework + "Resources",
         "Versions/Current/Resources", true},
        {"up and back down inside the bundle", "Lumbrin.app/Contents/MacOS/data",
         "../Resources/./data", true},
        {"to the bundle itself", "Lumbrin.app/Contents/top", "..", true},
        {"out of the bundle", "Lumbrin.app/Contents/out", "../../Other.app", false},
        {"far out", "Lumbrin.app/Contents/far", "../../../../../etc/passwd", false},
        {"out and back in", "Lumbrin.app/Contents/back", "../../Lumbrin.app/Contents", false},
        {"absolute", "Lumbrin.app/Contents/abs", "/etc/passwd", false},
        {"empty", "Lumbrin.app/Contents/empty", "", false},
        {"with a NUL", "Lumbrin.app/Contents/nul", std::string("a\0b", 3), false},
        {"through a link that leads out", "Lumbrin.app/Contents/via", "out/x", false},
        {"through a link to the bundle, then up", "Lumbrin.app/Contents/over", "top/..", false},
        {"outside every bundle", "launch", "Lumbrin.app/Contents/MacOS/Lumbrin", false},
        {"in a folder beside the bundle", "tools/run", "../Lumbrin.app", false},
        {"a loop", "Lumbrin.app/Contents/loop-a", "loop-b", false},
        {"the loop's other half", "Lumbrin.app/Contents/loop-b", "loop-a", false},
    };
    std::vector<StoredLink> links;
    for (const auto& c : cases)
        links.push_back({c.path, c.target});
    auto kept = links_kept_as_links(links);
    ASSERT_EQ(kept.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i)
        EXPECT_EQ(kept[i], cases[i].kept) << cases[i].name;
}

TEST(BundleLinks, AUnixEntryWithTheLinkTypeIsALink) {
    EXPECT_TRUE(is_link_entry(3, 0120777u << 16));
    EXPECT_FALSE(is_link_entry(3, 0100644u << 16));
    EXPECT_FALSE(is_link_entry(3, 0040755u << 16));
    // Only Unix archivers store links; the same bits from MS-DOS mean nothing.
    EXPECT_FALSE(is_link_entry(0, 0120777u << 16));
}

} // namespace
} // namespace lumbrin::install

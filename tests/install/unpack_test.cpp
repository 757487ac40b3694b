#include "install/tree_removal.hpp"
#include "install/unpack.hpp"
#include "zip/archive_shape.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

namespace lumbrin::install {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;
using Kind = disk::InstallError::Kind;

disk::Result<void> unpack(const fs::path& archive, const fs::path& destination, unsigned workers) {
    auto opened = zip::ZipArchive::open(archive);
    if (!opened)
        return std::unexpected(opened.error());
    fs::create_directories(destination);
    return unpack_archive(*opened, destination, {workers, {}});
}

std::string nested(std::size_t depth) {
    std::string name;
    for (std::size_t i = 0; i < depth; ++i)
        name += "d/";
    return name + "file";
}

// Overwrites bytes of a finished archive at `offset`.
void patch(const fs::path& archive, std::size_t offset, std::string_view bytes) {
    auto content = read_file(archive);
    content.replace(offset, bytes.size(), bytes);
    write_file(archive, content);
}

// Archives that lie about their content, each made by a real writer and then changed in a few
// bytes, and what unpacking makes of them.
TEST(HostileArchives, LiesAreRefusedBeforeOrWhileUnpacking) {
    TempDir dir;
    auto make = [&](const std::string& name, std::vector<PyEntry> entries,
                    const std::function<void(const fs::path&)>& lie = {}) {
        auto path = dir / (name + ".zip");
        python_zip(path, entries);
        if (lie)
            lie(path);
        return path;
    };
    const std::string zeros(64 * 1024, '\0');
    struct Case {
        const char* what;
        fs::path archive;
        std::string_view text; // empty: unpacks
    } cases[] = {
        {"inflates past its declared size",
         make("longer", {{"bomb.bin", zeros}}, [](const fs::path& p) { declare_size(p, 1024); }),
         "unpack failed: entry 0 holds more than its declared 1024 bytes"},
        {"falls short of its declared size",
         make("shorter", {{"short.bin", zeros}},
              [](const fs::path& p) { declare_size(p, 128 * 1024); }),
         "unpack failed: entry 0 holds fewer than its declared 131072 bytes"},
        {"eight entries share one local record",
         make("shared", {{"data-0", zeros}}, [](const fs::path& p) { share_local_record(p, 8); }),
         "unpack failed: entries 0 and 1 share their data"},
        {"declares more than the archive could hold",
         make("ratio", {{"big.bin", "x", 3, 0100644u << 16, false}},
              [](const fs::path& p) { declare_size(p, 0xFFFFFFF0u); }),
         "unpack failed: the archive declares more than 1100 times its own size of content"},
        {"declares more than any build",
         make("total", {{"data-0", zeros}},
              [](const fs::path& p) {
                  share_local_record(p, 17);
                  declare_size(p, 0xFFFFFFF0u);
              }),
         "unpack failed: the archive declares 68.0 GB of content, more than the 64.0 GB an "
         "archive may unpack to"},
        {"local extra fields point thirty entries at one stream",
         [&] {
             auto path = dir / "local-extra.zip";
             shared_stream_zip(path, 30, 1 << 20);
             return path;
         }(),
         "unpack failed: entries 0 and 1 share their data"},
        {"local header names another file",
         make("local-name", {{"good.txt", "x"}}, [](const fs::path& p) { patch(p, 30, "e"); }),
         "unpack failed: the local header of entry 0 does not match the central directory"},
        {"local header gives another method",
         make("local-method", {{"good.txt", zeros}},
              [](const fs::path& p) { patch(p, 8, std::string(1, '\0')); }),
         "unpack failed: the local header of entry 0 does not match the central directory"},
        {"no local header where the directory points",
         make("local-signature", {{"good.txt", "x"}}, [](const fs::path& p) { patch(p, 0, "Q"); }),
         "unpack failed: the local header of entry 0 does not match the central directory"},
        {"local extra field reaches past the data",
         make("local-extra-long", {{"good.txt", "x"}},
              [](const fs::path& p) { patch(p, 28, "\xff\xff"); }),
         "unpack failed: the data of entry 0 lies outside the archive"},
        {"nested too deep", make("deep", {{nested(64), "x"}}),
         "unpack failed: entry 0 is nested deeper than 64 folders"},
        {"nested as deep as allowed", make("deepest", {{nested(63), "x"}}), ""},
    };
    for (const auto& c : cases) {
        for (unsigned workers : {1u, 2u}) {
            auto dest = dir / "out" / c.archive.stem() / std::to_string(workers);
            auto result = unpack(c.archive, dest, workers);
            if (c.text.empty()) {
                EXPECT_THAT(result, IsOk()) << c.what;
                continue;
            }
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_EQ(result.error().kind(), Kind::Unpack) << c.what;
            EXPECT_EQ(result.error().text(), c.text) << c.what;
        }
    }
    // Refused before anything was written: no file of the shared or oversized archives.
    EXPECT_FALSE(fs::exists(dir / "out/shared/1/data-A"));
    EXPECT_FALSE(fs::exists(dir / "out/ratio/1/big.bin"));
    EXPECT_FALSE(fs::exists(dir / "out/local-extra/1/f01"));
    EXPECT_FALSE(fs::exists(dir / "out/local-name/1/good.txt"));
}

TEST(HostileArchives, ModesKeepTheOwnersBitsAndOnlyReadAndExecuteForOthers) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint32_t archive_mode;
        unsigned expected;
    } cases[] = {
        {"setuid", 04755, 0755},        {"setgid", 02755, 0755},        {"sticky", 01777, 0755},
        {"world-writable", 0666, 0644}, {"group-writable", 0775, 0755}, {"owner-only", 0700, 0700},
        {"plain", 0644, 0644},          {"read-only", 0444, 0444},
    };
    std::vector<PyEntry> entries;
    for (const auto& c : cases)
        entries.push_back({c.name, "x", 3, (0100000u | c.archive_mode) << 16});
    python_zip(dir / "modes.zip", entries);
    ASSERT_THAT(unpack(dir / "modes.zip", dir / "out", 2), IsOk());
    for (const auto& c : cases)
        EXPECT_EQ(mode_of(dir / "out" / c.name), static_cast<fs::perms>(c.expected)) << c.name;
}

// Two workers make exactly the tree one makes: same files, bytes, modes and skips.
TEST(ParallelUnpacking, YieldsTheSameTreeModesAndSkipsAsOneWorker) {
    TempDir dir;
    auto game = dir / "game";
    for (int i = 0; i < 40; ++i) {
        std::string content(static_cast<std::size_t>(i) * 7919 % 300000, 'a');
        for (std::size_t k = 0; k < content.size(); ++k)
            content[k] = static_cast<char>((k * static_cast<std::size_t>(i + 3)) >> 4);
        write_file(game / ("Lumbrin.app/Contents/Resources/r" + std::to_string(i % 5) + "/f" +
                           std::to_string(i)),
                   content, static_cast<fs::perms>(i % 3 == 0 ? 0755 : 0640));
    }
    write_file(game / "._junk", "apple double");
    write_file(game / "__MACOSX/x", "apple double");
    fs::create_directories(game / "empty");
    fs::create_symlink("Lumbrin.app", game / "link");
    info_zip(game, {"-r", "-y"}, dir / "game.zip", {"."});

    python_zip(dir / "hostile.zip", {
                                        {"../../escaped", "x"},
                                        {std::string("nul\0name", 8), "x"},
                                        {"same.txt", "first", 3, 0100600u << 16},
                                        {"dos.txt", "d", 0, 0x21},
                                        {"same.txt", "second", 3, 0104755u << 16},
                                        {"dir/", "", 3, 040755u << 16},
                                        {"dir/inner.txt", "inner"},
                                    });

    for (const char* archive : {"game.zip", "hostile.zip"}) {
        auto one = dir / "one" / archive;
        auto two = dir / "two" / archive;
        ASSERT_THAT(unpack(dir / archive, one, 1), IsOk()) << archive;
        ASSERT_THAT(unpack(dir / archive, two, 2), IsOk()) << archive;
        auto paths = tree(one);
        EXPECT_EQ(tree(two), paths) << archive;
        for (const auto& path : paths) {
            if (path.ends_with('/'))
                continue;
            EXPECT_EQ(read_file(two / path), read_file(one / path)) << archive << " " << path;
            EXPECT_EQ(mode_of(two / path), mode_of(one / path)) << archive << " " << path;
        }
    }
    EXPECT_EQ(tree(dir / "two/hostile.zip"),
              (std::vector<std::string>{"dir/", "dir/inner.txt", "dos.txt", "same.txt"}));
    EXPECT_EQ(read_file(dir / "two/hostile.zip/same.txt"), "second");
    EXPECT_EQ(mode_of(dir / "two/hostile.zip/same.txt"), static_cast<fs::perms>(0755));
    EXPECT_FALSE(fs::exists(dir / "escaped"));
    EXPECT_FALSE(fs::exists(dir / "two/escaped"));
}

TEST(ParallelUnpacking, AStopRequestEndsEveryWorkerWithCancelled) {
    TempDir dir;
    python_zip(dir / "game.zip", {{"a", std::string(1 << 20, 'a')}, {"b", "b"}});
    auto opened = zip::ZipArchive::open(dir / "game.zip");
    ASSERT_THAT(opened, IsOk());
    auto plan = plan_unpacking(*opened);
    ASSERT_THAT(plan, IsOk());
    sys::StopSource stop;
    stop.request_stop();
    fs::create_directories(dir / "out");
    auto result = run_unpacking(*opened, *plan, dir / "out", {2, stop.token()});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), "update cancelled");
}

// Scoped lower limit on open descriptors, as macOS gives every program by default.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        rlimit lower = m_old;
        lower.rlim_cur = limit;
        ::setrlimit(RLIMIT_NOFILE, &lower);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_old); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit m_old{};
};

TEST(RemoveTree, RemovesTreesDeeperThanTheDescriptorLimit) {
    TempDir dir;
    auto root = dir / "build";
    fs::path deep = root;
    for (int i = 0; i < 400; ++i) {
        deep /= "d";
        if (i % 50 == 0)
            write_file(deep.parent_path() / ("file" + std::to_string(i)), "x",
                       static_cast<fs::perms>(0444));
    }
    fs::create_directories(deep);
    fs::create_directories(root / "wide/a");
    fs::create_directories(root / "wide/b/c");
    write_file(dir / "outside/keep.txt", "kept");
    fs::create_directory_symlink(dir / "outside", root / "wide/link");
    {
        DescriptorLimit limit(256);
        auto removed = remove_tree(root);
        ASSERT_THAT(removed, IsOk());
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(read_file(dir / "outside/keep.txt"), "kept") << "links are removed, not followed";

    EXPECT_THAT(remove_tree(dir / "absent"), IsOk());
    write_file(dir / "plain", "x");
    EXPECT_THAT(remove_tree(dir / "plain"), IsOk());
    EXPECT_FALSE(fs::exists(dir / "plain"));
}

} // namespace
} // namespace lumbrin::install

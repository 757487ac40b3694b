#include "install/build_index.hpp"

#include "disk/sha256.hpp"
#include "install/layout.hpp"
#include "install/package.hpp"

#include "support/archives.hpp"
#include "support/crc32.hpp"
#include "support/matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumbrin::install {
namespace {

using namespace ::testing;
using namespace lumbrin::test;
using lumbrin::test::IsOk;

using lumbrin::test::crc32_of;

TEST(BuildIndex, InstallIndexesEveryFileItWroteBesideTheBuild) {
    TempDir dir;
    auto game = dir / "game";
    write_file(game / "Lumbrin.app/Contents/MacOS/Lumbrin", "#!/bin/sh\necho game\n",
               fs::perms(0755));
    write_file(game / "Lumbrin.app/Contents/Resources/data.bin", std::string(70000, 'd'),
               fs::perms(0640));
    write_file(game / "odd\tname%.txt", "tab and percent");
    fs::create_symlink("Lumbrin.app/Contents/MacOS/Lumbrin", game / "launch");
    write_file(game / "__MACOSX/._launch", "apple double");
    info_zip(game, {"-r", "-y"}, dir / "game.zip", {"."});
    auto checker = write_seal_checker(dir.path());
    auto managed = dir / "managed";
    auto digest = sha256_of(dir / "game.zip");
    std::string upper = digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_THAT(install_from_file(managed, dir / "game.zip", upper, "1.0", checker), IsOk());

    EXPECT_THAT(tree(managed / "indexes"), ElementsAre("1.0.index"));
    auto index = read_index(managed, "1.0");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->version, "1.0");
    EXPECT_EQ(index->archive_sha256, digest);
    EXPECT_EQ(index->archive_size, fs::file_size(dir / "game.zip"));
    auto zip = read_file(dir / "game.zip");
    std::vector<std::string> paths;
    for (const auto& file : index->files) {
        SCOPED_TRACE(file.path);
        paths.push_back(file.path);
        auto content = read_file(managed / "versions" / "1.0" / file.path);
        EXPECT_EQ(file.size, content.size());
        EXPECT_EQ(file.crc32, crc32_of(content));
        EXPECT_EQ(file.sha256, sha256_of(managed / "versions" / "1.0" / file.path));
        // The entry's local header names it; its stored bytes follow that header.
        EXPECT_EQ(zip.substr(file.local_offset + 30, file.path.size()), file.path);
        EXPECT_GE(file.data_offset, file.local_offset + 30 + file.path.size());
        EXPECT_LE(file.data_offset + file.compressed_size, zip.size());
        if (file.path.ends_with("Lumbrin")) {
            EXPECT_EQ(file.mode.value_or(0) & 0777, 0755u);
        }
    }
    EXPECT_THAT(paths, UnorderedElementsAre("Lumbrin.app/Contents/MacOS/Lumbrin",
                                            "Lumbrin.app/Contents/Resources/data.bin",
                                            "odd\tname%.txt", "launch"));
}

BuildIndex sample_index() {
    BuildIndex index;
    index.version = "1.2";
    index.archive_sha256 = std::string(64, 'a');
    index.archive_size = 4096;
    index.files.push_back(
        {"a/b.bin", 10, 0xDEADBEEF, 0644, 0, 0, 40, 8, 8, std::string(64, 'b'), IndexKind::File});
    index.files.push_back(
        {"c", 0, 0, std::nullopt, 1, 48, 79, 0, 0, std::string(64, 'c'), IndexKind::Link});
    return index;
}

// An index as launchers wrote it before files' digests were recorded.
std::string index_without_digests() {
    std::string text = "lumbrin build index 1\nversion\t1.2\narchive\t" + std::string(64, 'a') +
                       "\t4096\nfile\tdeadbeef\t10\t644\t0\t0\t40\t8\t8\ta/b.bin\n";
    auto hash = disk::Sha256::create();
    hash->update({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    return text + "sha256\t" + hash->finish_hex() + "\n";
}

TEST(BuildIndex, RoundTripsAndRefusesAnyDamage) {
    auto text = render_index(sample_index());
    auto read = parse_index(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(render_index(*read), text);

    auto with_path = [](std::string path) {
        auto index = sample_index();
        index.files[1].path = std::move(path);
        return render_index(index);
    };
    auto with_sizes = [](std::uint64_t first, std::uint64_t second) {
        auto index = sample_index();
        index.files[0].size = first;
        index.files[1].size = second;
        return render_index(index);
    };
    auto with_digest = [](std::string digest) {
        auto index = sample_index();
        index.files[0].sha256 = std::move(digest);
        auto text = render_index(index);
        return text;
    };
    auto flipped = text;
    flipped[text.find("a/b.bin")] ^= 1;
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"one bit flipped", flipped},
        {"cut short", text.substr(0, text.size() - 10)},
        {"last line gone", text.substr(0, text.rfind("sha256\t"))},
        {"empty", ""},
        {"path climbing out", with_path("a/../../escape")},
        {"absolute path", with_path("/etc/passwd")},
        {"empty component", with_path("a//b")},
        {"dot component", with_path("./b")},
        // Summed unchecked, these two made a repair of 16 bytes.
        {"sizes that wrap", with_sizes((1ull << 63) + 8, (1ull << 63) + 8)},
        {"a size beyond any build", with_sizes(65ull << 30, 0)},
        {"sizes adding up beyond any build", with_sizes(40ull << 30, 40ull << 30)},
        {"a digest in capitals", with_digest(std::string(64, 'B'))},
        {"a digest cut short", with_digest(std::string(63, 'b'))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(parse_index(c.text)) << c.name;
    EXPECT_TRUE(parse_index(with_sizes(32ull << 30, 32ull << 30)));
}

TEST(BuildIndex, AnIndexWrittenBeforeDigestsIsStillReadWithoutThem) {
    auto read = parse_index(index_without_digests());
    ASSERT_TRUE(read);
    ASSERT_EQ(read->files.size(), 1u);
    EXPECT_EQ(read->files[0].path, "a/b.bin");
    EXPECT_EQ(read->files[0].crc32, 0xDEADBEEFu);
    EXPECT_EQ(read->files[0].sha256, "");
    EXPECT_FALSE(has_digests(*read));
    EXPECT_TRUE(has_digests(sample_index()));
    // Written again, it takes today's form, and a digest column there is not optional.
    auto rewritten = render_index(*read);
    EXPECT_THAT(rewritten, StartsWith("lumbrin build index 2\n"));
    EXPECT_TRUE(parse_index(rewritten));
}

TEST(BuildIndex, IndexingTheArchiveAgainGivesWhatTheInstallWrote) {
    TempDir dir;
    auto game = dir / "game";
    write_file(game / "Lumbrin.app/Contents/MacOS/Lumbrin", "#!/bin/sh\necho game\n",
               fs::perms(0755));
    write_file(game / "Lumbrin.app/Contents/Resources/data.bin", std::string(70000, 'd'));
    info_zip(game, {"-r"}, dir / "game.zip", {"."});
    auto managed = dir / "managed";
    auto digest = sha256_of(dir / "game.zip");
    ASSERT_THAT(
        install_from_file(managed, dir / "game.zip", digest, "1.0", write_seal_checker(dir.path())),
        IsOk());
    auto installed = read_index(managed, "1.0");
    ASSERT_TRUE(installed);
    auto again = index_archive(dir / "game.zip", "1.0", digest, {});
    ASSERT_THAT(again, IsOk());
    EXPECT_EQ(render_index(*again), render_index(*installed));
}

TEST(BuildIndex, ReadingTellsAMissingIndexFromADamagedOne) {
    TempDir managed;
    EXPECT_EQ(read_index(managed.path(), "1.2").error(), IndexProblem::Missing);
    write_file(Layout(managed.path()).index("1.2"), render_index(sample_index()));
    EXPECT_TRUE(read_index(managed.path(), "1.2"));
    // Another tag's index under this tag's name is not this build's.
    EXPECT_EQ(read_index(managed.path(), "1.3").error(), IndexProblem::Missing);
    fs::rename(Layout(managed.path()).index("1.2"), Layout(managed.path()).index("1.3"));
    EXPECT_EQ(read_index(managed.path(), "1.3").error(), IndexProblem::Damaged);
    fs::create_directory(Layout(managed.path()).index("1.4"));
    EXPECT_EQ(read_index(managed.path(), "1.4").error(), IndexProblem::Damaged);
}

} // namespace
} // namespace lumbrin::install

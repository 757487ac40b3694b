#include "install/build_index.hpp"
#include "install/layout.hpp"
#include "install/package.hpp"
#include "install/store.hpp"
#include "verify/repair.hpp"
#include "verify/verify_build.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"
#include "support/scoped_env.hpp"
#include "sys/stop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace lumbrin::install {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;
using Kind = disk::InstallError::Kind;

constexpr std::string_view abc_sha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

fs::perms created_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<fs::perms>(0666 & ~mask);
}

fs::perms perms(unsigned bits) {
    return static_cast<fs::perms>(bits);
}

disk::Result<void> extract(const fs::path& archive, const fs::path& destination) {
    auto opened = zip::ZipArchive::open(archive);
    if (!opened)
        return std::unexpected(opened.error());
    return extract_skipping_junk(*opened, destination);
}

TEST(VerifySha256, ComparesTheHexDigestIgnoringAsciiCaseOnly) {
    TempDir dir;
    write_file(dir / "abc", "abc");
    std::string upper(abc_sha256);
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_THAT(disk::verify_sha256(dir / "abc", abc_sha256), IsOk());
    EXPECT_THAT(disk::verify_sha256(dir / "abc", upper), IsOk());
    struct Mismatch {
        std::string expected;
        std::string shown; // as the error line shows it: a line break cannot split the line
    } mismatches[] = {
        {std::string(abc_sha256) + "\n", std::string(abc_sha256) + "\\n"},
        {" " + std::string(abc_sha256), " " + std::string(abc_sha256)},
        {upper.substr(1), upper.substr(1)},
        {std::string(), std::string()},
        {std::string(64, '0'), std::string(64, '0')},
    };
    for (const auto& m : mismatches) {
        auto result = disk::verify_sha256(dir / "abc", m.expected);
        ASSERT_FALSE(result.has_value()) << m.expected;
        EXPECT_EQ(result.error().text(),
                  "sha256 mismatch: expected " + m.shown + ", got " + std::string(abc_sha256));
    }

    // Several full chunks and a partial one, against coreutils.
    std::string big(3 * 65536 + 12345, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 3);
    write_file(dir / "big", big);
    EXPECT_THAT(disk::verify_sha256(dir / "big", sha256_of(dir / "big")), IsOk());

    auto missing = disk::verify_sha256(dir / "missing", abc_sha256);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), Kind::Io);
}

TEST(EntryNames, RefusesUnsafeNamesAndRecognisesMacMetadata) {
    struct Case {
        std::string_view name;
        zip::EntryName kind;
        std::string relative;
    } cases[] = {
        {"/etc/x", zip::EntryName::Unsafe, ""},
        {"//x", zip::EntryName::Unsafe, ""},
        {"../../x", zip::EntryName::Unsafe, ""},
        {"a/../../x", zip::EntryName::Unsafe, ""},
        {"..", zip::EntryName::Unsafe, ""},
        {std::string_view("a\0b", 3), zip::EntryName::Unsafe, ""},
        {"a/../x", zip::EntryName::Extract, "x"},
        {"./a//b/", zip::EntryName::Extract, "a/b"},
        {"a/..", zip::EntryName::Extract, ""},
        {"..\\..\\x", zip::EntryName::Extract, "..\\..\\x"},
        {"C:/x", zip::EntryName::Extract, "C:/x"},
        {"__MACOSX/Game.app/._Info.plist", zip::EntryName::Junk, ""},
        {"Game.app/__MACOSX", zip::EntryName::Junk, ""},
        {"Game.app/._Info.plist", zip::EntryName::Junk, ""},
        {"._", zip::EntryName::Junk, ""},
        {"__MACOSX/../x", zip::EntryName::Junk, ""},
        {"._\xff", zip::EntryName::Extract, "._\xff"},
        {"a/\xff._x", zip::EntryName::Extract, "a/\xff._x"},
        {"._x\xff/y", zip::EntryName::Extract, "._x\xff/y"},
        {".DS_Store", zip::EntryName::Extract, ".DS_Store"},
        {"_.x", zip::EntryName::Extract, "_.x"},
        {"__MACOSX2/x", zip::EntryName::Extract, "__MACOSX2/x"},
        {".", zip::EntryName::Extract, ""},
    };
    for (const auto& c : cases) {
        auto classified = zip::classify_entry_name(c.name);
        EXPECT_EQ(classified.kind, c.kind) << c.name;
        EXPECT_EQ(classified.relative, fs::path(c.relative)) << c.name;
    }
}

TEST(Extract, InfoZipTreeKeepsModesFlattensSymlinksAndDropsMacMetadata) {
    TempDir dir;
    auto game = dir / "game";
    write_file(game / "Lumbrin.app/Contents/MacOS/Lumbrin", "#!/bin/sh\necho game\n", perms(0755));
    write_file(game / "Lumbrin.app/Contents/Resources/data.bin", std::string(100000, 'd'),
               perms(0640));
    write_file(game / ".DS_Store", "finder");
    fs::create_directories(game / "saves");
    fs::create_symlink("Lumbrin.app/Contents/MacOS/Lumbrin", game / "launch");
    // What the macOS archiver adds: AppleDouble files beside the files and under __MACOSX.
    write_file(game / "._launch", "apple double");
    write_file(game / "Lumbrin.app/Contents/._Info.plist", "apple double");
    write_file(game / "__MACOSX/._Lumbrin.app", "apple double");
    write_file(game / "__MACOSX/Lumbrin.app/Contents/MacOS/._Lumbrin", "apple double");
    info_zip(game, {"-r", "-y"}, dir / "game.zip", {"."});

    auto dest = dir / "out";
    fs::create_directories(dest);
    ASSERT_THAT(extract(dir / "game.zip", dest), IsOk());

    EXPECT_EQ(tree(dest), (std::vector<std::string>{
                              ".DS_Store", "Lumbrin.app/", "Lumbrin.app/Contents/",
                              "Lumbrin.app/Contents/MacOS/", "Lumbrin.app/Contents/MacOS/Lumbrin",
                              "Lumbrin.app/Contents/Resources/",
                              "Lumbrin.app/Contents/Resources/data.bin", "launch", "saves/"}));
    EXPECT_EQ(mode_of(dest / "Lumbrin.app/Contents/MacOS/Lumbrin"), perms(0755));
    EXPECT_EQ(mode_of(dest / "Lumbrin.app/Contents/Resources/data.bin"), perms(0640));
    EXPECT_EQ(read_file(dest / "Lumbrin.app/Contents/Resources/data.bin"),
              std::string(100000, 'd'));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dest / "launch")));
    EXPECT_EQ(read_file(dest / "launch"), "Lumbrin.app/Contents/MacOS/Lumbrin");
}

// A game that embeds a framework relies on the framework's links: made as small files they
// would break its seal, so links that stay inside the bundle are made as links, are verified
// as links and are repaired as links; links that lead out of it stay files.
TEST(Extract, AnEmbeddedFrameworkKeepsItsLinksAndItsSeal) {
    TempDir dir;
    auto game = dir / "game";
    const std::string framework = "Lumbrin.app/Contents/Frameworks/Engine.framework/";
    write_file(game / "Lumbrin.app/Contents/MacOS/Lumbrin", "#!/bin/sh\n", perms(0755));
    write_file(game / framework / "Versions/A/Engine", "engine code", perms(0755));
    write_file(game / framework / "Versions/A/Resources/Info.plist", "<plist/>");
    fs::create_directory_symlink("A", game / framework / "Versions/Current");
    fs::create_symlink("Versions/Current/Engine", game / framework / "Engine");
    fs::create_directory_symlink("Versions/Current/Resources", game / framework / "Resources");
    seal_bundle(game / "Lumbrin.app");
    // Added after sealing, as the stand-in seals files only: links that lead out.
    auto resources = game / "Lumbrin.app/Contents/Resources";
    fs::create_directories(resources);
    fs::create_symlink("../../../../outside", resources / "escape");
    fs::create_symlink("/etc/passwd", resources / "absolute");
    fs::create_symlink("escape/inner", resources / "through");
    info_zip(game, {"-r", "-y"}, dir / "game.zip", {"."});

    auto managed = dir / "managed";
    ASSERT_THAT(install_from_file(managed, dir / "game.zip", sha256_of(dir / "game.zip"), "1.0",
                                  write_seal_checker(dir.path())),
                IsOk());
    auto build = managed / "versions/1.0";
    for (auto [link, target] : {std::pair{"Versions/Current", "A"},
                                {"Engine", "Versions/Current/Engine"},
                                {"Resources", "Versions/Current/Resources"}}) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(fs::is_symlink(build / framework / link));
        EXPECT_EQ(fs::read_symlink(build / framework / link), target);
    }
    EXPECT_EQ(read_file(build / framework / "Engine"), "engine code");
    for (auto [file, target] : {std::pair{"escape", "../../../../outside"},
                                {"absolute", "/etc/passwd"},
                                {"through", "escape/inner"}}) {
        SCOPED_TRACE(file);
        auto path = build / "Lumbrin.app/Contents/Resources" / file;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
        EXPECT_EQ(read_file(path), target);
    }

    // A link replaced by a file holding its target is damage, and a repair makes the link again.
    auto index = read_index(managed, "1.0");
    ASSERT_TRUE(index);
    auto current = build / framework / "Versions/Current";
    fs::remove(current);
    write_file(current, "A");
    auto report = verify::verify_files(build, index->files);
    ASSERT_THAT(report, IsOk());
    ASSERT_EQ(report->damaged.size(), 1u);
    EXPECT_EQ(report->damaged[0]->path, framework + "Versions/Current");
    EXPECT_EQ(report->damaged[0]->kind, IndexKind::Link);
    sys::UniqueFd archive(::open((dir / "game.zip").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_THAT(verify::restore_files(build, report->damaged, verify::file_ranges(archive.get())),
                IsOk());
    EXPECT_TRUE(fs::is_symlink(current));
    EXPECT_EQ(fs::read_symlink(current), "A");
    auto again = verify::verify_files(build, index->files);
    ASSERT_THAT(again, IsOk());
    EXPECT_THAT(again->damaged, ::testing::IsEmpty());
    EXPECT_THAT(again->missing, ::testing::IsEmpty());
}

// Stored and deflated entries are inflated and checked by the installer itself; any other
// method (here bzip2) by the zip library. All give the same bytes.
TEST(Extract, EveryCompressionMethodGivesTheSameBytes) {
    TempDir dir;
    std::string text, noise;
    for (int i = 0; text.size() < 3 * 1024 * 1024; ++i)
        text += "line " + std::to_string(i) + " of a compressible asset\n";
    std::uint32_t x = 12345;
    for (int i = 0; i < 600 * 1024; ++i) {
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    write_file(dir / "game/text.cfg", text);
    write_file(dir / "game/noise.ktx", noise);
    write_file(dir / "game/empty", "");
    write_file(dir / "game/tiny", "x");
    for (const auto& method : {"-0", "-6", "-Zbzip2"}) {
        auto archive = dir / (std::string("game") + method + ".zip");
        info_zip(dir / "game", {"-r", method}, archive, {"."});
        auto out = dir / (std::string("out") + method);
        fs::create_directories(out);
        ASSERT_THAT(extract(archive, out), IsOk()) << method;
        EXPECT_EQ(read_file(out / "text.cfg"), text) << method;
        EXPECT_EQ(read_file(out / "noise.ktx"), noise) << method;
        EXPECT_EQ(read_file(out / "empty"), "") << method;
        EXPECT_EQ(read_file(out / "tiny"), "x") << method;
    }
}

// A one-entry archive whose bytes are then damaged: the entry's data or its recorded CRC.
TEST(Extract, DamagedEntriesFailWithTheZipLibrarysWords) {
    TempDir dir;
    std::string data;
    for (int i = 0; i < 2000; ++i)
        data += "GAME-DATA-" + std::to_string(i);
    // Where the single entry's data starts.
    auto data_start = [](const std::string& zip) { return zip_records(zip).data.at(0); };
    auto flip_only_crc = [](std::string& zip) { flip_crc(zip, 0); };
    struct Case {
        const char* what;
        bool deflate;
        std::function<void(std::string&)> damage;
        const char* text;
    } cases[] = {
        {"stored, CRC changed", false, flip_only_crc, "CRC error"},
        {"deflated, CRC changed", true, flip_only_crc, "CRC error"},
        // Block type 3 does not exist.
        {"deflated, invalid block", true, [&](std::string& zip) { zip[data_start(zip)] = 0x07; },
         "Compressed data invalid"},
        // The only block no longer the last: the stream ends without its end.
        {"deflated, stream without its end", true,
         [&](std::string& zip) { zip[data_start(zip)] &= ~1; }, "Compressed data invalid"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto archive = dir / ("damaged" + std::to_string(n++) + ".zip");
        python_zip(archive, {{"asset.cfg", data, 3, 0100644u << 16, c.deflate}});
        auto bytes = read_file(archive);
        c.damage(bytes);
        write_file(archive, bytes);
        auto out = dir / ("out" + std::to_string(n));
        fs::create_directories(out);
        auto result = extract(archive, out);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind(), Kind::Unpack) << c.what;
        EXPECT_TRUE(result.error().text().starts_with(std::string("unpack failed: ") + c.text))
            << c.what << ": " << result.error().text();
    }
}

// An entry's name in an error line is bounded and escaped like any foreign value: a line break
// in it does not split the line, a long one does not make a long line.
TEST(Extract, EntryNamesInErrorsAreEscapedAndBounded) {
    TempDir dir;
    std::string long_name;
    for (int i = 0; i < 50; ++i)
        long_name += "component-" + std::to_string(i) + "/";
    struct Case {
        std::string name;
        std::string shown; // a part of the error line
    } cases[] = {
        // Written with the UTF-8 flag, so the zip library hands the name over as it is. (It
        // refuses such a name holding a C0 control, and reads a name without the flag as code
        // page 437, controls included, so no C0 control reaches an error line by a name.)
        {"data/\u202e"
         "fdp.exe",
         "data/\\u{202e}fdp.exe)"},
        {long_name + "file", "\u2026)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        auto archive = dir / ("named" + std::to_string(n++) + ".zip");
        python_zip(archive, {{c.name, "GAME-DATA", 3, 0100644u << 16, false}});
        auto bytes = read_file(archive);
        flip_crc(bytes, 0);
        write_file(archive, bytes);
        auto out = dir / ("out" + std::to_string(n));
        fs::create_directories(out);
        auto result = extract(archive, out);
        ASSERT_FALSE(result.has_value()) << c.name;
        auto text = result.error().text();
        EXPECT_TRUE(text.starts_with("unpack failed: CRC error (")) << text;
        EXPECT_TRUE(text.ends_with(c.shown)) << text;
        EXPECT_EQ(text.find("\u202e"), std::string::npos) << text;
        EXPECT_LT(text.size(), 300u) << text;
    }
}

TEST(Extract, PermissionBitsFollowTheSystemOfOrigin) {
    TempDir dir;
    const std::uint32_t archive_bit = 0x20, read_only = 0x01, directory_bit = 0x10;
    python_zip(dir / "attrs.zip",
               {
                   {"dos.txt", "d", 0, archive_bit},
                   {"dos-read-only.txt", "d", 0, archive_bit | read_only},
                   {"dos-directory-bit", "d", 0, directory_bit},
                   {"dos-with-unix-mode", "d", 0, (0100700u << 16) | archive_bit},
                   {"unix.sh", "d", 3, 0100750u << 16},
                   {"unix-zero-mode.txt", "d", 3, archive_bit},
                   {"zero-attributes.txt", "d", 3, 0},
                   {"ntfs.txt", "d", 11, archive_bit},
               });
    ASSERT_THAT(extract(dir / "attrs.zip", dir / "out"), IsOk());
    struct Case {
        const char* name;
        fs::perms mode;
    } cases[] = {
        {"dos.txt", perms(0664)},
        {"dos-read-only.txt", perms(0444)},
        {"dos-directory-bit", perms(0775)},
        {"dos-with-unix-mode", perms(0700)},
        {"unix.sh", perms(0750)},
        // Mode 0 would leave a file nobody can read: it keeps the mode it was created with.
        {"unix-zero-mode.txt", created_file_mode()},
        {"zero-attributes.txt", created_file_mode()},
        {"ntfs.txt", created_file_mode()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mode_of(dir / "out" / c.name), c.mode) << c.name;
    EXPECT_EQ(read_file(dir / "out/unix-zero-mode.txt"), "d");
}

TEST(Extract, HostileNamesAreSkippedAndNothingLandsOutside) {
    for (auto end : {ZipEnd::Classic, ZipEnd::Zip64}) {
        TempDir dir;
        auto dest = dir / "managed/versions/1.0";
        fs::create_directories(dest);
        python_zip(dir / "hostile.zip",
                   {
                       {(dir / "absolute.txt").string(), "x"},
                       {"../../x", "x"},
                       {"a/../../x", "x"},
                       {std::string("nul\0name.txt", 12), "x"},
                       {std::string("nul\0/../../../y", 15), "x"},
                       {"ok/../fine.txt", "fine"},
                       {"good.txt", "good"},
                   },
                   end);
        ASSERT_THAT(extract(dir / "hostile.zip", dest), IsOk());
        EXPECT_EQ(tree(dir.path()),
                  (std::vector<std::string>{
                      "hostile.zip", "managed/", "managed/versions/", "managed/versions/1.0/",
                      "managed/versions/1.0/fine.txt", "managed/versions/1.0/good.txt"}))
            << (end == ZipEnd::Zip64 ? "zip64 end record" : "classic end record");
    }
}

TEST(Extract, ArchivesThatCannotBeReadSayWhy) {
    TempDir dir;
    write_file(dir / "text.zip", "this is not an archive");
    write_file(dir / "empty.zip", "");
    python_zip(dir / "whole.zip", {{"a.txt", std::string(5000, 'a')}, {"b.txt", "b"}});
    auto whole = read_file(dir / "whole.zip");
    write_file(dir / "truncated.zip", std::string_view(whole).substr(0, whole.size() - 30));

    struct Case {
        const char* file;
        Kind kind;
        std::string_view text_start;
    } cases[] = {
        {"missing.zip", Kind::Io, "io error: No such file or directory"},
        {"text.zip", Kind::Unpack, "unpack failed: Not a zip archive"},
        {"empty.zip", Kind::Unpack, "unpack failed: Not a zip archive"},
        {"truncated.zip", Kind::Unpack, "unpack failed: "},
    };
    for (const auto& c : cases) {
        auto opened = zip::ZipArchive::open(dir / c.file);
        ASSERT_FALSE(opened.has_value()) << c.file;
        EXPECT_EQ(opened.error().kind(), c.kind) << c.file;
        EXPECT_TRUE(opened.error().text().starts_with(c.text_start)) << opened.error().text();
    }
}

// The installer against a managed directory that already has a build installed.
class InstallFromFile : public ::testing::Test {
  protected:
    void SetUp() override {
        checker = write_seal_checker(tools.path());
        previous = {"0.9", managed / "versions/0.9"};
        write_file(previous.install_path / "Lumbrin.app/Contents/MacOS/Lumbrin", "old");
        ASSERT_THAT(Layout(managed).write_record(previous), IsOk());
    }

    // Zips `files` (relative path -> content) with Info-ZIP.
    fs::path make_archive(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          const std::function<void(const fs::path&)>& prepare = {}) {
        auto source = work / ("src-" + name);
        for (const auto& [path, content] : files)
            write_file(source / path, content);
        if (prepare)
            prepare(source);
        auto archive = work / (name + ".zip");
        info_zip(source, {"-r", "-y"}, archive, {"."});
        return archive;
    }

    // A signed bundle with one file changed after signing: its seal is broken.
    fs::path make_tampered_archive() {
        return make_archive("tampered",
                            {{"Lumbrin.app/Contents/MacOS/Lumbrin", "x"},
                             {"Lumbrin.app/Contents/Info.plist", "<plist/>"}},
                            [](const fs::path& source) {
                                seal_bundle(source / "Lumbrin.app");
                                write_file(source / "Lumbrin.app/Contents/Info.plist", "evil");
                            });
    }

    disk::Result<fs::path> install(const fs::path& archive, std::string_view tag) {
        return install_from_file(managed, archive, sha256_of(archive), tag, checker);
    }

    TempDir tools;
    TempDir root;
    fs::path managed = root / "managed";
    fs::path work = root / "work";
    fs::path checker;
    CurrentInstall previous;
};

TEST_F(InstallFromFile, UnpacksChecksAndRecordsTheBuild) {
    auto archive =
        make_archive("game",
                     {{"Lumbrin.app/Contents/MacOS/Lumbrin", "new"},
                      {"Lumbrin.app/Contents/Info.plist", "<plist/>"}},
                     [](const fs::path& source) { seal_bundle(source / "Lumbrin.app"); });
    auto installed = install(archive, "v1.0");
    ASSERT_THAT(installed, IsOk());
    EXPECT_EQ(*installed, managed / "versions/v1.0");
    EXPECT_EQ(read_file(*installed / "Lumbrin.app/Contents/MacOS/Lumbrin"), "new");
    EXPECT_EQ(Layout(managed).read_record(), (CurrentInstall{"v1.0", managed / "versions/v1.0"}));
    EXPECT_TRUE(fs::exists(archive)) << "the caller deletes the archive";
    EXPECT_TRUE(fs::exists(previous.install_path)) << "old builds are kept";
    EXPECT_NE(
        read_file(fs::path(checker.string() + ".log")).find(installed->string() + "/Lumbrin.app\n"),
        std::string::npos);
}

TEST_F(InstallFromFile, UnsignedBundlesAndBuildsWithoutBundlesInstall) {
    auto unsigned_build = make_archive("unsigned", {{"Lumbrin.app/Contents/MacOS/Lumbrin", "x"}});
    ASSERT_THAT(install(unsigned_build, "1.1"), IsOk());
    auto no_bundle = make_archive("plain", {{"bin/lumbrin", "x"}});
    ASSERT_THAT(install(no_bundle, "1.2"), IsOk());
    EXPECT_EQ(Layout(managed).read_record(), (CurrentInstall{"1.2", managed / "versions/1.2"}));
}

TEST_F(InstallFromFile, ReinstallingATagReplacesItsDirectoryCompletely) {
    auto archive = make_archive("game", {{"Lumbrin.app/Contents/MacOS/Lumbrin", "x"}});
    write_file(managed / "versions/1.0/stale/left-over.txt", "old", perms(0444));
    ASSERT_THAT(install(archive, "1.0"), IsOk());
    EXPECT_EQ(tree(managed / "versions/1.0"),
              (std::vector<std::string>{"Lumbrin.app/", "Lumbrin.app/Contents/",
                                        "Lumbrin.app/Contents/MacOS/",
                                        "Lumbrin.app/Contents/MacOS/Lumbrin"}));
}

TEST_F(InstallFromFile, BadInputFailsClearlyAndKeepsThePreviousBuild) {
    auto good = make_archive("good", {{"Lumbrin.app/Contents/MacOS/Lumbrin", "x"}});
    auto tampered = make_tampered_archive();
    // One stored entry with known bytes, one of which is then changed: the CRC no longer fits.
    python_zip(work / "corrupt.zip", {{"Lumbrin.app/Contents/MacOS/Lumbrin", "GAME-DATA-0123456789",
                                       3, 0100755u << 16, false}});
    auto bytes = read_file(work / "corrupt.zip");
    bytes[bytes.find("GAME-DATA")] = 'g';
    write_file(work / "corrupt.zip", bytes);
    write_file(work / "not-a-zip.zip", "plain text");
    auto whole = read_file(good);
    write_file(work / "truncated.zip", std::string_view(whole).substr(0, whole.size() / 2));
    python_zip(work / "hostile.zip", {{"/" + (root / "escaped").string().substr(1), "x"},
                                      {"../../escaped", "x"},
                                      {"a/../../escaped", "x"},
                                      {std::string("x\0/../../escaped", 16), "x"},
                                      {"payload/data", "x"}});
    // Install into a directory-only layout: the build's place taken by a plain file.
    write_file(managed / "versions/2.0", "a file where the build directory belongs");

    struct Case {
        const char* what;
        fs::path archive;
        std::string digest; // empty: the archive's own
        std::string tag;
        Kind kind;
        std::string_view text_part;
    } cases[] = {
        {"invalid tag", good, "", "1.0/../../x", Kind::InvalidTag, "version tag \"1.0/../../x\""},
        {"digest differs", good, std::string(64, 'a'), "1.0", Kind::Sha256Mismatch,
         "sha256 mismatch: expected aaaa"},
        {"archive missing", work / "absent.zip", "x", "1.0", Kind::Io, "io error: "},
        {"not a zip", work / "not-a-zip.zip", "", "1.0", Kind::Unpack, "unpack failed: "},
        {"truncated", work / "truncated.zip", "", "1.0", Kind::Unpack, "unpack failed: "},
        {"corrupt entry", work / "corrupt.zip", "", "1.0", Kind::Unpack,
         "unpack failed: CRC error"},
        {"destination is a file", good, "", "2.0", Kind::Io, "Not a directory"},
        {"broken seal", tampered, "", "1.0", Kind::SealInvalid,
         "a sealed resource is missing or invalid"},
    };
    for (const auto& c : cases) {
        auto digest = c.digest.empty() ? sha256_of(c.archive) : c.digest;
        auto result = install_from_file(managed, c.archive, digest, c.tag, checker);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error().kind(), c.kind) << c.what << ": " << result.error().text();
        EXPECT_NE(result.error().text().find(c.text_part), std::string::npos)
            << c.what << ": " << result.error().text();
        EXPECT_EQ(Layout(managed).read_record(), previous) << c.what;
        EXPECT_EQ(read_file(managed / "versions/2.0"), "a file where the build directory belongs");
    }
    EXPECT_FALSE(fs::exists(managed / "versions/1.0/../../x"));
    EXPECT_FALSE(fs::exists(root / "x"));

    // Hostile names are skipped silently; the rest installs and nothing escapes.
    auto hostile = install_from_file(managed, work / "hostile.zip", sha256_of(work / "hostile.zip"),
                                     "3.0", checker);
    ASSERT_THAT(hostile, IsOk());
    EXPECT_EQ(tree(*hostile), (std::vector<std::string>{"payload/", "payload/data"}));
    EXPECT_FALSE(fs::exists(root / "escaped"));
    EXPECT_FALSE(fs::exists(managed / "escaped"));
    EXPECT_FALSE(fs::exists(managed / "versions/escaped"));
}

// A failed or cancelled installation leaves the managed directory as it found it: the recorded
// build, the build in the destination and "current.json" untouched, no half-unpacked folder.
class FailedInstall : public InstallFromFile {
  protected:
    void SetUp() override {
        InstallFromFile::SetUp();
        before = tree(managed);
    }
    void expect_untouched(const std::string& what) {
        EXPECT_EQ(tree(managed), before) << what;
        EXPECT_EQ(Layout(managed).read_record(), previous) << what;
        EXPECT_EQ(read_file(previous.install_path / "Lumbrin.app/Contents/MacOS/Lumbrin"), "old")
            << what;
    }
    std::vector<std::string> before;
};

TEST_F(FailedInstall, AShortfallOfDiskSpaceIsRefusedBeforeAnythingIsWritten) {
    auto archive = make_archive("game", {{"Lumbrin.app/Contents/MacOS/Lumbrin", "new"},
                                         {"data.bin", std::string(3 << 20, 'd')}});
    std::vector<fs::path> measured;
    InstallOptions options;
    options.seal_checker = checker;
    options.free_space = [&](const fs::path& folder) -> disk::Result<std::uint64_t> {
        measured.push_back(folder);
        return std::uint64_t{1} << 20;
    };
    // Reinstalling the recorded tag too: its build stays in place while the new one unpacks.
    for (std::string tag : {"1.0", "0.9"}) {
        auto result = install_from_file(managed, archive, sha256_of(archive), tag, options);
        ASSERT_FALSE(result.has_value()) << tag;
        EXPECT_EQ(result.error().kind(), Kind::NoSpace);
        EXPECT_EQ(result.error().text(), "not enough disk space in " +
                                             (managed / "versions").string() +
                                             ": this update needs 3.0 MB more, 1.0 MB is free");
        expect_untouched(tag);
    }
    EXPECT_EQ(measured, (std::vector<fs::path>{managed / "versions", managed / "versions"}));

    // In whole blocks: data.bin's 768, one for the three bytes, one for each of four folders.
    options.block_size = [](const fs::path&) -> disk::Result<std::uint64_t> { return 4096; };
    options.free_space = [](const fs::path&) -> disk::Result<std::uint64_t> {
        return (3 << 20) + 5 * 4096;
    };
    EXPECT_TRUE(install_from_file(managed, archive, sha256_of(archive), "1.0", options));
}

// Many small files take a block each, not their few bytes: both the check before unpacking and
// its text count blocks, and one block for each folder.
TEST_F(FailedInstall, SmallFilesAreCountedInWholeBlocks) {
    std::vector<PyEntry> entries;
    for (int i = 0; i < 600; ++i)
        entries.push_back({"data/f" + std::to_string(i), "x"});
    python_zip(work / "small-files.zip", entries);
    auto archive = work / "small-files.zip";
    std::vector<fs::path> measured;
    InstallOptions options;
    options.seal_checker = checker;
    options.free_space = [](const fs::path&) -> disk::Result<std::uint64_t> {
        return std::uint64_t{2} << 20;
    };
    options.block_size = [&](const fs::path& folder) -> disk::Result<std::uint64_t> {
        measured.push_back(folder);
        return 4096;
    };
    auto result = install_from_file(managed, archive, sha256_of(archive), "1.0", options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::NoSpace);
    // 600 blocks of files and two of folders (the build's own and "data"): 2.35 MiB.
    EXPECT_EQ(result.error().needed_bytes(), (600u + 2u) * 4096u);
    EXPECT_EQ(result.error().text(), "not enough disk space in " + (managed / "versions").string() +
                                         ": this update needs 2.4 MB more, 2.0 MB is free");
    EXPECT_EQ(measured, std::vector<fs::path>{managed / "versions"});
    expect_untouched("small files");

    options.free_space = [](const fs::path&) -> disk::Result<std::uint64_t> {
        return (600u + 2u) * 4096u;
    };
    EXPECT_THAT(install_from_file(managed, archive, sha256_of(archive), "1.0", options), IsOk());
}

TEST(DiskUsage, RoundsEachFileUpToWholeBlocksAndCountsEachFolderOnce) {
    UnpackPlan plan;
    plan.directories = {"a", "a/b"};
    plan.files = {{0, "a/b/one", 1, 1, {}, {}},
                  {1, "a/b/two", 4096, 1, {}, {}},
                  {2, "c/d/three", 4097, 1, {}, {}},
                  {3, "empty", 0, 0, {}, {}},
                  {4, "huge", UINT64_MAX - 1, 1, {}, {}}};
    plan.files.pop_back();
    // Files: 1 + 1 + 2 + 0 blocks; folders: the destination, a, a/b, c, c/d.
    EXPECT_EQ(disk_usage(plan, 4096), (4u + 5u) * 4096u);
    EXPECT_EQ(disk_usage(plan, 1), 1u + 4096u + 4097u + 5u);
    plan.files.push_back({4, "huge", UINT64_MAX - 1, 1, {}, {}});
    EXPECT_EQ(disk_usage(plan, 4096), UINT64_MAX) << "saturates instead of wrapping";
    EXPECT_GT(disk::block_size(fs::temp_directory_path()).value_or(0), 0u);
}

// The real figure and the real failure on a small file system, where this machine lets the
// test mount one: refused up front, and a disk that fills up anyway gives the same kind of text.
TEST_F(FailedInstall, ASmallFileSystemRefusesOrFillsUpWithTheSameText) {
    auto small = root / "small";
    fs::create_directories(small);
    if (run_tool({"mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", small}, root.path()).status !=
        0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        fs::path at;
        ~Unmount() { run_tool({"umount", at}, "/"); }
    } unmount{small};
    auto archive = make_archive("game", {{"Lumbrin.app/Contents/MacOS/Lumbrin", "new"},
                                         {"data.bin", std::string(3 << 20, 'd')}});
    auto small_managed = small / "managed";
    auto refused = install_from_file(small_managed, archive, sha256_of(archive), "1.0", checker);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), Kind::NoSpace) << refused.error().text();

    InstallOptions lying;
    lying.seal_checker = checker;
    lying.free_space = [](const fs::path&) -> disk::Result<std::uint64_t> { return UINT64_MAX; };
    auto filled = install_from_file(small_managed, archive, sha256_of(archive), "1.0", lying);
    ASSERT_FALSE(filled.has_value());
    EXPECT_EQ(filled.error().kind(), Kind::NoSpace) << filled.error().text();
    EXPECT_TRUE(filled.error().text().starts_with("not enough disk space in " +
                                                  (small_managed / "versions").string() +
                                                  ": this update needs "))
        << filled.error().text();
    EXPECT_EQ(tree(small_managed / "versions"), std::vector<std::string>{});
    EXPECT_FALSE(Layout(small_managed).read_record().has_value());
}

TEST_F(FailedInstall, ACancelDuringUnpackingRemovesTheHalfUnpackedFolder) {
    // Stored, so unpacking is a plain copy that the watcher below catches halfway.
    auto source = work / "big";
    std::string chunk(1 << 20, 'b');
    for (int i = 0; i < 64; ++i)
        write_file(source / "Lumbrin.app/Contents/Resources" / ("part" + std::to_string(i)), chunk);
    auto archive = work / "big.zip";
    info_zip(source, {"-r", "-0"}, archive, {"."});

    for (std::string tag : {"1.0", "0.9"}) {
        sys::StopSource stop;
        auto incoming = managed / "versions" / (".incoming-" + tag);
        std::chrono::steady_clock::time_point requested;
        sys::StopSource done;
        sys::JoiningThread watcher([&, seen = done.token()] {
            while (!seen.stop_requested() &&
                   !fs::exists(incoming / "Lumbrin.app/Contents/Resources"))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            requested = std::chrono::steady_clock::now();
            stop.request_stop();
        });
        InstallOptions options;
        options.seal_checker = checker;
        options.stop = stop.token();
        auto result = install_from_file(managed, archive, sha256_of(archive), tag, options);
        auto stopped_after = std::chrono::steady_clock::now() - requested;
        done.request_stop();
        ASSERT_FALSE(result.has_value()) << tag;
        EXPECT_EQ(result.error().text(), "update cancelled");
        std::printf("[ measured ] cancel took %.3f s to stop the unpacking (%s)\n",
                    std::chrono::duration<double>(stopped_after).count(), tag.c_str());
        expect_untouched(tag);
    }

    // A cancel before any byte is hashed touches nothing either.
    sys::StopSource early;
    early.request_stop();
    InstallOptions options;
    options.seal_checker = checker;
    options.stop = early.token();
    auto result = install_from_file(managed, archive, sha256_of(archive), "1.0", options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), Kind::Cancelled);
    expect_untouched("cancelled before hashing");
}

// Entries the zip library cannot open: the installation fails with the library's words, and
// no half-unpacked folder stays.
TEST_F(FailedInstall, EntriesTheZipLibraryCannotOpenFailWithItsWords) {
    write_file(work / "secret/Lumbrin.app/Contents/MacOS/Lumbrin", "hidden");
    info_zip(work / "secret", {"-r", "-P", "password"}, work / "encrypted.zip", {"."});
    const std::string asset(8192, 'a');
    python_zip(work / "deflate64.zip", {{"Lumbrin.app/Contents/MacOS/Lumbrin", asset}});
    set_method(work / "deflate64.zip", 9);
    python_zip(work / "lzma.zip",
               {{"Lumbrin.app/Contents/MacOS/Lumbrin", asset, 3, 0100755u << 16, true, 14}});
    struct Case {
        const char* archive;
        std::string_view text;
    } cases[] = {
        {"encrypted.zip", "unpack failed: No password provided"},
        {"deflate64.zip", "unpack failed: Compression method not supported"},
        {"lzma.zip", "unpack failed: Compression method not supported"},
    };
    for (const auto& c : cases) {
        for (std::string tag : {"1.0", "0.9"}) {
            auto archive = work / c.archive;
            InstallOptions options;
            options.seal_checker = checker;
            auto result = install_from_file(managed, archive, sha256_of(archive), tag, options);
            ASSERT_FALSE(result.has_value()) << c.archive;
            EXPECT_EQ(result.error().kind(), Kind::Unpack) << c.archive;
            EXPECT_EQ(result.error().text(), c.text) << c.archive;
            expect_untouched(std::string(c.archive) + " " + tag);
        }
    }
}

TEST_F(FailedInstall, AFailedReinstallPutsTheRecordedBuildBack) {
    auto tampered = make_tampered_archive();
    python_zip(work / "lying.zip",
               {{"Lumbrin.app/Contents/MacOS/Lumbrin", std::string(4096, 'z')}});
    declare_size(work / "lying.zip", 16);
    for (const auto& archive : {tampered, work / "lying.zip"}) {
        auto result = install_from_file(managed, archive, sha256_of(archive), "0.9", checker);
        ASSERT_FALSE(result.has_value()) << archive;
        expect_untouched(archive.string());
    }
}

// An old build deeper than the descriptor limit that macOS gives by default is still replaced.
TEST_F(InstallFromFile, ReplacesABuildDeeperThanTheDescriptorLimit) {
    fs::path deep = previous.install_path;
    for (int i = 0; i < 300; ++i)
        deep /= "d";
    fs::create_directories(deep);
    write_file(deep / "bottom.txt", "x");
    auto archive = make_archive("game", {{"Lumbrin.app/Contents/MacOS/Lumbrin", "new"}});
    rlimit old{};
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit lower = old;
    lower.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &lower);
    auto installed = install(archive, "0.9");
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_THAT(installed, IsOk());
    EXPECT_EQ(tree(*installed), (std::vector<std::string>{"Lumbrin.app/", "Lumbrin.app/Contents/",
                                                          "Lumbrin.app/Contents/MacOS/",
                                                          "Lumbrin.app/Contents/MacOS/Lumbrin"}));
    for (const auto& entry : fs::directory_iterator(managed / "versions"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

TEST_F(InstallFromFile, AnArchiveVerifiedByTheCallerInstallsWithoutASecondHash) {
    auto archive = make_archive("game", {{"Lumbrin.app/Contents/MacOS/Lumbrin", "new"}});
    InstallOptions options;
    options.seal_checker = checker;
    auto installed = install_verified_archive(managed, archive, "1.1", options);
    ASSERT_THAT(installed, IsOk());
    EXPECT_EQ(Layout(managed).read_record(), (CurrentInstall{"1.1", managed / "versions/1.1"}));
    auto refused = install_verified_archive(managed, archive, "1.1-beta", options);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), Kind::InvalidTag);
}

} // namespace
} // namespace lumbrin::install

namespace lumbrin::install {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;

TEST(StripQuarantine, RunsXattrFromPathAndIgnoresItsFailure) {
    TempDir tools;
    TempDir build;
    write_file(tools / "xattr",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.log\"\necho no >&2\nexit 1\n",
               fs::perms::owner_all);
    {
        test::ScopedEnv path("PATH", tools.path().string() + ":/usr/bin:/bin");
        strip_quarantine(build.path());
    }
    EXPECT_EQ(read_file(tools / "xattr.log"),
              "-dr\ncom.apple.quarantine\n" + build.path().string() + "\n");

    test::ScopedEnv nowhere("PATH", (tools / "empty").string());
    strip_quarantine(build.path()); // no xattr at all: nothing happens
}

} // namespace
} // namespace lumbrin::install

#include "install/layout.hpp"
#include "install/store.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumbrin::install {
namespace {

using namespace lumbrin::test;
using lumbrin::test::IsOk;

TEST(InstallErrorText, EveryKindRendersItsLine) {
    struct Case {
        disk::InstallError error;
        std::string text;
    } cases[] = {
        // The gate's digest is foreign: a line break in it is shown, not obeyed, and a huge one
        // is cut short.
        {disk::InstallError::sha256_mismatch("ABC\n", "abd"),
         "sha256 mismatch: expected ABC\\n, got abd"},
        {disk::InstallError::sha256_mismatch(std::string(10 * 1024 * 1024, 'f'), "abd"),
         "sha256 mismatch: expected " + std::string(200, 'f') + "\u2026, got abd"},
        {disk::InstallError::io("Permission denied"), "io error: Permission denied"},
        {disk::InstallError::unpack("Not a zip archive"), "unpack failed: Not a zip archive"},
        {disk::InstallError::download("Connection refused"), "download failed: Connection refused"},
        {disk::InstallError::current_unreadable("invalid UTF-8"),
         "current.json is unreadable: invalid UTF-8"},
        {disk::InstallError::invalid_tag("1.2-rc"),
         "version tag \"1.2-rc\" is not a valid version (expected v?[0-9][0-9.]*)"},
        {disk::InstallError::invalid_tag(std::string(10 * 1024 * 1024, '7') + "x"),
         "version tag \"" + std::string(200, '7') +
             "\u2026\" is not a valid version (expected v?[0-9][0-9.]*)"},
        {disk::InstallError::invalid_tag(std::string("a\"\\\n\r\t\0\x01\xc2\x85z", 11)),
         "version tag \"a\\\"\\\\\\n\\r\\t\\0\\u{1}\\u{85}z\" is not a valid version "
         "(expected v?[0-9][0-9.]*)"},
        {disk::InstallError::seal_invalid("/v/1/Lumbrin.app", "a sealed resource is missing"),
         "installed app bundle failed code-signature validation (/v/1/Lumbrin.app): a sealed "
         "resource is missing \xe2\x80\x94 the download unpacked incompletely or was tampered "
         "with; try Update again"},
        {disk::InstallError::no_space("/data/versions", 2254857830, 1395864371),
         "not enough disk space in /data/versions: this update needs 2.1 GB more, 1.3 GB is free"},
        {disk::InstallError::cancelled(), "update cancelled"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.text(), c.text);
}

// A tag is quoted as text: bytes that are not UTF-8 (an overlong form, a surrogate, a stray
// or cut-off byte) read as U+FFFD, never as a character they only resemble nor as raw bytes.
TEST(DebugQuoted, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string input;
        std::string quoted;
    } cases[] = {
        {"\xC0\x80", "\"" + replacement + replacement + "\""},
        {"\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\""},
        {"1\xFF", "\"1" + replacement + "\""},
        {"\x85", "\"" + replacement + "\""},
        {"\xE2\x80", "\"" + replacement + "\""},
        {"\xC3\xA9\xE2\x80\xA8", "\"\xC3\xA9\\u{2028}\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disk::debug_quoted(c.input), c.quoted) << c.input;
}

TEST(ValidateTag, AcceptsDigitsAndDotsAfterOneOptionalV) {
    for (std::string_view tag : {"v1", "1", "0.0.0", "1.2.3", "1..2", "1.", "v2024.05.01"})
        EXPECT_THAT(validate_tag(tag), IsOk()) << tag;
    for (std::string_view tag :
         {"", "v", "vv1", "V1", "1.2.3-beta", "1/2", ".1", "../1", " 1", "1 ", "v.1", "1\n"}) {
        auto refused = validate_tag(tag);
        ASSERT_FALSE(refused.has_value()) << tag;
        EXPECT_EQ(refused.error().kind(), disk::InstallError::Kind::InvalidTag);
        EXPECT_EQ(refused.error().detail(), tag);
    }
}

TEST(CurrentRecord, WritesTheExactTwoSpaceFormatAndReadsItBack) {
    TempDir dir;
    CurrentInstall record{"v1.2", "/data/app \"x\"\\y/versions/v1.2"};
    ASSERT_THAT(Layout(dir.path()).write_record(record), IsOk());
    EXPECT_EQ(read_file(dir / "current.json"), "{\n  \"version\": \"v1.2\",\n  \"install_path\": "
                                               "\"/data/app \\\"x\\\"\\\\y/versions/v1.2\"\n}");
    EXPECT_EQ(Layout(dir.path()).read_record(), record);

    CurrentInstall next{"1.3", "/data/versions/1.3"};
    ASSERT_THAT(Layout(dir.path()).write_record(next), IsOk());
    EXPECT_EQ(Layout(dir.path()).read_record(), next);
    EXPECT_FALSE(fs::exists(dir / "current.json.tmp"));
}

TEST(CurrentRecord, AnythingButTwoStringMembersReadsAsNothingInstalled) {
    TempDir dir;
    EXPECT_EQ(Layout(dir.path()).read_record(), std::nullopt) << "missing file";
    struct Case {
        std::string_view content;
        bool readable;
    } cases[] = {
        {R"({"version":"1","install_path":"/p","extra":[1],"size":3})", true},
        {R"({"version":"1","install_path":7})", false},
        {R"({"version":"1"})", false},
        {R"({"version":null,"install_path":"/p"})", false},
        {R"({"version":"1","install_path":"/p","version":"2"})", false},
        {R"(["1","/p"])", false},
        {"{\"version\":\"1\",\"install_path\":\"/p\xff\"}", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        write_file(dir / "current.json", c.content);
        EXPECT_EQ(Layout(dir.path()).read_record().has_value(), c.readable) << c.content;
    }
    fs::remove(dir / "current.json");
    fs::create_directory(dir / "current.json");
    EXPECT_EQ(Layout(dir.path()).read_record(), std::nullopt) << "a directory";
}

TEST(CurrentRecord, ExtraMembersAreDroppedOnTheNextWrite) {
    TempDir dir;
    write_file(dir / "current.json", R"({"version":"1","install_path":"/p","note":"x"})");
    auto record = Layout(dir.path()).read_record();
    ASSERT_TRUE(record);
    ASSERT_THAT(Layout(dir.path()).write_record(*record), IsOk());
    EXPECT_EQ(read_file(dir / "current.json"),
              "{\n  \"version\": \"1\",\n  \"install_path\": \"/p\"\n}");
}

TEST(CurrentRecord, FailedWritesKeepThePreviousRecord) {
    TempDir dir;
    auto missing = Layout(dir / "absent").write_record({"1", "/p"});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), disk::InstallError::Kind::Io);
    EXPECT_TRUE(missing.error().text().starts_with("io error: No such file or directory"))
        << missing.error().text();

    // A path that is not UTF-8 cannot be JSON text; nothing is written at all.
    CurrentInstall previous{"1", "/p"};
    ASSERT_THAT(Layout(dir.path()).write_record(previous), IsOk());
    auto not_utf8 = Layout(dir.path()).write_record({"2", "/p/\xff"});
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error().kind(), disk::InstallError::Kind::CurrentUnreadable);
    EXPECT_NE(not_utf8.error().text().find("invalid UTF-8"), std::string::npos)
        << not_utf8.error().text();
    EXPECT_EQ(Layout(dir.path()).read_record(), previous);

    // The rename fails when "current.json" cannot be replaced; the temporary file stays.
    TempDir other;
    fs::create_directories(other / "current.json" / "child");
    auto blocked = Layout(other.path()).write_record({"1", "/p"});
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().kind(), disk::InstallError::Kind::Io);
    EXPECT_TRUE(fs::exists(other / "current.json.tmp"));
    EXPECT_THAT(Layout(dir.path()).write_record({"3", "/q"}), IsOk());
}

} // namespace
} // namespace lumbrin::install

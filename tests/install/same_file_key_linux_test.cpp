// Planning as the Mac plans, run here: the key is made with ICU the way the Mac's is made with
// Foundation (precomposed, then case-folded), so the planning's handling of one file reached
// by two names is tested where the tests run.
#include "install/unpack.hpp"

#include "support/archives.hpp"
#include "support/matchers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace lumbrin::install {
namespace {

using lumbrin::test::IsOk;
using namespace lumbrin::test;
using ::testing::ElementsAre;

std::string apple_file_system_key(std::string_view relative) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    auto name = icu::UnicodeString::fromUTF8(
        icu::StringPiece(relative.data(), static_cast<int32_t>(relative.size())));
    auto composed = nfc->normalize(name, status);
    if (U_FAILURE(status))
        return std::string(relative);
    std::string key;
    composed.foldCase().toUTF8String(key);
    return key;
}

std::vector<std::string> planned_names(const UnpackPlan& plan) {
    std::vector<std::string> names;
    for (const auto& file : plan.files)
        names.push_back(file.relative.string());
    return names;
}

TEST(SameFileKey, NamesOneFileOnTheMacAreOnePlannedFileAndTheLaterWins) {
    TempDir dir;
    const std::string decomposed = "caf\x65\xcc\x81.txt"; // e + combining acute
    const std::string precomposed = "caf\xc3\xa9.txt";    // é
    python_zip(dir / "game.zip", {{"Data/a.bin", "first"},
                                  {decomposed, "1"},
                                  {"other.txt", "kept"},
                                  {"data/A.bin", "second!"},
                                  {precomposed, "22"}});
    auto opened = zip::ZipArchive::open(dir / "game.zip");
    ASSERT_THAT(opened, IsOk());

    auto mac = plan_unpacking(*opened, apple_file_system_key);
    ASSERT_THAT(mac, IsOk());
    EXPECT_THAT(planned_names(*mac), ElementsAre("other.txt", "data/A.bin", precomposed));
    EXPECT_EQ(mac->total_size, 4u + 7u + 2u);

    // Linux's file systems keep every spelling apart, so every entry is a file of its own.
    auto here = plan_unpacking(*opened);
    ASSERT_THAT(here, IsOk());
    EXPECT_EQ(here->files.size(), 5u);
    EXPECT_EQ(here->total_size, 5u + 1u + 4u + 7u + 2u);
}

} // namespace
} // namespace lumbrin::install

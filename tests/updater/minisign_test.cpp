/*
 * Checks when a minisign signature over a downloaded file is accepted and which error kind comes
 * back when it is not. The fixture makes a release key pair, reads the public key back from its
 * configured form and writes a small artifact. The refusal tests then alter the file, the
 * signature text, the signer or the signed comment and pass the result to `refusal`. They compare
 * the exact kind, so a refusal for the wrong reason fails as well. The plain tests at the end only
 * read configured keys and need no fixture.
 */
#include "updater/minisign.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumbrin/config.hpp"
#include "support/matchers.hpp"
#include "updater/updater_support.hpp"

namespace lumbrin::updater {
namespace {

using namespace testing;
using lumbrin::test::IsOk;
using Kind = UpdaterError::Kind;

// The words stand for the launcher, its version, its platform and the file name. Signatures made
// with this text match what `refusal` expects by default.
const std::string comment = "lumbrin-launcher 0.3.2 linux-x86_64 lumbrin-launcher";

class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        key = make_key_pair(dir.path(), "release");
        // Goes through the configured form, so every fixture test also depends on that decoding. A
        // failed assertion here keeps the test body from running with an empty key.
        auto parsed = minisign::decode_configured_key(key.configured());
        ASSERT_THAT(parsed, IsOk());
        public_key = *parsed;
        artifact = dir / "lumbrin-launcher";
        write_file(artifact, "the new launcher\n");
    }

    // Verifies the artifact and returns the kind of the error. If verification succeeds,
    // EXPECT_FALSE records the failure and Install is returned merely to have a value. A test that
    // expects Install therefore relies on that EXPECT_FALSE, not on the returned kind, to notice
    // an accepted file.
    Kind refusal(std::string_view signature, std::string_view expected = comment) const {
        auto verified = minisign::verify_file(artifact, signature, public_key, expected);
        EXPECT_FALSE(verified);
        return verified ? Kind::Install : verified.error().kind();
    }

    TempDir dir;
    KeyPair key;
    minisign::PublicKey public_key;
    std::filesystem::path artifact;
};

TEST_F(MinisignTest, ConfiguredKeyIsTheBase64OfThePublicKeyFile) {
    auto direct = minisign::parse_public_key(read_file(key.public_key));
    ASSERT_THAT(direct, IsOk());
    EXPECT_EQ(direct->key, public_key.key);
    EXPECT_EQ(direct->key_id, public_key.key_id);
}

// minisign prints the key id in the comment without leading zeros, so one key in a hundred has a
// shorter comment (and a 148-character configured form); only the key line counts.
TEST_F(MinisignTest, TheCommentLineDoesNotDecide) {
    auto text = read_file(key.public_key);
    // Drops the first line with its newline and keeps the key line, so each replacement comment
    // has to bring its own newline.
    auto key_line = text.substr(text.find('\n') + 1);
    for (std::string comment_line :
         {"untrusted comment: minisign public key 55DDFFA399\n", "untrusted comment: \n"}) {
        auto parsed = minisign::parse_public_key(comment_line + key_line);
        ASSERT_TRUE(parsed) << comment_line << parsed.error().text();
        EXPECT_EQ(parsed->key, public_key.key);
    }
}

TEST_F(MinisignTest, BothSignatureFormsOfTheRealToolVerify) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        auto signature = sign(key, artifact, comment, legacy);
        // Verification succeeds for either form, so the algorithm is read separately to show that
        // each round really tested the form it names.
        auto parsed = minisign::parse_signature(signature);
        ASSERT_THAT(parsed, IsOk());
        EXPECT_EQ(parsed->algorithm,
                  legacy ? minisign::Algorithm::Legacy : minisign::Algorithm::Prehashed);
        EXPECT_EQ(parsed->trusted_comment, comment);
        auto verified = minisign::verify_file(artifact, signature, public_key, comment);
        EXPECT_THAT(verified, IsOk());
    }
}

TEST_F(MinisignTest, TamperedArtifactIsRefusedInBothForms) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // The previous round left the altered text behind. Without this reset the second round
        // would sign that text, write the same text again and see it verify.
        write_file(artifact, "the new launcher\n");
        auto signature = sign(key, artifact, comment, legacy);
        write_file(artifact, "the new launcher!\n");
        EXPECT_EQ(refusal(signature), Kind::SignatureInvalid);
    }
}

TEST_F(MinisignTest, TamperedSignatureLineIsRefused) {
    auto signature = sign(key, artifact, comment);
    // The second line is the signature; change one character of its Ed25519 part.
    auto line = signature.find('\n') + 1;
    // Character 40 starts a base64 group and carries the top bits of byte 30, past the 10 bytes of
    // algorithm and key id. Swapping A and B keeps the line decodable, so the answer is an invalid
    // signature and not malformed text.
    auto at = line + 40;
    signature[at] = signature[at] == 'A' ? 'B' : 'A';
    EXPECT_EQ(refusal(signature), Kind::SignatureInvalid);
}

TEST_F(MinisignTest, TamperedTrustedCommentIsRefused) {
    auto signature = sign(key, artifact, comment);
    // Base64 has no dot, so a match can only lie in a comment line.
    auto at = signature.find("0.3.2");
    ASSERT_NE(at, std::string::npos);
    // The expected text below carries the same 0.3.9. Comparing the words alone would accept this
    // comment, which leaves its signature as the only ground for refusal.
    signature.replace(at, 5, "0.3.9");
    // The file signature still holds; the comment's own signature does not.
    EXPECT_EQ(refusal(signature, "lumbrin-launcher 0.3.9 linux-x86_64 lumbrin-launcher"),
              Kind::CommentInvalid);
}

// These signatures are genuine for both file and comment, so only the comparison with the expected
// words can refuse them. The first three differ from `comment` in a single word each: version,
// platform, file name.
TEST_F(MinisignTest, CommentNamingAnotherReleaseIsRefused) {
    // An old, properly signed build offered as a newer version, or for another platform or file.
    auto signature = sign(key, artifact, "lumbrin-launcher 0.3.1 linux-x86_64 lumbrin-launcher");
    EXPECT_EQ(refusal(signature), Kind::CommentMismatch);
    signature = sign(key, artifact, "lumbrin-launcher 0.3.2 darwin-aarch64 lumbrin-launcher");
    EXPECT_EQ(refusal(signature), Kind::CommentMismatch);
    signature = sign(key, artifact, "lumbrin-launcher 0.3.2 linux-x86_64 other-file");
    EXPECT_EQ(refusal(signature), Kind::CommentMismatch);
    // minisign's own default comment names no release at all.
    auto run_default =
        run({"minisign", "-S", "-s", key.secret_key.string(), "-m", artifact.string()});
    ASSERT_EQ(run_default.status, 0) << run_default.output;
    EXPECT_EQ(refusal(read_file(artifact.string() + ".minisig")), Kind::CommentMismatch);
}

TEST_F(MinisignTest, AnotherKeyIsRefused) {
    auto other = make_key_pair(dir.path(), "other");
    EXPECT_EQ(refusal(sign(other, artifact, comment)), Kind::KeyMismatch);

    // A signature by another key that claims our key id is caught by the signature itself.
    // The first 16 base64 characters of the signature line hold its algorithm and key id.
    auto ours = sign(key, artifact, comment);
    auto forged = sign(other, artifact, comment);
    // The two line starts are looked up separately, so the splice does not depend on both first
    // lines being equally long.
    auto ours_line = ours.find('\n') + 1;
    auto forged_line = forged.find('\n') + 1;
    // Ten bytes of algorithm and key id do not end on a base64 group, as each group holds three.
    // Sixteen characters are four whole groups, so the spliced line still decodes.
    forged.replace(forged_line, 16, ours.substr(ours_line, 16));
    auto parsed = minisign::parse_signature(forged);
    ASSERT_THAT(parsed, IsOk());
    // Shows that the splice took effect: the id now reads as ours, so the key comparison passes
    // and the Ed25519 check has to decide.
    EXPECT_EQ(parsed->key_id, public_key.key_id);
    EXPECT_EQ(refusal(forged), Kind::SignatureInvalid);
}

TEST_F(MinisignTest, MalformedSignatureTextIsRefused) {
    auto good = sign(key, artifact, comment);
    // Returns the first `keep` lines of the good signature, newlines included. `keep` must not
    // exceed the number of lines there, because the search for a newline is not checked.
    auto lines_of = [&](std::size_t keep) {
        std::string text;
        std::size_t at = 0;
        for (std::size_t i = 0; i < keep; ++i) {
            auto end = good.find('\n', at);
            text += good.substr(at, end - at + 1);
            at = end + 1;
        }
        return text;
    };
    std::string unknown_algorithm = good;
    auto line = unknown_algorithm.find('\n') + 1;
    // X sets the high half of the second byte to 7, while "d" is 0x64 and "D" is 0x44, so neither
    // algorithm name can result.
    unknown_algorithm.replace(line, 2, "RX"); // "RW..." encodes "Ed"/"ED"; "RX" does not
    const std::vector<std::string> cases{
        "",
        lines_of(3),
        "comment: x\n" + good.substr(good.find('\n') + 1),
        good.substr(0, good.find("trusted comment:")) + "comment: x\n" +
            good.substr(good.rfind('\n', good.size() - 2) + 1),
        unknown_algorithm,
        lines_of(3) + "not base64\n",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal(text), Kind::SignatureMalformed);
    }
}

TEST_F(MinisignTest, AnUnreadableDownloadIsNeverTakenAsVerified) {
    // Signed while the file still exists. Signature, key and comment are all in order, so the
    // missing file is the only cause of the refusal.
    auto signature = sign(key, artifact, comment);
    std::filesystem::remove(artifact);
    EXPECT_EQ(refusal(signature), Kind::Install);
}

TEST(MinisignKey, ConfiguredKeysThatCannotBeReadAreRefused) {
    // "hello" is proper base64, so it gets past the decoding and is refused because the decoded
    // text is no key file.
    for (std::string_view text : {"", "not base64!", "aGVsbG8=" /* "hello" */}) {
        auto key = minisign::decode_configured_key(text);
        ASSERT_FALSE(key) << text;
        EXPECT_EQ(key.error().kind(), Kind::BadConfiguration);
    }
}

TEST(MinisignKey, TheBuildsOwnKeyIsReadable) {
    if (config::updater_public_key.empty())
        GTEST_SKIP() << "this build has no update key (self-update is switched off)";
    auto key = minisign::decode_configured_key(config::updater_public_key);
    EXPECT_THAT(key, IsOk());
}

} // namespace
} // namespace lumbrin::updater

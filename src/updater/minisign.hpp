// Verification of minisign signatures (https://jedisct1.github.io/minisign/) with libsodium.
//
// Both signature forms minisign writes are accepted: the current one ("ED", the Ed25519
// signature of the file's BLAKE2b-512 digest) and the legacy one ("Ed", the signature of the
// file itself). The signature's key id must be the key's, the trusted comment's own signature
// must verify, and the trusted comment must be exactly the one the caller expects.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "updater/updater.hpp"

namespace lumbrin::updater::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The key as the build settings hold it: both lines of the .pub file, base64-encoded.
Result<PublicKey> decode_configured_key(std::string_view base64);
// The text of a .pub file: a comment line and the key line.
Result<PublicKey> parse_public_key(std::string_view text);

enum class Algorithm { Prehashed, Legacy };

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a .minisig file: untrusted comment, signature, trusted comment, global signature.
Result<Signature> parse_signature(std::string_view text);

// The trusted comment our release tool signs for one artifact.
std::string trusted_comment(std::string_view version, std::string_view platform,
                            std::string_view file_name);

// Verifies the file at `path` against `signature_text` with `key`, and that the trusted
// comment is exactly `expected_comment`. The file is read, never changed.
Result<void> verify_file(const std::filesystem::path& path, std::string_view signature_text,
                         const PublicKey& key, std::string_view expected_comment);

} // namespace lumbrin::updater::minisign

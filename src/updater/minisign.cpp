/*
 * Reads minisign keys and signatures and checks a downloaded file against them with libsodium.
 * decode_configured_key removes an outer layer of base64 and hands the text to parse_public_key,
 * whose key verify_file then needs. verify_file parses the signature, compares key ids, checks the
 * file, then the signature over the trusted comment, and last the comment's text. That order lets
 * each failure report its own kind, and the comment is compared only once its signature has been
 * verified with the key.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <sodium.h>

#include "result/try.hpp"
#include "sys/unique_fd.hpp"

namespace lumbrin::updater::minisign {

namespace {

using Kind = UpdaterError::Kind;

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
    // A static local runs sodium_init once, even with several threads; it answers 1 when the
    // library was already started, so only a negative result is failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Decodes standard base64 of exactly `size` bytes; anything else is refused.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t size) {
    // The spare room lets up to three surplus bytes decode and then fail the length test; with
    // more, the buffer runs out and the decoder itself fails.
    std::vector<std::uint8_t> out(size + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given `end`, the decoder may succeed although it stopped at a foreign character, so `end`
    // must be compared with the end of the text.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size() || length != size)
        return std::nullopt;
    out.resize(size);
    return out;
}

// Splits into lines, dropping a carriage return before each line feed, as minisign does.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final line feed adds no empty line: "a\r\nb\n" gives "a" and "b", and "a\n\n" gives "a"
    // and "". The views point into `text`, which must outlive them.
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

UpdaterError malformed(std::string what) {
    return {Kind::SignatureMalformed, std::move(what)};
}

// Reads the whole file in pieces, handing each to `consume`.
template<typename Consume>
Result<void> read_file(const std::filesystem::path& path, Consume&& consume) {
    sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(UpdaterError(Kind::Install, "cannot read the download: " +
                                                               std::string(std::strerror(errno))));
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        auto got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(UpdaterError(
                Kind::Install, "cannot read the download: " + std::string(std::strerror(errno))));
        if (got == 0)
            return {};
        consume(buffer.data(), static_cast<std::size_t>(got));
    }
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    if (!sodium_ready())
        return std::unexpected(UpdaterError(Kind::BadConfiguration, "libsodium cannot start"));
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
        return std::unexpected(UpdaterError(Kind::BadConfiguration,
                                            "the public key is not a comment line and a key line"));
    // The 42 bytes are a two-byte algorithm tag, an eight-byte key id and a 32-byte Ed25519 key,
    // hence the offsets 2 and 10 below.
    auto raw = decode_base64(lines[1], 2 + 8 + 32);
    if (!raw)
        return std::unexpected(
            UpdaterError(Kind::BadConfiguration, "the public key line is not a minisign key"));
    if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
        return std::unexpected(
            UpdaterError(Kind::BadConfiguration, "the public key is not an Ed25519 key"));
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

Result<PublicKey> decode_configured_key(std::string_view base64) {
    if (!sodium_ready())
        return std::unexpected(UpdaterError(Kind::BadConfiguration, "libsodium cannot start"));
    if (base64.empty())
        return std::unexpected(UpdaterError(Kind::BadConfiguration, "no public key is configured"));
    // Base64 turns four characters into at most three bytes, so a buffer as long as the input
    // suffices.
    std::vector<char> text(base64.size());
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are set to be ignored, so a line break inside or after the base64 makes the
    // key invalid.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), base64.data(),
                          base64.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != base64.data() + base64.size())
        return std::unexpected(
            UpdaterError(Kind::BadConfiguration, "the public key is not base64"));
    return parse_public_key(std::string_view(text.data(), length));
}

Result<Signature> parse_signature(std::string_view text) {
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    if (lines.size() != 4)
        return std::unexpected(malformed("expected four lines"));
    if (!lines[0].starts_with(untrusted_prefix))
        return std::unexpected(malformed("the first line is not an untrusted comment"));
    if (!lines[2].starts_with(trusted_prefix))
        return std::unexpected(malformed("the third line is not a trusted comment"));

    // The same layout as the key's, with tag, id and then a 64-byte signature: 74 bytes.
    auto raw = decode_base64(lines[1], 2 + 8 + 64);
    if (!raw)
        return std::unexpected(malformed("the signature line is not a minisign signature"));
    Signature signature;
    // The tags differ only in case: "ED" signs a BLAKE2b hash of the file, "Ed" the file's own
    // bytes. A key bears "Ed" for both forms.
    if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
        signature.algorithm = Algorithm::Prehashed;
    else if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
        signature.algorithm = Algorithm::Legacy;
    else
        return std::unexpected(malformed("unknown signature algorithm"));
    std::memcpy(signature.key_id.data(), raw->data() + 2, signature.key_id.size());
    std::memcpy(signature.signature.data(), raw->data() + 10, signature.signature.size());

    // The prefix is cut off because the global signature covers the comment without it.
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = decode_base64(lines[3], 64);
    if (!global)
        return std::unexpected(malformed("the trusted comment's signature is not readable"));
    std::memcpy(signature.global_signature.data(), global->data(),
                signature.global_signature.size());
    return signature;
}

std::string trusted_comment(std::string_view version, std::string_view platform,
                            std::string_view file_name) {
    // The result must equal the signer's comment byte for byte: version 1.2.0, platform "p" and
    // file "f" give "lumbrin-launcher 1.2.0 p f".
    std::string comment = "lumbrin-launcher ";
    comment.append(version).append(" ").append(platform).append(" ").append(file_name);
    return comment;
}

Result<void> verify_file(const std::filesystem::path& path, std::string_view signature_text,
                         const PublicKey& key, std::string_view expected_comment) {
    if (!sodium_ready())
        return std::unexpected(UpdaterError(Kind::BadConfiguration, "libsodium cannot start"));
    const auto signature = TRY(parse_signature(signature_text));
    // An id only tells keys apart and proves nothing; comparing it first gives a clearer error
    // than a failed signature and spares reading the file.
    if (signature.key_id != key.key_id)
        return std::unexpected(UpdaterError(Kind::KeyMismatch));

    bool file_ok = false;
    if (signature.algorithm == Algorithm::Prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        // Hashing piece by piece gives the same digest as hashing the file at once, so memory use
        // does not grow with its size.
        TRY(read_file(path, [&](const std::uint8_t* data, std::size_t size) {
            crypto_generichash_update(&state, data, size);
        }));
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_final(&state, digest.data(), digest.size());
        file_ok = crypto_sign_verify_detached(signature.signature.data(), digest.data(),
                                              digest.size(), key.key.data()) == 0;
    } else {
        // The legacy form signs the file itself, so it has to be held whole.
        std::vector<std::uint8_t> content;
        TRY(read_file(path, [&](const std::uint8_t* data, std::size_t size) {
            content.insert(content.end(), data, data + size);
        }));
        file_ok = crypto_sign_verify_detached(signature.signature.data(), content.data(),
                                              content.size(), key.key.data()) == 0;
    }
    if (!file_ok)
        return std::unexpected(UpdaterError(Kind::SignatureInvalid));

    // The signed message is the file's 64 signature bytes followed by the comment, which ties the
    // comment to this very signature: one taken from another signature fails here.
    std::vector<std::uint8_t> global_message(signature.signature.begin(),
                                             signature.signature.end());
    global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                          signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                    global_message.size(), key.key.data()) != 0)
        return std::unexpected(UpdaterError(Kind::CommentInvalid));

    // The comment names version, platform and file, so a valid signature made for another release
    // or platform is refused here.
    if (signature.trusted_comment != expected_comment)
        return std::unexpected(
            UpdaterError(Kind::CommentMismatch, "\"" + signature.trusted_comment + "\""));
    return {};
}

} // namespace lumbrin::updater::minisign

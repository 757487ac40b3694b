/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and checks a file against an expected
 * one. A computation runs in a fixed order: create, update as often as there are bytes, then
 * finish_hex once. verify_sha256 drives that sequence over a file and hands the hex text to
 * compare_digests, so a wrong digest and a failed read come back as different error kinds.
 */
#include "disk/sha256.hpp"

#include "disk/install_error.hpp"
#include "sys/sequential_read.hpp"

#include "result/try.hpp"
#include "sys/unique_fd.hpp"
#include "text/ascii.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

namespace lumbrin::disk {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t hash_chunk = 64 * 1024;

// High four bits first, so the byte 0x3C gives "3c"; 32 bytes give 64 characters.
std::string hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

} // namespace

// Owns the OpenSSL context. Freeing a null one does nothing, so create may drop an Impl whose
// allocation failed.
struct Sha256::Impl {
    ~Impl() { EVP_MD_CTX_free(context); }
    EVP_MD_CTX* context = nullptr;
};

// These members are defined here because deleting an Impl needs its full definition. A moved-from
// Sha256 holds no Impl and must not be updated or finished.
Sha256::Sha256(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

Result<Sha256> Sha256::create() {
    auto impl = std::make_unique<Impl>();
    impl->context = EVP_MD_CTX_new();
    if (!impl->context || EVP_DigestInit_ex(impl->context, EVP_sha256(), nullptr) != 1)
        return std::unexpected(InstallError::io("cannot start a SHA-256 computation"));
    return Sha256(std::move(impl));
}

void Sha256::update(std::span<const unsigned char> bytes) {
    EVP_DigestUpdate(m_impl->context, bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
    // Sized for the largest digest OpenSSL has; digest_size then tells how many bytes were filled
    // in.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    EVP_DigestFinal_ex(m_impl->context, digest.data(), &digest_size);
    return hex(digest.data(), digest_size);
}

Result<void> compare_digests(std::string_view expected, const std::string& computed) {
    if (!text::equal_ignoring_ascii_case(expected, computed))
        return std::unexpected(InstallError::sha256_mismatch(std::string(expected), computed));
    return {};
}

Result<void> verify_sha256(const fs::path& path, std::string_view expected) {
    return verify_sha256(path, expected, {});
}

Result<void> verify_sha256(const fs::path& path, std::string_view expected, sys::StopToken stop) {
    sys::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return std::unexpected(io_error(errno_code(), path));
    sys::advise_sequential_read(file.get());

    auto digest = TRY(Sha256::create());
    std::vector<unsigned char> buffer(hash_chunk);
    for (;;) {
        // Asked before every read, the first included, so a stop requested early cancels even an
        // empty file.
        if (stop.stop_requested())
            return std::unexpected(InstallError::cancelled());
        ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
        // A signal interrupted the read before any byte came; going round again also looks at the
        // stop request.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(io_error(errno_code(), path));
        if (n == 0)
            break;
        // A read may come up short, and the rest of the buffer then still holds older bytes, so
        // only n are hashed.
        digest.update({buffer.data(), static_cast<std::size_t>(n)});
    }
    return compare_digests(expected, digest.finish_hex());
}

} // namespace lumbrin::disk

// SHA-256 of a downloaded archive and the comparison with the digest the gate granted.
#pragma once

#include "disk/install_error.hpp"
#include "sys/stop.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace lumbrin::disk {

// A running SHA-256 computation, for bytes that arrive piece by piece.
class Sha256 {
  public:
    // Io when the computation cannot be started.
    static Result<Sha256> create();

    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const unsigned char> bytes);
    // The digest of everything fed so far, as 64 lower-case hex characters; ends the
    // computation.
    std::string finish_hex();

    struct Impl;

  private:
    explicit Sha256(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Nothing when `computed` (lower-case hex) equals `expected` ignoring ASCII case (nothing is
// trimmed); otherwise Sha256Mismatch carrying `expected` as given and `computed`.
Result<void> compare_digests(std::string_view expected, const std::string& computed);

// Hashes the file with SHA-256 in 64 KiB chunks and compares the lower-case hex digest with
// `expected`, ignoring ASCII case (nothing is trimmed). Io when the file cannot be read;
// Sha256Mismatch (expected as given, computed) when the digests differ.
Result<void> verify_sha256(const std::filesystem::path& path, std::string_view expected);
// The same, stopping between two chunks with Cancelled once `stop` is requested.
Result<void> verify_sha256(const std::filesystem::path& path, std::string_view expected,
                           sys::StopToken stop);

} // namespace lumbrin::disk

// The one error type of the installation subsystem: downloading into the staging directory,
// the install record, the package installer and the bundle seal check.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lumbrin::disk {

class [[nodiscard]] InstallError {
  public:
    enum class Kind {
        Sha256Mismatch,
        Io,
        Unpack,
        Download,
        CurrentUnreadable,
        InvalidTag,
        SealInvalid,
        NoSpace,
        Cancelled
    };

    static InstallError sha256_mismatch(std::string expected, std::string computed) {
        return InstallError(Kind::Sha256Mismatch, std::move(expected), std::move(computed));
    }
    // `description` is the system's (or library's) own description of the failure.
    static InstallError io(std::string description) { return {Kind::Io, std::move(description)}; }
    static InstallError unpack(std::string description) {
        return {Kind::Unpack, std::move(description)};
    }
    static InstallError download(std::string description) {
        return {Kind::Download, std::move(description)};
    }
    static InstallError current_unreadable(std::string description) {
        return {Kind::CurrentUnreadable, std::move(description)};
    }
    static InstallError invalid_tag(std::string tag) { return {Kind::InvalidTag, std::move(tag)}; }
    static InstallError seal_invalid(std::string bundle_path, std::string checker_output) {
        return {Kind::SealInvalid, std::move(bundle_path), std::move(checker_output)};
    }
    // `needed` more bytes were to be written into `folder`, where only `free` bytes are left.
    static InstallError no_space(std::string folder, std::uint64_t needed, std::uint64_t free) {
        InstallError error(Kind::NoSpace, std::move(folder));
        error.m_needed = needed;
        error.m_free = free;
        return error;
    }
    // The player stopped the update.
    static InstallError cancelled() { return {Kind::Cancelled, {}}; }

    Kind kind() const { return m_kind; }
    // The first carried value (expected digest, description, tag or bundle path).
    const std::string& detail() const { return m_first; }
    // NoSpace: the bytes that were to be written and the bytes that were free.
    std::uint64_t needed_bytes() const { return m_needed; }
    std::uint64_t free_bytes() const { return m_free; }
    // The one line the page shows.
    std::string text() const;

  private:
    InstallError(Kind kind, std::string first, std::string second = {})
        : m_kind(kind), m_first(std::move(first)), m_second(std::move(second)) {}

    Kind m_kind;
    std::string m_first;
    std::string m_second;
    std::uint64_t m_needed = 0;
    std::uint64_t m_free = 0;
};

template<typename T> using Result = std::expected<T, InstallError>;

// The tag as a debugging dump shows a string: in double quotes, with \" \\ \n \r \t \0 and
// \u{hex} for any other unprintable character.
std::string debug_quoted(std::string_view text);

// The calling thread's errno as an error code.
std::error_code errno_code();

// An Io error from a system error code, naming the path it concerns.
InstallError io_error(const std::error_code& error, const std::filesystem::path& path);

} // namespace lumbrin::disk

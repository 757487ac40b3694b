#include "identity/invite_key.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "identity/name.hpp"
#include "identity/requests.hpp"
#include "sys/diagnostics.hpp"
#include "sys/file.hpp"
#include "sys/unique_fd.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace lumbrin::identity {

namespace {

constexpr const char* legacy_file = "invite_key";
constexpr const char* marker_file = "invite_key_migrated";
// A code is a few dozen characters; a file far beyond that holds none.
constexpr std::size_t max_key_bytes = 64 * 1024;

} // namespace

std::optional<std::string> read_invite_key(const std::filesystem::path& dir) {
    // Any failure to read (missing, a directory, unreadable, a link, a pipe, too long) means
    // there is no code.
    auto content = sys::read_small_file(dir / legacy_file, max_key_bytes);
    if (!content || !text::is_valid_utf8(*content))
        return std::nullopt;
    const std::string_view code = text::trim_white_space(*content);
    if (code.empty())
        return std::nullopt;
    return std::string(code);
}

void mark_migrated(const std::filesystem::path& dir) {
    // Without the marker the next run simply decides again; nothing to report.
    sys::UniqueFd marker(
        ::open((dir / marker_file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

std::optional<std::string> plan_invite_migration(const std::filesystem::path& dir,
                                                 bool has_invite) {
    std::error_code error;
    if (std::filesystem::exists(dir / marker_file, error))
        return std::nullopt;
    if (has_invite) {
        mark_migrated(dir);
        return std::nullopt;
    }
    auto code = read_invite_key(dir);
    if (!code) {
        mark_migrated(dir);
        return std::nullopt;
    }
    return code;
}

records::GatePlayer migrate_legacy_invite_key(const std::filesystem::path& dir,
                                              std::string_view base_url, std::string_view token,
                                              records::GatePlayer player) {
    auto code = plan_invite_migration(dir, player.has_invite);
    if (!code)
        return player;
    auto redeemed = redeem_invite(base_url, token, *code);
    if (redeemed) {
        mark_migrated(dir);
        player.has_invite = true;
        return player;
    }
    const IdentityError& error = redeemed.error();
    if (error.kind() == IdentityError::Kind::Unreachable) {
        // Left pending: the next status report, update or sign-in tries again.
        sys::diagnostic("invite key migration deferred: ", error.detail());
        return player;
    }
    // A refused code is tried only once. An expired session is not cleared here: this runs
    // inside flows that decide about the session themselves.
    sys::diagnostic("invite key migration failed: ", error.text());
    mark_migrated(dir);
    return player;
}

} // namespace lumbrin::identity

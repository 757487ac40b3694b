// The launcher's own updates: the update document on the launcher-update host, the signed
// download, and the replacement of the running launcher.
//
// Nothing is installed unless its minisign signature verifies with the configured public key
// and its trusted comment names exactly the offered version, platform and file. Every failure
// leaves the running launcher as it was; the staging files are removed.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumbrin::updater {

// One update as the update document offers it for this platform.
struct Offer {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> date;
    // Where the artifact is downloaded from, and its detached minisign signature (the whole
    // text of the .minisig file).
    std::string url;
    std::string signature;
    // The platform key the offer was taken from ("linux-x86_64", "darwin-aarch64") and the
    // artifact's file name (the last segment of the url's path); both must appear in the
    // signed trusted comment.
    std::string platform;
    std::string file_name;
};

class [[nodiscard]] UpdaterError {
  public:
    enum class Kind {
        BadConfiguration,   // the endpoint or public key of the build is unusable
        DocumentFetch,      // the update document could not be fetched
        DocumentStatus,     // the update host answered with an error status
        DocumentInvalid,    // the update document is not a valid document
        NoPlatform,         // the document offers nothing for this platform
        Download,           // the artifact could not be downloaded
        DownloadStatus,     // the artifact's host answered with an error status
        SignatureMalformed, // the signature text cannot be read
        KeyMismatch,        // signed with another key
        SignatureInvalid,   // the artifact does not match its signature
        CommentInvalid,     // the trusted comment's signature does not verify
        CommentMismatch,    // the trusted comment names another version, platform or file
        ArchiveInvalid,     // the artifact cannot be unpacked, or holds unsafe entries
        Install,            // replacing the launcher failed (the old one is kept)
        Location,           // the running launcher is not where an update can replace it
    };

    UpdaterError(Kind kind, std::string detail = {}) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind kind() const { return m_kind; }
    const std::string& detail() const { return m_detail; }
    // One line of English: the kind's fixed sentence, followed by the detail when there is one.
    std::string text() const;

  private:
    Kind m_kind;
    std::string m_detail;
};

template<typename T> using Result = std::expected<T, UpdaterError>;

// Progress of a download: `started` once with the announced size, `chunk` for every piece of
// data received (not coalesced), `finished` once the whole artifact has arrived (before it is
// verified and installed). Any of them may be empty. `limit`, asked while the download runs,
// is the most bytes per second it may receive (http::RateLimit); empty, or none: no limit.
struct Progress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
    std::function<void()> finished;
    std::function<std::optional<std::uint64_t>()> limit;
};

// What the updater works with. `current()` is the shipped configuration: the build settings
// (endpoint, public key, version), this platform and the running launcher as resolved once at
// first use. The test build (lumbrin_updater_automation) also honours LUMBRIN_UPDATER_ENDPOINT
// and LUMBRIN_UPDATER_PUBKEY from the environment; the shipped build honours nothing else.
struct Settings {
    std::string endpoint;
    // The public key in the configured form: both lines of the .pub file, base64-encoded.
    std::string public_key;
    std::string current_version;
    std::string platform;
    // What an update replaces: the launcher executable on Linux, the .app bundle on macOS.
    // Checked to be writable before anything is downloaded.
    std::filesystem::path target;
    // Where the running launcher is kept with the record of an update until the new one has
    // started (rollback.hpp), a folder of the managed directory. Empty: an update replaces the
    // launcher with no way back, and no version is refused.
    std::filesystem::path rollback_folder{};

    static Result<Settings> current();
};

// Fetches the update document and answers the offer for this platform when its version is
// newer than the running launcher's, nothing when it is not.
Result<std::optional<Offer>> check();
Result<std::optional<Offer>> check(const Settings& settings);

// Downloads the offer's artifact beside the target, verifies its signature, and replaces the
// target with it; with a rollback folder, keeps the running launcher there and leaves the new
// one for the watcher to start (rollback.hpp). Does not restart anything.
Result<void> download_and_install(const Offer& offer, const Progress& progress);
Result<void> download_and_install(const Offer& offer, const Progress& progress,
                                  const Settings& settings);

// The update document's reading, apart from the network: the offer for `settings.platform`
// when it is newer than `settings.current_version` and than a version the rollback folder
// records as refused.
Result<std::optional<Offer>> read_document(std::string_view text, const Settings& settings);

// The running launcher's executable, its real path resolved on the first call and kept: after
// an update has replaced the file, the kernel's view of it names the old, deleted one. Resolved
// again once the kept path is gone: a new launcher started from where it waited has since been
// moved into its place.
std::filesystem::path running_executable();

} // namespace lumbrin::updater

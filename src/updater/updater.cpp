#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "http/http.hpp"
#include "lumbrin/config.hpp"
#include "sys/unique_fd.hpp"
#include "updater/location.hpp"
#include "updater/minisign.hpp"
#include "updater/platform.hpp"
#include "updater/replace.hpp"
#include "version/version.hpp"
#include "json/json.hpp"

namespace lumbrin::updater {

namespace fs = std::filesystem;

namespace {

using Kind = UpdaterError::Kind;

// The update document is small; a host that keeps it longer than this is not answering.
constexpr std::chrono::seconds document_deadline{30};

std::string_view fixed_text(Kind kind) {
    switch (kind) {
    case Kind::BadConfiguration:
        return "the launcher's update settings are unusable";
    case Kind::DocumentFetch:
        return "could not fetch the launcher update information";
    case Kind::DocumentStatus:
        return "the launcher update host refused the request";
    case Kind::DocumentInvalid:
        return "the launcher update information is invalid";
    case Kind::NoPlatform:
        return "no launcher update is published for this platform";
    case Kind::Download:
        return "could not download the launcher update";
    case Kind::DownloadStatus:
        return "the launcher update download was refused";
    case Kind::SignatureMalformed:
        return "the launcher update's signature is malformed";
    case Kind::KeyMismatch:
        return "the launcher update is signed with an unknown key";
    case Kind::SignatureInvalid:
        return "the launcher update does not match its signature";
    case Kind::CommentInvalid:
        return "the launcher update's signed comment has been altered";
    case Kind::CommentMismatch:
        return "the launcher update's signature is for another release";
    case Kind::ArchiveInvalid:
        return "the launcher update's archive is unusable";
    case Kind::Install:
        return "could not install the launcher update";
    case Kind::Location:
        return "the launcher cannot update itself where it is";
    }
    return "launcher update error";
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool is_https(std::string_view url) {
    return starts_with_nocase(url, "https://");
}
bool is_http(std::string_view url) {
    return starts_with_nocase(url, "http://");
}

// A version or platform key is one token of the trusted comment: printable, no spaces.
bool is_token(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return false;
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7f)
            return false;
    return true;
}

bool is_file_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_' || c == '+';
        if (!ok)
            return false;
    }
    return true;
}

// The last segment of the url's path; empty when there is none.
std::string file_name_of(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    auto rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("?#"));
    auto path_start = rest.find('/');
    if (path_start == std::string_view::npos)
        return {};
    auto path = rest.substr(path_start);
    return std::string(path.substr(path.rfind('/') + 1));
}

// The artifact must come over http(s), and never over plain http when the update information
// itself came over https.
std::optional<std::string> url_problem(std::string_view url, std::string_view endpoint) {
    if (!is_https(url) && !is_http(url))
        return "the url is not an http(s) address";
    if (is_https(endpoint) && !is_https(url))
        return "the url is not an https address";
    if (!is_file_name(file_name_of(url)))
        return "the url does not end in a file name";
    return std::nullopt;
}

UpdaterError invalid(std::string what) {
    return {Kind::DocumentInvalid, std::move(what)};
}

// Removes a staging file when the scope ends unless it was consumed.
class StagedFile {
  public:
    explicit StagedFile(fs::path path) : m_path(std::move(path)) {}
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    const fs::path& path() const { return m_path; }
    void release() { m_path.clear(); }

  private:
    fs::path m_path;
};

Result<void> write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return std::unexpected(UpdaterError(
                Kind::Install, "cannot write the download: " + std::string(std::strerror(errno))));
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

// Downloads `url` into the new file `path`, reporting progress.
Result<void> download(const std::string& url, const fs::path& path, const Progress& progress) {
    sys::UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
        return std::unexpected(UpdaterError(Kind::Install, "cannot create " + path.string() + ": " +
                                                               std::strerror(errno)));
    std::optional<std::uint16_t> refused;
    std::optional<UpdaterError> write_failure;
    http::Receiver receiver;
    receiver.on_response = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
        if (status < 200 || status > 299) {
            refused = status;
            return false;
        }
        if (progress.started)
            progress.started(length);
        return true;
    };
    receiver.on_data = [&](std::span<const char> frame) {
        if (auto written = write_all(file.get(), frame.data(), frame.size()); !written) {
            write_failure = written.error();
            return false;
        }
        if (progress.chunk)
            progress.chunk(frame.size());
        return true;
    };
    http::Request request;
    request.url = url;
    request.redirects = http::Redirects::Follow;
    auto streamed = http::stream(request, receiver);
    // A late write error (a full disk, a network file system) shows only here.
    const int close_error = file.close() == 0 ? 0 : errno;
    if (refused)
        return std::unexpected(
            UpdaterError(Kind::DownloadStatus, http::status_description(*refused)));
    if (write_failure)
        return std::unexpected(*write_failure);
    if (!streamed)
        return std::unexpected(UpdaterError(Kind::Download, streamed.error().text()));
    if (*streamed < 200 || *streamed > 299)
        return std::unexpected(
            UpdaterError(Kind::DownloadStatus, http::status_description(*streamed)));
    if (close_error != 0)
        return std::unexpected(
            UpdaterError(Kind::Install,
                         "cannot write the download: " + std::string(std::strerror(close_error))));
    if (progress.finished)
        progress.finished();
    return {};
}

#if defined(LUMBRIN_TEST_AUTOMATION)
std::string setting(const char* variable, std::string_view built_in) {
    const char* value = std::getenv(variable);
    return value ? std::string(value) : std::string(built_in);
}
#endif

} // namespace

std::string UpdaterError::text() const {
    std::string text(fixed_text(m_kind));
    if (!m_detail.empty())
        text.append(": ").append(m_detail);
    return text;
}

const fs::path& running_executable() {
    static const fs::path path = [] {
        auto found = platform::executable();
        return found ? *found : fs::path();
    }();
    return path;
}

Result<Settings> Settings::current() {
    Settings settings;
#if defined(LUMBRIN_TEST_AUTOMATION)
    // Builds for automated tests only: the tests choose their update host and key at run time.
    settings.endpoint = setting("LUMBRIN_UPDATER_ENDPOINT", config::updater_endpoint);
    settings.public_key = setting("LUMBRIN_UPDATER_PUBKEY", config::updater_public_key);
#else
    settings.endpoint = std::string(config::updater_endpoint);
    settings.public_key = std::string(config::updater_public_key);
#endif
    settings.current_version = std::string(config::version);
    settings.platform = std::string(platform::name());
    const auto& executable = running_executable();
    if (executable.empty())
        return std::unexpected(
            UpdaterError(Kind::BadConfiguration, "cannot find the running launcher"));
    auto target = platform::target_of(executable);
    if (!target)
        return std::unexpected(target.error());
    settings.target = std::move(*target);
    return settings;
}

Result<std::optional<Offer>> read_document(std::string_view text, const Settings& settings) {
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(invalid(value.error().text()));
    auto document = json::Record::open(*value);
    if (!document)
        return std::unexpected(invalid(document.error().text()));

    Offer offer;
    auto version = document->string("version");
    if (!version)
        return std::unexpected(invalid(version.error().text()));
    if (!is_token(*version))
        return std::unexpected(invalid("version: not a version"));
    offer.version = *version;
    auto notes = document->optional_string("notes");
    if (!notes)
        return std::unexpected(invalid(notes.error().text()));
    offer.notes = *notes;
    auto date = document->optional_string("pub_date");
    if (!date)
        return std::unexpected(invalid(date.error().text()));
    offer.date = *date;

    auto platforms = document->record("platforms");
    if (!platforms)
        return std::unexpected(invalid(platforms.error().text()));
    auto entry = platforms->optional_record(settings.platform);
    if (!entry)
        return std::unexpected(invalid(entry.error().text()));
    if (!*entry)
        return std::unexpected(UpdaterError(Kind::NoPlatform, settings.platform));
    auto url = (*entry)->string("url");
    if (!url)
        return std::unexpected(invalid(url.error().text()));
    if (auto problem = url_problem(*url, settings.endpoint))
        return std::unexpected(invalid((*entry)->path() + ".url: " + *problem));
    offer.url = *url;
    auto signature = (*entry)->string("signature");
    if (!signature)
        return std::unexpected(invalid(signature.error().text()));
    if (auto parsed = minisign::parse_signature(*signature); !parsed)
        return std::unexpected(
            invalid((*entry)->path() + ".signature: " + parsed.error().detail()));
    offer.signature = *signature;
    offer.platform = settings.platform;
    offer.file_name = file_name_of(offer.url);

    if (!version::is_newer(offer.version, settings.current_version))
        return std::nullopt;
    return offer;
}

Result<std::optional<Offer>> check(const Settings& settings) {
    // A build made without an update key could never verify a release: it asks no host and
    // says so once, instead of offering updates it can only refuse.
    if (settings.public_key.empty())
        return std::unexpected(UpdaterError(
            Kind::BadConfiguration, "self-update is switched off: this build has no update key"));
    if (!is_https(settings.endpoint) && !is_http(settings.endpoint))
        return std::unexpected(
            UpdaterError(Kind::BadConfiguration, "the update endpoint is not an http(s) address"));
    http::Request request;
    request.url = settings.endpoint;
    request.deadline = document_deadline;
    request.redirects = http::Redirects::Follow;
    auto response = http::send(request);
    if (!response)
        return std::unexpected(UpdaterError(Kind::DocumentFetch, response.error().text()));
    if (response->status != 200)
        return std::unexpected(
            UpdaterError(Kind::DocumentStatus, http::status_description(response->status)));
    return read_document(response->body, settings);
}

Result<std::optional<Offer>> check() {
    auto settings = Settings::current();
    if (!settings)
        return std::unexpected(settings.error());
    return check(*settings);
}

Result<void> download_and_install(const Offer& offer, const Progress& progress,
                                  const Settings& settings) {
    // Everything that can be refused without the network is refused first.
    auto key = minisign::decode_configured_key(settings.public_key);
    if (!key)
        return std::unexpected(key.error());
    if (offer.platform != settings.platform)
        return std::unexpected(
            invalid("the offer is for " + offer.platform + ", not " + settings.platform));
    if (!is_token(offer.version))
        return std::unexpected(invalid("version: not a version"));
    if (auto problem = url_problem(offer.url, settings.endpoint))
        return std::unexpected(invalid("url: " + *problem));
    // The file name that is signed is the one the url names, whatever the caller says.
    const std::string file_name = file_name_of(offer.url);
    const std::string expected =
        minisign::trusted_comment(offer.version, offer.platform, file_name);

    // A launcher that cannot be replaced where it is says so now, not after the download.
    if (auto replaceable = check_replaceable(settings.target); !replaceable)
        return replaceable;

    StagedFile staged(staging_path(settings.target, "download"));
    if (auto downloaded = download(offer.url, staged.path(), progress); !downloaded)
        return downloaded;
    if (auto verified = minisign::verify_file(staged.path(), offer.signature, *key, expected);
        !verified)
        return verified;
    // From here the platform step owns the file: it moves it into place or removes it.
    auto artifact = staged.path();
    staged.release();
    return platform::install(artifact, settings.target);
}

Result<void> download_and_install(const Offer& offer, const Progress& progress) {
    auto settings = Settings::current();
    if (!settings)
        return std::unexpected(settings.error());
    return download_and_install(offer, progress, *settings);
}

} // namespace lumbrin::updater

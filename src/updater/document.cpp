// Checking for an update: fetching the update document and reading the offer for this platform.
#include <chrono>

#include "http/http.hpp"
#include "result/try.hpp"
#include "updater/minisign.hpp"
#include "updater/offer_checks.hpp"
#include "updater/rollback.hpp"
#include "updater/updater.hpp"
#include "version/version.hpp"
#include "json/json.hpp"

namespace lumbrin::updater {

namespace {

using Kind = UpdaterError::Kind;

// The update document is small; a host that keeps it longer than this is not answering.
constexpr std::chrono::seconds document_deadline{30};

} // namespace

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
    // A version that did not start here is not offered again; a newer one is.
    if (!settings.rollback_folder.empty()) {
        auto refused = rollback::refused_version(settings.rollback_folder);
        if (refused && !version::is_newer(offer.version, *refused))
            return std::nullopt;
    }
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
    return check(TRY(Settings::current()));
}

} // namespace lumbrin::updater

// Installing an offer: everything that can be refused without the network first, then the
// signed download, then the platform's replacement of the running launcher.
#include "updater/updater.hpp"

#include "result/try.hpp"
#include "updater/artifact.hpp"
#include "updater/location.hpp"
#include "updater/minisign.hpp"
#include "updater/offer_checks.hpp"
#include "updater/platform.hpp"
#include "updater/rollback.hpp"
#include "updater/staging.hpp"

namespace lumbrin::updater {

namespace {

// The record is written once the new launcher waits where the watcher will start it; kept
// launchers of earlier updates go only then, when this one has taken their place.
Result<void> install_kept(const std::filesystem::path& artifact, const Offer& offer,
                          const Settings& settings) {
    const auto& folder = settings.rollback_folder;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error)
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    if (error) {
        std::filesystem::remove(artifact, error);
        return std::unexpected(
            UpdaterError(UpdaterError::Kind::Install,
                         "cannot create " + folder.string() + ": " + error.message()));
    }
    auto record = TRY(platform::install_kept(artifact, settings.target, folder,
                                             settings.current_version, offer.version));
    TRY(rollback::write_record(folder, record));
    rollback::remove_other_kept(folder, record.kept);
    return {};
}

} // namespace

Result<void> download_and_install(const Offer& offer, const Progress& progress,
                                  const Settings& settings) {
    // Everything that can be refused without the network is refused first.
    const auto key = TRY(minisign::decode_configured_key(settings.public_key));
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
    if (auto downloaded = download_artifact(offer.url, staged.path(), progress); !downloaded)
        return downloaded;
    if (auto verified = minisign::verify_file(staged.path(), offer.signature, key, expected);
        !verified)
        return verified;
    // From here the platform step owns the file: it moves it into place or removes it.
    auto artifact = staged.path();
    staged.release();
    if (settings.rollback_folder.empty())
        return platform::install(artifact, settings.target);
    return install_kept(artifact, offer, settings);
}

Result<void> download_and_install(const Offer& offer, const Progress& progress) {
    return download_and_install(offer, progress, TRY(Settings::current()));
}

} // namespace lumbrin::updater

/*
 * Fetches the build manifest and finds a platform's file in it. fetch_manifest sends the GET and
 * read_manifest turns the reply into a Manifest, which file_for then searches without another
 * request. A manifest without a build for some platform still reads successfully; the gap becomes
 * NoBuild only when file_for is asked for that platform.
 */
#include "gate/manifest.hpp"

#include "gate/platform.hpp"
#include "gate/requests.hpp"
#include "result/try.hpp"

namespace lumbrin::gate {

namespace {

json::Result<std::optional<ManifestFile>> read_file(const json::Record& files,
                                                    std::string_view key) {
    // Two outcomes are kept apart: a read error is passed on, while an empty optional means no
    // build. Once the record exists, all three members are required.
    auto record = TRY(files.optional_record(key));
    if (!record) {
        return std::nullopt;
    }
    const json::Record& file = *record;
    auto path = TRY(file.string("path"));
    auto sha256 = TRY(file.string("sha256"));
    auto size = TRY(file.u64("size"));
    return ManifestFile{std::move(path), std::move(sha256), size};
}

} // namespace

Result<ManifestFile> Manifest::file_for(std::string_view key) const {
    const Platform platform = Platform::of_key(key);
    // Stays null for a key that of_key does not know, so an unknown key and a known platform
    // without a file both end as NoBuild.
    const std::optional<ManifestFile>* file = nullptr;
    if (platform == Platform::mac) {
        file = &files.mac;
    } else if (platform == Platform::win64) {
        file = &files.win64;
    }
    if (file == nullptr || !*file) {
        return std::unexpected(GateError::no_build(std::string(platform.display_name)));
    }
    return **file;
}

json::Result<Manifest> read_manifest(std::string_view text) {
    auto value = TRY(json::parse(text));
    auto record = TRY(json::Record::open(value));
    Manifest manifest;
    // Members are read in this order, so when several are bad the error is the first one's:
    // version before server.
    for (auto [key, target] :
         {std::pair{"version", &manifest.version}, std::pair{"server", &manifest.server},
          std::pair{"minLauncherVersion", &manifest.min_launcher_version},
          std::pair{"changelog", &manifest.changelog}}) {
        auto member = TRY(record.string(key));
        *target = std::move(member);
    }
    auto files = TRY(record.record("files"));
    auto win64 = TRY(read_file(files, Platform::win64.key));
    auto mac = TRY(read_file(files, Platform::mac.key));
    // Filled by position: win64 must come first, as in ManifestFiles, because swapping two values
    // of the same type would still compile.
    manifest.files = ManifestFiles{std::move(win64), std::move(mac)};
    return manifest;
}

Result<Manifest> fetch_manifest(std::string_view base_url) {
    http::Request request;
    request.method = http::Method::Get;
    request.url = request_url(base_url, "/manifest");
    auto reply = TRY(send_build_request(request));
    auto manifest = read_manifest(reply);
    if (!manifest) {
        return std::unexpected(GateError::manifest_schema(manifest.error().text()));
    }
    return std::move(*manifest);
}

} // namespace lumbrin::gate

#include "gate/manifest.hpp"

#include "gate/requests.hpp"

namespace lumbrin::gate {

namespace {

json::Result<std::optional<ManifestFile>> read_file(const json::Record& files,
                                                    std::string_view key) {
    auto record = files.optional_record(key);
    if (!record) {
        return std::unexpected(record.error());
    }
    if (!*record) {
        return std::nullopt;
    }
    const json::Record& file = **record;
    auto path = file.string("path");
    if (!path) {
        return std::unexpected(path.error());
    }
    auto sha256 = file.string("sha256");
    if (!sha256) {
        return std::unexpected(sha256.error());
    }
    auto size = file.u64("size");
    if (!size) {
        return std::unexpected(size.error());
    }
    return ManifestFile{std::move(*path), std::move(*sha256), *size};
}

} // namespace

Result<ManifestFile> Manifest::file_for(std::string_view platform) const {
    const std::optional<ManifestFile>* file = nullptr;
    std::string display(platform);
    if (platform == "mac") {
        file = &files.mac;
        display = "macOS";
    } else if (platform == "win64") {
        file = &files.win64;
        display = "Windows";
    }
    if (file == nullptr || !*file) {
        return std::unexpected(GateError::no_build(std::move(display)));
    }
    return **file;
}

json::Result<Manifest> read_manifest(std::string_view text) {
    auto value = json::parse(text);
    if (!value) {
        return std::unexpected(value.error());
    }
    auto record = json::Record::open(*value);
    if (!record) {
        return std::unexpected(record.error());
    }
    Manifest manifest;
    for (auto [key, target] :
         {std::pair{"version", &manifest.version}, std::pair{"server", &manifest.server},
          std::pair{"minLauncherVersion", &manifest.min_launcher_version},
          std::pair{"changelog", &manifest.changelog}}) {
        auto member = record->string(key);
        if (!member) {
            return std::unexpected(member.error());
        }
        *target = std::move(*member);
    }
    auto files = record->record("files");
    if (!files) {
        return std::unexpected(files.error());
    }
    auto win64 = read_file(*files, "win64");
    if (!win64) {
        return std::unexpected(win64.error());
    }
    auto mac = read_file(*files, "mac");
    if (!mac) {
        return std::unexpected(mac.error());
    }
    manifest.files = ManifestFiles{std::move(*win64), std::move(*mac)};
    return manifest;
}

Result<Manifest> fetch_manifest(std::string_view base_url) {
    http::Request request;
    request.method = http::Method::Get;
    request.url = request_url(base_url, "/manifest");
    auto reply = send_build_request(request);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    auto manifest = read_manifest(*reply);
    if (!manifest) {
        return std::unexpected(GateError::manifest_schema(manifest.error().text()));
    }
    return std::move(*manifest);
}

} // namespace lumbrin::gate

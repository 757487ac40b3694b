// The gate's build manifest: the latest build, its changelog, the game server and the file
// for each platform. Fetched fresh whenever a command needs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gate/base_url.hpp"
#include "gate/gate_error.hpp"
#include "json/json.hpp"

namespace lumbrin::gate {

struct ManifestFile {
    std::string path;
    std::string sha256;
    std::uint64_t size = 0;

    bool operator==(const ManifestFile&) const = default;
};

// A platform without a build is a missing or null member.
struct ManifestFiles {
    std::optional<ManifestFile> win64;
    std::optional<ManifestFile> mac;

    bool operator==(const ManifestFiles&) const = default;
};

struct Manifest {
    std::string version;
    std::string server;
    std::string min_launcher_version;
    std::string changelog;
    ManifestFiles files;

    // The file for a platform key ("mac", "win64"); NoBuild naming the platform (its display
    // name, or the key itself for a key the gate does not define) when it has none.
    Result<ManifestFile> file_for(std::string_view key) const;

    bool operator==(const Manifest&) const = default;
};

// Reads a manifest from the reply text; the error is the JSON reader's.
json::Result<Manifest> read_manifest(std::string_view text);

// GET <base>/manifest, 15 s in all, no credentials. Only 200 with a readable manifest
// succeeds: ManifestSchema for an unreadable one, HttpStatus for any other status, Network
// when the request fails.
Result<Manifest> fetch_manifest(std::string_view base_url);

} // namespace lumbrin::gate

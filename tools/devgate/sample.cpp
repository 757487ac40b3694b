// The sample build the local gate serves when it is given none: a real zip, made with libzip,
// holding a macOS-shaped bundle whose executable is a small sh script.
#include "devgate/devgate.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <zip.h>

namespace lumbrin::devgate {

namespace {

// Records how it was started, so that a test or the demo can see the launcher start the game.
// clang-format off
constexpr std::string_view game_script = R"sh(#!/bin/sh
# Sample Lumbrin build served by the local gate: records how it was started.
here=$(cd "$(dirname "$0")" && pwd)
log=${LUMBRIN_SAMPLE_GAME_LOG:-$here/../../../sample-game.log}
{
    printf 'started with %d argument(s):' "$#"
    for arg in "$@"; do printf ' [%s]' "$arg"; done
    printf '\n'
    env | grep '^LUMBRIN_' | LC_ALL=C sort
    printf -- '---\n'
} >>"$log"
echo "Lumbrin sample build started by ${LUMBRIN_PLAYER_NAME:-nobody}${LUMBRIN_PLAYER_TAG:+#$LUMBRIN_PLAYER_TAG} with server argument '${1-}'"
)sh";
// clang-format on

constexpr std::string_view info_plist = R"plist(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleExecutable</key>
    <string>Lumbrin</string>
    <key>CFBundleIdentifier</key>
    <string>com.tallowgames.lumbrin</string>
    <key>CFBundleName</key>
    <string>Lumbrin</string>
    <key>CFBundlePackageType</key>
    <string>APPL</string>
</dict>
</plist>
)plist";

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

std::string zip_failure(zip_t* archive, std::string_view what) {
    return std::string(what) + ": " + zip_strerror(archive);
}

bool set_mode(zip_t* archive, zip_int64_t index, unsigned mode) {
    return zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                            ZIP_OPSYS_UNIX,
                                            static_cast<zip_uint32_t>(mode) << 16) == 0;
}

bool add_dir(zip_t* archive, const char* name) {
    zip_int64_t index = zip_dir_add(archive, name, ZIP_FL_ENC_UTF_8);
    return index >= 0 && set_mode(archive, index, S_IFDIR | 0755);
}

bool add_file(zip_t* archive, const char* name, std::string_view content, unsigned mode,
              zip_int32_t method = ZIP_CM_DEFAULT) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (!source) {
        return false;
    }
    zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    return set_mode(archive, index, S_IFREG | mode) &&
           zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) == 0;
}

// Bytes that look like game data (no runs a disk or a line could shrink), the same every time.
std::string filler_bytes(std::uint64_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 0x2545F491u;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

} // namespace

std::expected<void, std::string> write_sample_build(const std::filesystem::path& zip,
                                                    std::uint64_t filler) {
    int error = 0;
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open(zip.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        zip_error_t failure;
        zip_error_init_with_code(&failure, error);
        std::string text = "cannot create " + zip.string() + ": " + zip_error_strerror(&failure);
        zip_error_fini(&failure);
        return std::unexpected(text);
    }
    zip_t* a = archive.get();
    bool ok = add_dir(a, "Lumbrin.app/") && add_dir(a, "Lumbrin.app/Contents/") &&
              add_dir(a, "Lumbrin.app/Contents/MacOS/") &&
              add_file(a, "Lumbrin.app/Contents/Info.plist", info_plist, 0644) &&
              add_file(a, "Lumbrin.app/Contents/MacOS/Lumbrin", game_script, 0755);
    // Stored as it is: held until the archive is written, and never worth compressing.
    const std::string filler_data = filler_bytes(filler);
    if (ok && filler > 0) {
        ok = add_dir(a, "Lumbrin.app/Contents/Resources/") &&
             add_file(a, "Lumbrin.app/Contents/Resources/filler.bin", filler_data, 0644,
                      ZIP_CM_STORE);
    }
    if (!ok) {
        return std::unexpected(zip_failure(a, "cannot fill " + zip.string()));
    }
    if (zip_close(a) != 0) {
        return std::unexpected(zip_failure(a, "cannot write " + zip.string()));
    }
    archive.release();
    return {};
}

} // namespace lumbrin::devgate

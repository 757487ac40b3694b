// The platforms the gate publishes builds for: each as the key of the gate's records (a member
// of the manifest's "files", the "platform" of a grant request) and the name a player reads
// when it has no build.
#pragma once

#include <string_view>

namespace lumbrin::gate {

struct Platform {
    std::string_view key;
    std::string_view display_name;

    // The launcher installs and starts the macOS build, whatever system it was compiled for.
    static const Platform mac;
    static const Platform win64;

    // The platform of a key; a key the gate does not define is its own display name.
    static constexpr Platform of_key(std::string_view key);

    bool operator==(const Platform&) const = default;
};

inline constexpr Platform Platform::mac{"mac", "macOS"};
inline constexpr Platform Platform::win64{"win64", "Windows"};

constexpr Platform Platform::of_key(std::string_view key) {
    for (const Platform& known : {mac, win64}) {
        if (known.key == key) {
            return known;
        }
    }
    return {key, key};
}

} // namespace lumbrin::gate

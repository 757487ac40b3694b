// The gate's build manifest, as any reply body to GET /manifest.
#include <cstdlib>

#include "gate/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::gate;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = read_manifest(text);
    if (!manifest)
        return 0;
    // A build is offered for a platform exactly when its file is present.
    if (manifest->file_for("mac").has_value() != manifest->files.mac.has_value() ||
        manifest->file_for("win64").has_value() != manifest->files.win64.has_value())
        std::abort();
    return 0;
}

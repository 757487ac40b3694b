// The index of an installed build, as any file in its place: only the launcher writes it, but
// anything may stand there when verify or repair reads it. Each input is read as it stands, and
// once more sealed as the writer seals an index (its last line replaced by the digest of all
// before it), so that changes inside the lines reach the reader instead of stopping at the seal.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "disk/sha256.hpp"
#include "install/build_index.hpp"
#include "install/store.hpp"

namespace {

using namespace lumbrin::install;

// The seal line as the writer begins it, learnt from the writer itself: the last line of an
// index without its digest and line feed.
const std::string& seal_start() {
    static const std::string start = [] {
        BuildIndex empty;
        empty.version = "1";
        const std::string text = render_index(empty);
        const auto last = text.rfind('\n', text.size() - 2) + 1;
        return text.substr(last, text.size() - last - 64 - 1);
    }();
    return start;
}

std::string resealed(std::string_view text) {
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    const auto cut = text.rfind('\n');
    const std::string body(cut == std::string_view::npos ? std::string_view()
                                                         : text.substr(0, cut + 1));
    auto hash = lumbrin::disk::Sha256::create();
    if (!hash)
        std::abort();
    hash->update({reinterpret_cast<const unsigned char*>(body.data()), body.size()});
    return body + seal_start() + hash->finish_hex() + "\n";
}

// Repair writes where the index says, so an entry's path is what the index promises: never
// empty, never absolute, never climbing out of the build.
bool inside_build(const std::string& path) {
    const std::filesystem::path relative(path);
    if (path.empty() || !relative.is_relative())
        return false;
    for (const auto& part : relative) {
        if (part == "..")
            return false;
    }
    return true;
}

void check(std::string_view text) {
    auto index = parse_index(text);
    if (!index)
        return;
    if (!validate_tag(index->version))
        std::abort();
    for (const auto& file : index->files) {
        if (!inside_build(file.path))
            std::abort();
    }
    // What was read is written back as an index that reads the same.
    const std::string written = render_index(*index);
    auto again = parse_index(written);
    if (!again || render_index(*again) != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text);
    check(resealed(text));
    return 0;
}

// The record of the kept archive ("archives/kept.json"), as any file in its place: only the
// launcher writes it, but anything may stand there when an update or a repair reads it.
#include <cstdlib>

#include "install/store.hpp"
#include "patch/kept_archive.hpp"
#include "json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto kept = patch::parse_kept_record(text);
    if (!kept)
        return 0;
    // The version names the archive's file beside the record: a tag, never a path.
    if (!install::validate_tag(kept->version) || kept->version.find('/') != std::string::npos ||
        !kept->path.empty())
        std::abort();
    // Only a JSON value the strict reader accepts can hold a record.
    if (!json::parse(text))
        std::abort();
    // What was read is written back as a record that reads the same.
    auto again = patch::parse_kept_record(patch::render_kept_record(*kept));
    if (!again || again->version != kept->version || again->sha256 != kept->sha256 ||
        again->size != kept->size)
        std::abort();
    return 0;
}

#include "lib/download_info.hpp"

#include "gate/platform.hpp"
#include "install/layout.hpp"
#include "lib/commands.hpp"
#include "result/try.hpp"

namespace lumbrin::lib {

std::optional<fetch::KeptDownload> paused_download(const std::filesystem::path& dir) {
    for (auto& kept : fetch::kept_downloads(install::Layout(dir).staging())) {
        if (kept.file_name == install::Layout::archive_name(kept.record.archive.version))
            return std::move(kept);
    }
    return std::nullopt;
}

CommandResult<nlohmann::ordered_json> get_download_info(CallEnvironment& env) {
    auto dir = TRY(env.data_folder());
    // The update the status report offers, with the size of the whole archive: what a patch
    // saves is known only once the update has looked at the kept archive.
    nlohmann::ordered_json update = nullptr;
    const auto& manifest = env.manifest();
    if (manifest && !launcher_outdated(*manifest) && env.build_state() != BuildState::Current) {
        if (auto mac = manifest->file_for(gate::Platform::mac.key))
            update = {{"version", manifest->version}, {"bytes", mac->size}};
    }
    nlohmann::ordered_json paused = nullptr;
    if (auto kept = paused_download(dir))
        paused = {{"version", kept->record.archive.version},
                  {"bytes", kept->bytes},
                  {"total", kept->record.archive.size}};
    return nlohmann::ordered_json{{"update", std::move(update)}, {"paused", std::move(paused)}};
}

} // namespace lumbrin::lib

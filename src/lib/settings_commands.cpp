// get_settings and set_settings: the settings file of the call's data folder, read and written.
#include "install/layout.hpp"
#include "lib/commands.hpp"
#include "lib/settings.hpp"
#include "result/try.hpp"

namespace lumbrin::lib {

namespace {

CommandResult<std::filesystem::path> settings_file(CallEnvironment& env) {
    const auto& folder = env.data_folder();
    if (!folder)
        return std::unexpected(CommandError(folder.error()));
    return install::Layout(*folder).settings();
}

} // namespace

CommandResult<nlohmann::ordered_json> get_settings(CallEnvironment& env) {
    // A missing or unreadable settings file still gets an answer, with downloadLimit null; the
    // command fails only when the data folder cannot be had.
    return read_settings(TRY(settings_file(env))).to_json();
}

CommandResult<nlohmann::ordered_json> set_settings(CallEnvironment& env,
                                                   std::optional<std::uint64_t> download_limit) {
    auto file = TRY(settings_file(env));
    Settings settings = read_settings(file);
    // An absent value replaces the old limit too: after 65536, a call without one writes null,
    // which lifts the limit.
    settings.download_limit = download_limit;
    if (auto written = write_settings(file, settings); !written)
        return std::unexpected(CommandError(written.error()));
    // Answers the values just written, without reading the file again.
    return settings.to_json();
}

} // namespace lumbrin::lib

#include "shell/download_badge.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "lib/command_table.hpp"
#include "lib/commands.hpp"

namespace lumbrin::shell {

namespace {

bool downloads_the_game(std::string_view call) {
    const lib::CommandDescriptor* command = lib::find_command(call);
    return command != nullptr && command->progress &&
           command->progress->event == lib::update_progress_event;
}

// The whole percent downloaded, or none when the payload has no known total.
std::optional<int> percent_of(std::string_view payload_json) {
    const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (!payload.is_object() || !payload.contains("downloaded") || !payload.contains("total"))
        return std::nullopt;
    const auto& downloaded = payload["downloaded"];
    const auto& total = payload["total"];
    if (!downloaded.is_number_unsigned() || !total.is_number_unsigned())
        return std::nullopt;
    const auto whole = total.get<std::uint64_t>();
    if (whole == 0)
        return std::nullopt;
    const auto part = std::min(downloaded.get<std::uint64_t>(), whole);
    return static_cast<int>(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
}

} // namespace

void DownloadBadge::call_started(std::string_view call) {
    if (downloads_the_game(call))
        ++m_running;
}

void DownloadBadge::call_ended(std::string_view call) {
    if (!downloads_the_game(call) || m_running == 0)
        return;
    if (--m_running == 0)
        show(std::nullopt);
}

void DownloadBadge::delivered(std::string_view event, std::string_view payload_json) {
    // Progress still waiting for the page when its call ended must not bring the badge back.
    if (m_running == 0 || event != lib::update_progress_event)
        return;
    if (auto percent = percent_of(payload_json))
        show(percent);
}

// The icon is redrawn only when the whole percent changes: a hundred times per download at most.
void DownloadBadge::show(std::optional<int> percent) {
    if (percent == m_shown)
        return;
    m_shown = percent;
    m_host->show_download_progress(percent);
}

} // namespace lumbrin::shell

/*
 * Checks for a launcher update and installs the one last offered, with m_offer as the link between
 * the two calls. A check stores its answer there under the mutex; an install copies it out, then
 * forwards the updater's callbacks to the event sink as it runs.
 */
#include "lib/self_update.hpp"
#include "result/try.hpp"
#include "sys/user_activity.hpp"

#include <nlohmann/json.hpp>

namespace lumbrin::lib {

namespace {

std::string offer_json(const updater::Offer& offer) {
    nlohmann::ordered_json result = {
        {"version", offer.version}, {"body", nullptr}, {"date", nullptr}};
    if (offer.notes)
        result["body"] = *offer.notes;
    if (offer.date)
        result["date"] = *offer.date;
    return result.dump();
}

} // namespace

CallResult SelfUpdate::check(SelfUpdater& updater) {
    auto offer = TRY(updater.check());
    // Reached only when the check succeeded: a failed one leaves the earlier offer standing, while
    // one that finds nothing clears it and answers null.
    std::lock_guard lock(m_mutex);
    m_offer = offer;
    return offer ? offer_json(*offer) : std::string("null");
}

CallResult SelfUpdate::download_and_install(SelfUpdater& updater, EventSink& events,
                                            http::RateLimit limit) {
    std::optional<updater::Offer> offer;
    {
        // The offer is copied so that the mutex is free during the download; a check meanwhile can
        // replace m_offer without touching this install.
        std::lock_guard lock(m_mutex);
        offer = m_offer;
    }
    if (!offer)
        return std::unexpected(
            std::string("no launcher update has been offered: check for one first"));

    const updater::Progress progress{
        .started =
            [&events](std::optional<std::uint64_t> length) {
                nlohmann::ordered_json payload = {{"event", "Started"},
                                                  {"data", {{"contentLength", nullptr}}}};
                if (length)
                    payload["data"]["contentLength"] = *length;
                events.emit(updater_progress_event, payload.dump());
            },
        .chunk =
            [&events](std::uint64_t length) { events.emit_chunk(updater_progress_event, length); },
        .finished =
            [&events] { events.emit(updater_progress_event, R"({"event":"Finished","data":{}})"); },
        .limit = std::move(limit),
    };
    const sys::UserActivity activity("updating the launcher");
    TRY(updater.download_and_install(*offer, progress));
    return std::string("null");
}

} // namespace lumbrin::lib

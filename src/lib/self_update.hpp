// The launcher's own update as the page drives it: a check whose offer is kept, then the
// download and installation of exactly that offer, reported as "updater-progress" events in
// the updater plug-in's form ({"event":"Started"|"Progress"|"Finished","data":{…}}).
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "http/pace.hpp"
#include "lib/router.hpp"
#include "updater/updater.hpp"

namespace lumbrin::lib {

inline constexpr std::string_view updater_progress_event = "updater-progress";

class SelfUpdate {
  public:
    // The offer as JSON {"version","body","date"} (body and date null when absent), or null.
    CallResult check(SelfUpdater& updater);
    // Installs the offer of the last successful check; refused when there is none. The
    // download receives no more than `limit` allows.
    CallResult download_and_install(SelfUpdater& updater, EventSink& events,
                                    http::RateLimit limit = {});

  private:
    std::mutex m_mutex;
    std::optional<updater::Offer> m_offer;
};

} // namespace lumbrin::lib

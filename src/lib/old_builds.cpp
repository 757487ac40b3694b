// `old_builds` and `remove_old_builds`: the builds kept under "versions" besides the installed
// one, and their removal when the player asks for it. Both wait for OpLock, so that no update
// (of this launcher or another) unpacks a build they would take for an old one, and no game
// starts, while they look.
#include "install/old_builds.hpp"
#include "lib/commands.hpp"
#include "result/try.hpp"

namespace lumbrin::lib {

namespace {

nlohmann::ordered_json entry(const install::OldBuild& build) {
    return {{"version", build.version}, {"bytes", build.bytes}};
}

nlohmann::ordered_json entry(const install::KeptBuild& build) {
    return {{"version", build.version}, {"bytes", build.bytes}, {"reason", build.reason}};
}

// The builds as the page lists them; their bytes are added to `total`.
template<typename Build>
nlohmann::ordered_json entries(const std::vector<Build>& builds, std::uint64_t& total) {
    auto listed = nlohmann::ordered_json::array();
    for (const auto& build : builds) {
        listed.push_back(entry(build));
        total += build.bytes;
    }
    return listed;
}

} // namespace

CommandResult<nlohmann::ordered_json> old_builds(CallEnvironment& env) {
    auto op_lock = TRY(env.wait_for_op_lock());
    const auto& dir = op_lock.managed_dir();
    std::uint64_t total = 0;
    auto builds = entries(TRY(install::find_old_builds(dir)), total);
    return nlohmann::ordered_json{{"builds", std::move(builds)}, {"bytes", total}};
}

CommandResult<nlohmann::ordered_json> remove_old_builds(CallEnvironment& env) {
    auto op_lock = TRY(env.wait_for_op_lock());
    const auto& dir = op_lock.managed_dir();
    auto removal = TRY(install::remove_old_builds(dir));
    std::uint64_t freed = 0;
    std::uint64_t still = 0;
    auto removed = entries(removal.removed, freed);
    auto kept = entries(removal.kept, still);
    return nlohmann::ordered_json{
        {"removed", std::move(removed)}, {"kept", std::move(kept)}, {"bytes", freed}};
}

CommandResult<nlohmann::ordered_json> old_builds(EventSink& events) {
    CallEnvironment env(events);
    return old_builds(env);
}

CommandResult<nlohmann::ordered_json> remove_old_builds(EventSink& events) {
    CallEnvironment env(events);
    return remove_old_builds(env);
}

} // namespace lumbrin::lib

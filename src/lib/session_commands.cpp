/*
 * Builds the status report from the data folder, the manifest and the player; a manifest that
 * failed to load becomes a null pointer, so the report is still made.
 */
#include "keychain/keychain.hpp"
#include "lib/commands.hpp"
#include "result/try.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::lib {

CommandResult<StatusReport> get_status(CallEnvironment& env) {
    auto dir = TRY(env.data_folder());
    const auto& manifest = env.manifest();
    if (!manifest)
        sys::diagnostic("manifest fetch failed (reporting offline): ", manifest.error().text());
    auto resolved = resolve_player(dir, env.gate_url());
    return build_report(dir, manifest ? &*manifest : nullptr, resolved.signed_in,
                        std::move(resolved.player));
}

CommandResult<StatusReport> sign_out(CallEnvironment& env) {
    // Cleared before the folder is looked up, so a folder failure still leaves the player signed
    // out.
    TRY(keychain::clear_session());
    auto dir = TRY(env.data_folder());
    // Signing out only forgets the session here; an unreachable gate just means no manifest.
    const auto& manifest = env.manifest();
    return build_report(dir, manifest ? &*manifest : nullptr, false, std::nullopt);
}

} // namespace lumbrin::lib

#include "gate/manifest.hpp"
#include "keychain/keychain.hpp"
#include "lib/commands.hpp"
#include "lib/managed_dir.hpp"
#include "result/try.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::lib {

CommandResult<StatusReport> get_status() {
    auto dir = TRY(managed_dir());
    auto base_url = gate::gate_base_url();
    auto manifest = gate::fetch_manifest(base_url);
    if (!manifest)
        sys::diagnostic("manifest fetch failed (reporting offline): ", manifest.error().text());
    auto resolved = resolve_player(dir, base_url);
    return build_report(dir, manifest ? &*manifest : nullptr, resolved.signed_in,
                        std::move(resolved.player));
}

CommandResult<StatusReport> sign_out() {
    TRY(keychain::clear_session());
    auto dir = TRY(managed_dir());
    // Signing out only forgets the session here; an unreachable gate just means no manifest.
    auto manifest = gate::fetch_manifest(gate::gate_base_url());
    return build_report(dir, manifest ? &*manifest : nullptr, false, std::nullopt);
}

} // namespace lumbrin::lib

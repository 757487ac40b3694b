#include <chrono>
#include <future>

#include "identity/invite_key.hpp"
#include "identity/sign_in.hpp"
#include "keychain/keychain.hpp"
#include "lib/commands.hpp"
#include "lib/locks.hpp"
#include "lib/session.hpp"
#include "loopback/loopback.hpp"
#include "result/try.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::lib {

namespace {

constexpr std::chrono::seconds callback_timeout{300};

using WaitResult = std::expected<loopback::CallbackDelivery, loopback::LoopbackError>;

// The wait blocks for up to 300 s; it gets a thread of its own, so that a failure of that
// thread is told apart from the listener's own answer.
std::expected<WaitResult, std::string> wait_on_worker(loopback::CallbackListener listener,
                                                      std::string nonce, std::string origin) {
    try {
        auto task = std::async(std::launch::async, [&] {
            return std::move(listener).wait(nonce, origin, callback_timeout);
        });
        return task.get();
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

struct SignedIn {
    std::string session;
    records::GatePlayer player;
};

} // namespace

CommandResult<StatusReport> sign_in(CallEnvironment& env, Opener& opener) {
    auto sign_in_lock = SignInLock::try_take();
    if (!sign_in_lock)
        return std::unexpected(
            CommandError::busy("a sign-in is already running — finish it in your browser"));

    auto dir = TRY(env.data_folder());
    const auto& base_url = env.gate_url();

    // Bound before the browser opens, so that a browser that comes back at once finds the
    // port listening; its connection waits in the queue until the wait accepts it.
    auto listener = TRY(loopback::CallbackListener::bind());
    auto nonce = identity::make_nonce();
    if (!nonce)
        return std::unexpected("no system randomness available: " + nonce.error());
    auto port = listener.port();
    if (auto opened = opener.open_url(identity::sign_in_url(base_url, port, *nonce)); !opened)
        return std::unexpected("could not open your browser: " + opened.error());
    sys::diagnostic("waiting for the Discord sign-in callback on 127.0.0.1:" +
                    std::to_string(static_cast<unsigned>(port)));

    auto waited = wait_on_worker(std::move(listener), *nonce, base_url);
    if (!waited)
        return std::unexpected("sign-in listener stopped unexpectedly: " + waited.error());
    if (!*waited)
        return std::unexpected(waited->error().text());

    SignedIn signed_in;
    auto& delivery = **waited;
    if (auto* payload = std::get_if<loopback::CallbackPayload>(&delivery)) {
        // Its nonce was checked by the listener.
        signed_in = {std::move(payload->session), std::move(payload->player)};
    } else {
        const auto& handoff = std::get<loopback::Handoff>(delivery);
        auto exchanged = identity::exchange_handoff(base_url, handoff.code, *nonce);
        if (!exchanged)
            return identity_failure(exchanged.error());
        signed_in = {std::move(exchanged->session), std::move(exchanged->player)};
    }

    TRY(keychain::store_session(signed_in.session));
    auto player = identity::migrate_legacy_invite_key(dir, base_url, signed_in.session,
                                                      std::move(signed_in.player));
    const auto& manifest = env.manifest();
    return build_report(dir, manifest ? &*manifest : nullptr, true, std::move(player));
}

} // namespace lumbrin::lib

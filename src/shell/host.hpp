// What each platform's window provides to the portable part of the shell. Everything here is
// called on the main thread, except `dispatch`, which is the one way onto it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/notice.hpp"

namespace lumbrin::shell {

enum class DialogKind { Info, Error };

struct MessageDialog {
    std::string title;
    std::string message;
    DialogKind kind = DialogKind::Info;
    // The accepting button's label; the only button when there is no cancel label.
    std::string ok_label = "OK";
    std::optional<std::string> cancel_label;
};

// The page's pending call: answered once, on the main thread.
class Reply {
  public:
    virtual ~Reply() = default;
    // `json` is the result's JSON text.
    virtual void resolve(const std::string& json) = 0;
    // The page's promise is rejected with an Error whose message is `text`.
    virtual void reject(const std::string& text) = 0;
};

class Host {
  public:
    virtual ~Host() = default;

    // Runs `task` on the main thread. Safe from any thread; tasks dispatched after the window
    // has closed are dropped.
    virtual void dispatch(std::function<void()> task) = 0;

    // Calls the page's window.__lumbrinEvent(name, payload) with the payload parsed from
    // `payload_json`; `done` runs on the main thread once the page has run it (or failed to).
    virtual void deliver_event(const std::string& name, const std::string& payload_json,
                               std::function<void()> done) = 0;

    // Shows a native message dialog over the window; `done` receives the label of the button
    // pressed. Closing the dialog without a button counts as the cancel button (or the only
    // button when there is no cancel button).
    virtual void show_message(const MessageDialog& dialog,
                              std::function<void(std::string label)> done) = 0;

    // Whether the window is the active one, the player's keyboard in it.
    virtual bool in_front() const = 0;

    // Hands `notice` to the system's notification service; a service that is missing or that
    // the player has refused makes it nothing, said once on standard error at most.
    virtual void post_notice(const Notice& notice) = 0;

    // Shows the game's download, `percent` done, on the application's icon where the system
    // has one for that (the Dock); none takes it away.
    virtual void show_download_progress(std::optional<int> percent) = 0;
};

} // namespace lumbrin::shell

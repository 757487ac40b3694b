// Work the player started and is waiting for (an update of the game or of the launcher), told
// to the system for as long as it runs, so that the system does not slow or stop it: on macOS
// App Nap throttles the process of a hidden window and idle sleep stops a download midway.
// Linux throttles no process that way, and there the type does nothing.
#pragma once

namespace lumbrin::sys {

class [[nodiscard]] UserActivity {
  public:
    // `reason` names the work in the system's diagnostics of what keeps the Mac awake.
    explicit UserActivity(const char* reason);
    ~UserActivity();

    UserActivity(const UserActivity&) = delete;
    UserActivity& operator=(const UserActivity&) = delete;

  private:
    // The system's token for the activity (macOS: the object NSProcessInfo returned, retained
    // here until the activity ends); unused on Linux.
    [[maybe_unused]] void* m_token = nullptr;
};

} // namespace lumbrin::sys

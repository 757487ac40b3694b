// What a call borrows while it runs, made by the router for each call and handed to the
// command's handler in the table.
#pragma once

#include "lib/cancellable_calls.hpp"
#include "lib/command_table.hpp"
#include "lib/router.hpp"
#include "lib/self_update.hpp"
#include "sys/stop.hpp"

namespace lumbrin::lib {

struct CallContext {
    EventSink& events;
    Opener& opener;
    SelfUpdater* self_updater;
    SelfUpdate& self_update;
    CancellableCalls& cancellable;
    // Stopped by `cancel_update` when the command is cancellable; never stopped otherwise.
    sys::StopToken stop;
};

} // namespace lumbrin::lib

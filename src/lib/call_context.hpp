// What a call borrows while it runs, made by the router for each call and handed to the
// command's handler in the table.
#pragma once

#include "lib/call_arguments.hpp"
#include "lib/call_environment.hpp"
#include "lib/cancellable_calls.hpp"
#include "lib/command_table.hpp"
#include "lib/router.hpp"
#include "lib/self_update.hpp"

namespace lumbrin::lib {

struct CallContext {
    // The call's events, its stop and what its command shares with the others.
    CallEnvironment& env;
    // The argument object, read against the command's descriptor.
    const CallArguments& args;
    Opener& opener;
    SelfUpdater* self_updater;
    SelfUpdate& self_update;
    CancellableCalls& cancellable;
};

} // namespace lumbrin::lib

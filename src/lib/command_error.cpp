/*
 * Turns an installer error into a command error: Cancelled stays Cancelled, other kinds become
 * Failed, text kept.
 */
#include "lib/command_error.hpp"

namespace lumbrin::lib {

CommandError::CommandError(const disk::InstallError& error)
    : m_kind(error.kind() == disk::InstallError::Kind::Cancelled ? Kind::Cancelled : Kind::Failed),
      m_text(error.text()) {}

CommandError CommandError::cancelled() {
    return disk::InstallError::cancelled();
}

} // namespace lumbrin::lib

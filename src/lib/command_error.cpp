#include "lib/command_error.hpp"

namespace lumbrin::lib {

CommandError::CommandError(const install::InstallError& error)
    : m_kind(error.kind() == install::InstallError::Kind::Cancelled ? Kind::Cancelled
                                                                    : Kind::Failed),
      m_text(error.text()) {}

CommandError CommandError::cancelled() {
    return install::InstallError::cancelled();
}

} // namespace lumbrin::lib

#include "keychain/keychain_error.hpp"

namespace lumbrin::keychain {

std::string KeychainError::text() const {
    switch (m_kind) {
    case Kind::Unavailable:
    case Kind::Locked:
        return "the OS credential store is unavailable: " + m_description;
    case Kind::ReadFailed:
        return "could not read the saved sign-in: " + m_description;
    case Kind::EmptySession:
        return "the gate returned an empty session";
    case Kind::SaveFailed:
        return "could not save the sign-in: " + m_description;
    case Kind::ClearFailed:
        return "could not clear the saved sign-in: " + m_description;
    }
    return {};
}

} // namespace lumbrin::keychain

/*
 * Points the store at the shipped build's own credential item.
 */
#include "keychain/store.hpp"

namespace lumbrin::keychain::store {

const std::string_view service = shipped_service;

} // namespace lumbrin::keychain::store

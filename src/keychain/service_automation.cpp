/*
 * Points the store at an item kept apart for tests.
 */
#include "keychain/store.hpp"

namespace lumbrin::keychain::store {

const std::string_view service = test_service;

} // namespace lumbrin::keychain::store

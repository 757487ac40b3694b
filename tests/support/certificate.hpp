// The one TLS certificate of the tests: for 127.0.0.1, self-signed, so no trust store knows it.
// It is made once when the build is configured.
#pragma once

#include "devgate/devgate.hpp"

namespace lumbrin::test {

devgate::TlsFiles test_certificate();

} // namespace lumbrin::test

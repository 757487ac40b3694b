#include "support/certificate.hpp"

namespace lumbrin::test {

devgate::TlsFiles test_certificate() {
    return {LUMBRIN_TEST_CERTIFICATE, LUMBRIN_TEST_PRIVATE_KEY};
}

} // namespace lumbrin::test

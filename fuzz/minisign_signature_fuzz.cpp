// The text of a .minisig file, as the update document carries it.
#include <cstdlib>

#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumbrin::updater;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto signature = minisign::parse_signature(text);
    if (!signature) {
        if (signature.error().kind() != UpdaterError::Kind::SignatureMalformed)
            std::abort();
        return 0;
    }
    // The trusted comment is one line of the input.
    if (signature->trusted_comment.find('\n') != std::string::npos ||
        text.find(signature->trusted_comment) == std::string_view::npos)
        std::abort();
    return 0;
}

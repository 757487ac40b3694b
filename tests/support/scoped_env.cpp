#include "support/scoped_env.hpp"

#include <cstdlib>
#include <utility>

namespace lumbrin::test {
namespace {

void set_or_unset(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
    if (const char* old = std::getenv(m_name.c_str()))
        m_old = old;
    set_or_unset(m_name, value);
}

ScopedEnv::~ScopedEnv() {
    set_or_unset(m_name, m_old);
}

void ScopedEnv::set(std::optional<std::string> value) {
    set_or_unset(m_name, value);
}

} // namespace lumbrin::test

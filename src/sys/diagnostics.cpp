#include "sys/diagnostics.hpp"

#include <cassert>
#include <mutex>
#include <string>
#include <unistd.h>

#include "sys/file.hpp"
#include "sys/log_file.hpp"
#include "text/quote.hpp"

namespace lumbrin::sys {

struct DiagnosticsSink::Destinations {
    std::optional<LogFile> log;
};

namespace {

// The sink in place. Every module writes diagnostics through the free functions, so this is
// the one piece of the process's state that is found rather than handed down.
std::mutex installed_mutex;
std::shared_ptr<DiagnosticsSink::Destinations> installed;

std::shared_ptr<DiagnosticsSink::Destinations> current_destinations() {
    std::lock_guard lock(installed_mutex);
    return installed;
}

void to_log(std::string_view escaped) {
    if (auto destinations = current_destinations(); destinations && destinations->log)
        destinations->log->write(escaped);
}

} // namespace

DiagnosticsSink::DiagnosticsSink(std::optional<std::filesystem::path> log_folder)
    : m_destinations(std::make_shared<Destinations>()) {
    if (log_folder)
        m_destinations->log.emplace(std::move(*log_folder), "launcher.log");
    std::lock_guard lock(installed_mutex);
    assert(installed == nullptr && "one diagnostics sink at a time");
    installed = m_destinations;
}

DiagnosticsSink::~DiagnosticsSink() {
    std::lock_guard lock(installed_mutex);
    if (installed == m_destinations)
        installed.reset();
}

void diagnostic(std::string_view line) {
    // Error texts quote the gate and the disk: shown on the terminal, never obeyed by it.
    std::string whole = text::escape_controls(line);
    whole.push_back('\n');
    [[maybe_unused]] auto ignored = write_all(STDERR_FILENO, whole);
    whole.pop_back();
    to_log(whole);
}

void diagnostic(std::string_view prefix, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + text.size());
    line.append(prefix);
    line.append(text);
    diagnostic(line);
}

void log_line(std::string_view line) {
    to_log(text::escape_controls(line));
}

} // namespace lumbrin::sys

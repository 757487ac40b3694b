#include "sys/opener.hpp"

#include <chrono>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "sys/opener_tool.hpp"
#include "sys/process.hpp"
#include "text/ascii.hpp"

namespace lumbrin::sys {

namespace {

std::string exit_description(std::string_view program, int status) {
    if (WIFSIGNALED(status))
        return std::string(program) + " was killed by signal " + std::to_string(WTERMSIG(status));
    return std::string(program) + " exited with status " + std::to_string(WEXITSTATUS(status));
}

// How long the opener may take before it counts as having handed the address to a browser.
// Some openers run the browser itself in the foreground ($BROWSER, x-www-browser) and only
// return when it closes; waiting for that would hold the sign-in until the browser quits.
constexpr auto opener_grace = std::chrono::seconds(5);

} // namespace

bool is_web_address(std::string_view url) {
    return text::starts_with_ignoring_ascii_case(url, "http://") ||
           text::starts_with_ignoring_ascii_case(url, "https://");
}

namespace {

// Hands `argument` to the platform's opening tool and waits for it (see open_in_browser).
std::expected<void, std::string> run_opener(const std::string& argument) {
    const OpenerTool tool = opener_tool();
    const std::string name = tool.program;
    // The argument is one of its own: no shell ever sees it. Our standard output may be a
    // command's result (`invoke` prints JSON there); whatever the opener or the program it
    // starts has to say goes to standard error instead, and nothing of ours is offered as its
    // input.
    auto pid = spawn(Command{
        .argv = {name, argument},
        .lookup = tool.lookup,
        .input = Stream::null(),
        .output = Stream::descriptor(STDERR_FILENO),
    });
    if (!pid)
        return std::unexpected("could not start " + name + ": " + pid.error().message());

    const auto give_up = std::chrono::steady_clock::now() + opener_grace;
    for (;;) {
        auto status = try_wait(*pid);
        if (!status)
            return std::unexpected("could not wait for " + name + ": " + status.error().message());
        if (*status) {
            if (exited_successfully(**status))
                return {};
            return std::unexpected(exit_description(name, **status));
        }
        if (std::chrono::steady_clock::now() >= give_up)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running: the browser has the address. Should no thread be free to reap the opener,
    // it stays a zombie until the launcher exits, which harms nothing.
    (void)reap_in_background(*pid);
    return {};
}

} // namespace

std::expected<void, std::string> open_in_browser(const std::string& url) {
    if (!is_web_address(url))
        return std::unexpected("refusing to open an address that is not http:// or https://");
    return run_opener(url);
}

std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // Absolute, so that the tool can never read it as an option or an address.
    if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec))
        return std::unexpected("refusing to open " + folder.string() + ": not a folder");
    return run_opener(folder.string());
}

} // namespace lumbrin::sys

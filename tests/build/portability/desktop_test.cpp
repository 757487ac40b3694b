// A test that leans on the Linux desktop: each use is reported when the file is named, as the
// macOS build names every test source it compiles. Mentions in comments are not: XDG_DATA_HOME,
// xdg-open, $BROWSER.
#include <cstdlib>
#include <string>

namespace {

const std::string MY_BROWSER_NAME = "the name of a test's own constant";
const char* XDGish = "not a freedesktop variable";

void isolate() {
    ::setenv("XDG_DATA_HOME", "/tmp/data", 1); // flagged: XDG_
    ::setenv("BROWSER", "/bin/true", 1);       // flagged: BROWSER
}

int open_page() {
    return std::system("xdg-open https://example.com"); // flagged: xdg-open
}

} // namespace

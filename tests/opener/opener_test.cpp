#include <chrono>
#include <filesystem>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "sys/opener.hpp"

namespace lumbrin::sys {
namespace {

using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

// xdg-open with no desktop to ask falls back to $BROWSER; the script stands in for a browser
// and writes down how many arguments it got and each of them on a line.
class Opener : public ::testing::Test {
  protected:
    void install_browser(const std::string& body) {
        const auto script = m_dir.path() / "browser";
        write_file(script, "#!/bin/sh\nlog='" + log().string() +
                               "'\nprintf '%s\\n' \"$#\" \"$@\" >> \"$log\"\n" + body);
        ::chmod(script.c_str(), 0755);
        m_browser.emplace("BROWSER", script.string());
    }
    std::filesystem::path log() const { return m_dir.path() / "args"; }
    const TempDir& dir() const { return m_dir; }

  private:
    TempDir m_dir;
    // A desktop session in the test's environment would make xdg-open ignore $BROWSER.
    ScopedEnv m_desktop{"XDG_CURRENT_DESKTOP", std::nullopt};
    ScopedEnv m_session{"DESKTOP_SESSION", std::nullopt};
    ScopedEnv m_kde{"KDE_FULL_SESSION", std::nullopt};
    ScopedEnv m_gnome{"GNOME_DESKTOP_SESSION_ID", std::nullopt};
    ScopedEnv m_display{"DISPLAY", std::nullopt};
    ScopedEnv m_wayland{"WAYLAND_DISPLAY", std::nullopt};
    std::optional<ScopedEnv> m_browser;
};

TEST_F(Opener, HandsTheAddressOverAsOneUntouchedArgument) {
    install_browser("exit 0\n");
    const std::string urls[] = {
        "http://127.0.0.1:8080/auth/discord/start?port=53219&nonce=00ff",
        // Shell syntax must reach the browser as plain text, never run.
        "https://gate.example/a b?x=$(touch " + (dir().path() / "pwned").string() +
            ");y=`id`&z='\"|;",
        "HTTPS://GATE.EXAMPLE/",
    };
    std::string expected;
    for (const auto& url : urls) {
        auto opened = open_in_browser(url);
        EXPECT_TRUE(opened.has_value()) << url << ": " << opened.error();
        expected += "1\n" + url + "\n";
    }
    EXPECT_EQ(read_file(log()), expected);
    EXPECT_FALSE(std::filesystem::exists(dir().path() / "pwned"));
}

// Standard output may carry a command's JSON result; the browser's chatter goes to standard
// error, and the browser gets no input from the launcher.
TEST_F(Opener, BrowserOutputGoesToStandardError) {
    install_browser("echo chatter-out; echo chatter-err >&2; cat; exit 0\n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto opened = open_in_browser("https://gate.example/");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("chatter-out"), std::string::npos) << err;
    EXPECT_NE(err.find("chatter-err"), std::string::npos) << err;
}

TEST_F(Opener, RefusesAnythingButWebAddressesBeforeStartingAProcess) {
    install_browser("exit 0\n");
    const std::string refused[] = {"",
                                   "file:///etc/passwd",
                                   "javascript:alert(1)",
                                   "ftp://gate.example/",
                                   "--help",
                                   " https://gate.example/",
                                   "http:/gate.example",
                                   "httpx://gate.example",
                                   "/usr/bin/xterm"};
    for (const auto& url : refused) {
        auto opened = open_in_browser(url);
        ASSERT_FALSE(opened.has_value()) << url;
        EXPECT_EQ(opened.error(), "refusing to open an address that is not http:// or https://");
    }
    EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(Opener, ABrowserThatFailsMakesXdgOpenFail) {
    install_browser("exit 1\n");
    auto opened = open_in_browser("https://gate.example/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "xdg-open exited with status 3");
    // xdg-open asks $BROWSER more than once before giving up.
    EXPECT_TRUE(read_file(log()).starts_with("1\nhttps://gate.example/\n"));
}

TEST_F(Opener, MissingXdgOpenIsReported) {
    ScopedEnv path("PATH", dir().path().string());
    auto opened = open_in_browser("https://gate.example/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "could not start xdg-open: No such file or directory");
}

// A browser started in the foreground keeps xdg-open running for as long as it is open; the
// address has arrived all the same, so the opener stops waiting after its grace period.
TEST_F(Opener, ABrowserStillRunningCountsAsOpened) {
    const auto release = dir().path() / "release";
    install_browser("i=0\nwhile [ ! -e '" + release.string() +
                    "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\nexit 0\n");
    auto opened = open_in_browser("https://gate.example/");
    EXPECT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(read_file(log()), "1\nhttps://gate.example/\n");
    write_file(release, "");
}

// A folder reaches the file manager (here xdg-open's fallback, $BROWSER) as one argument; a
// path that is not an absolute folder never starts anything.
TEST_F(Opener, AFolderIsHandedOverWholeAndNothingElseIs) {
    install_browser("exit 0\n");
    const auto folder = dir().path() / "logs $(touch pwned) -x";
    std::filesystem::create_directory(folder);
    auto opened = open_folder(folder);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(read_file(log()), "1\n" + folder.string() + "\n");

    std::filesystem::remove(log());
    write_file(dir().path() / "a-file", "");
    for (const std::filesystem::path& path :
         {std::filesystem::path("logs"), std::filesystem::path("-logs"), dir().path() / "a-file",
          dir().path() / "missing"}) {
        auto refused = open_folder(path);
        ASSERT_FALSE(refused.has_value()) << path;
        EXPECT_EQ(refused.error(), "refusing to open " + path.string() + ": not a folder");
    }
    EXPECT_FALSE(std::filesystem::exists(log()));
}

} // namespace
} // namespace lumbrin::sys

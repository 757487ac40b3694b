// Real tools and a real HTTP server for the updater's tests.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/gate.hpp"
#include "support/run.hpp"
#include "support/temp_dir.hpp"

namespace httplib {
class Server;
}

namespace lumbrin::updater::testing {

using lumbrin::test::closed_port;
using lumbrin::test::read_file;
using lumbrin::test::TempDir;
using lumbrin::test::write_file;

// Programs run to their end with standard output and standard error together.
using test::run;
using test::RunResult;

// Sets or clears the flag that makes `folder` unchangeable even for root; false where the file
// system has no such flag. One per platform: unwritable_linux_test.cpp, unwritable_macos_test.cpp.
bool set_immutable(const std::filesystem::path& folder, bool on);

// Makes `folder` one this process cannot change for as long as the guard lives: permissions
// for an ordinary user, the immutable flag for root (whom permissions do not stop, as a
// read-only disk image or a translocated bundle does stop it). `applied()` is false where the
// file system has no such flag.
class Unwritable {
  public:
    explicit Unwritable(std::filesystem::path folder);
    ~Unwritable();
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    bool applied() const { return m_applied; }

  private:
    std::filesystem::path m_folder;
    bool m_applied = false;
};

// The names in a directory, sorted.
std::vector<std::string> list_names(const std::filesystem::path& directory);

// The release tool (tools/release/publish), run with python3.
inline const std::string publish_tool = LUMBRIN_SOURCE_DIR "/tools/release/publish";

// A minisign key pair made with the real tool, unencrypted.
struct KeyPair {
    std::filesystem::path public_key;
    std::filesystem::path secret_key;
    // The public key as the build setting holds it: the .pub file, base64-encoded.
    std::string configured() const;
};
KeyPair make_key_pair(const std::filesystem::path& directory, const std::string& name);

// Signs `file` with the real minisign into `file`.minisig and answers the signature's text.
std::string sign(const KeyPair& key, const std::filesystem::path& file,
                 const std::string& trusted_comment, bool legacy = false);

// A small launcher stand-in: a shell script that prints its version.
void write_launcher(const std::filesystem::path& path, const std::string& version);
// Runs a launcher stand-in and answers what it printed, or "" when it did not run.
std::string run_launcher(const std::filesystem::path& path);

// A macOS-shaped bundle whose executable is a script printing its version, with a framework
// whose Versions/Current is a link.
void make_bundle(const std::filesystem::path& bundle, const std::string& version);
// That bundle, named "Lumbrin Launcher.app", packed by the real tar as a release packs it: the
// archive's path in `dir`.
std::filesystem::path make_bundle_archive(const TempDir& dir, const std::string& version);

// An HTTP server on 127.0.0.1 with a port the system chose, serving fixed bodies by path.
// The port is bound at construction; routes are added before `start`. Stopped and joined when
// it goes out of scope.
class Server {
  public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    void serve(const std::string& path, std::string body, int status = 200);
    // Announces `announced` bytes but sends only `body`, then drops the connection.
    void serve_cut_off(const std::string& path, std::string body, std::size_t announced);
    void start();
    std::string url(const std::string& path) const;
    // How many requests the path has received.
    int hits(const std::string& path) const;

  private:
    struct State;
    std::unique_ptr<httplib::Server> m_server;
    std::shared_ptr<State> m_state;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace lumbrin::updater::testing

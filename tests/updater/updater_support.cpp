#include "updater/updater_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <httplib.h>

namespace lumbrin::updater::testing {

namespace fs = std::filesystem;

Unwritable::Unwritable(fs::path folder) : m_folder(std::move(folder)) {
    if (::geteuid() != 0) {
        fs::permissions(m_folder, fs::perms::owner_read | fs::perms::owner_exec);
        m_applied = true;
        return;
    }
    m_applied = set_immutable(m_folder, true);
}

Unwritable::~Unwritable() {
    if (!m_applied)
        return;
    if (::geteuid() != 0)
        fs::permissions(m_folder, fs::perms::owner_all);
    else
        set_immutable(m_folder, false);
}

std::vector<std::string> list_names(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string KeyPair::configured() const {
    // From standard input, line breaks dropped: GNU's base64 wraps its lines unless given -w0,
    // which the Mac's does not take.
    auto encoded = run({"base64"}, {.input = read_file(public_key)});
    if (encoded.status != 0)
        throw std::runtime_error("base64 failed: " + encoded.output);
    std::erase(encoded.output, '\n');
    return encoded.output;
}

KeyPair make_key_pair(const fs::path& directory, const std::string& name) {
    KeyPair pair{directory / (name + ".pub"), directory / (name + ".key")};
    auto made = run(
        {"minisign", "-G", "-W", "-p", pair.public_key.string(), "-s", pair.secret_key.string()});
    if (made.status != 0)
        throw std::runtime_error("minisign -G failed: " + made.output);
    return pair;
}

std::string sign(const KeyPair& key, const fs::path& file, const std::string& trusted_comment,
                 bool legacy) {
    fs::path signature = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S",           "-s", key.secret_key.string(),
                                  "-m",       file.string(),  "-x", signature.string(),
                                  "-t",       trusted_comment};
    if (legacy)
        argv.push_back("-l");
    auto signed_ = run(argv);
    if (signed_.status != 0)
        throw std::runtime_error("minisign -S failed: " + signed_.output);
    return read_file(signature);
}

void write_launcher(const fs::path& path, const std::string& version) {
    write_file(path, "#!/bin/sh\necho lumbrin-launcher " + version + "\n");
    fs::permissions(path, fs::perms(0755));
}

std::string run_launcher(const fs::path& path) {
    auto ran = run({path.string()});
    return ran.status == 0 ? ran.output : std::string();
}

void make_bundle(const fs::path& bundle, const std::string& version) {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Frameworks/Kit.framework/Versions/A");
    write_file(bundle / "Contents/Info.plist", "<plist>" + version + "</plist>\n");
    write_launcher(bundle / "Contents/MacOS/lumbrin-launcher", version);
    write_file(bundle / "Contents/Frameworks/Kit.framework/Versions/A/Kit", "kit\n");
    fs::create_directory_symlink("A",
                                 bundle / "Contents/Frameworks/Kit.framework/Versions/Current");
}

fs::path make_bundle_archive(const TempDir& dir, const std::string& version) {
    auto source = dir / ("source-" + version);
    make_bundle(source / "Lumbrin Launcher.app", version);
    auto archive = dir / ("Lumbrin-Launcher-" + version + ".app.tar.gz");
    // COPYFILE_DISABLE: the Mac's tar would add AppleDouble files for extended attributes, as
    // the release script keeps it from doing.
    auto made =
        run({"tar", "-C", source.string(), "-czf", archive.string(), "Lumbrin Launcher.app"},
            {.environment = {{"COPYFILE_DISABLE", "1"}}});
    EXPECT_EQ(made.status, 0) << made.output;
    fs::remove_all(source);
    return archive;
}

struct Server::State {
    mutable std::mutex mutex;
    std::map<std::string, int> hits;
};

Server::Server()
    : m_server(std::make_unique<httplib::Server>()), m_state(std::make_shared<State>()) {
    m_server->set_logger(
        [state = m_state](const httplib::Request& request, const httplib::Response&) {
            std::lock_guard lock(state->mutex);
            ++state->hits[request.path];
        });
    // One request per connection: a kept-alive idle connection would hold up stopping.
    m_server->set_keep_alive_max_count(1);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0)
        throw std::runtime_error("cannot bind a test server");
}

void Server::start() {
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Stopping a server that has not entered its loop yet would leave the loop running.
    while (!m_server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() {
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

void Server::serve(const std::string& path, std::string body, int status) {
    m_server->Get(path, [body = std::move(body), status](const httplib::Request&,
                                                         httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/octet-stream");
    });
}

void Server::serve_cut_off(const std::string& path, std::string body, std::size_t announced) {
    m_server->Get(path, [body = std::move(body), announced](const httplib::Request&,
                                                            httplib::Response& response) {
        response.set_content_provider(
            announced, "application/octet-stream",
            [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset >= body.size())
                    return false;
                sink.write(body.data() + offset, body.size() - offset);
                return true;
            });
    });
}

std::string Server::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

int Server::hits(const std::string& path) const {
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->hits.find(path);
    return found == m_state->hits.end() ? 0 : found->second;
}

} // namespace lumbrin::updater::testing

// The local gate's server. cpp-httplib is compiled only here, so the rest of the tree builds
// without its header.
#include "devgate/devgate.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace lumbrin::devgate {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::size_t file_piece = 1024 * 1024;
constexpr std::string_view demo_player_id = "100000000000000001";

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Tokens and codes come from the system's random source; only letters, digits, "-" and "_",
// so they pass the launcher's handoff check and need no escaping in a URL.
std::string random_token(std::size_t length) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(alphabet[pick(device)]);
    }
    return out;
}

std::expected<std::string, std::string> sha256_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot open " + path.string());
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return std::unexpected("cannot start SHA-256");
    }
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(),
                                                static_cast<std::size_t>(in.gcount())) != 1) {
            return std::unexpected("SHA-256 failed");
        }
    }
    if (in.bad()) {
        return std::unexpected("cannot read " + path.string());
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
        return std::unexpected("SHA-256 failed");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xf]);
    }
    return out;
}

// Numeric-aware ordering of version tags ("1.10.0" after "1.9.2"), enough to pick the newest
// zip of a builds folder.
bool version_less(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ei = a.find_first_not_of("0123456789", i);
            std::size_t ej = b.find_first_not_of("0123456789", j);
            std::string na = a.substr(i, ei == std::string::npos ? std::string::npos : ei - i);
            std::string nb = b.substr(j, ej == std::string::npos ? std::string::npos : ej - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) {
                return na.size() < nb.size();
            }
            if (na != nb) {
                return na < nb;
            }
            i = ei == std::string::npos ? a.size() : ei;
            j = ej == std::string::npos ? b.size() : ej;
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j];
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

json player_json(const Player& player) {
    return json{{"discord_id", player.discord_id},
                {"name", player.name},
                {"tag", player.tag},
                {"has_invite", player.has_invite}};
}

// JSON placed inside a <script> element must not be able to close it.
std::string script_safe(const json& value) {
    std::string text = value.dump();
    std::string out;
    for (char c : text) {
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string> bearer(const httplib::Request& req) {
    if (!req.has_header("Authorization")) {
        return std::nullopt;
    }
    std::string value = req.get_header_value("Authorization");
    static constexpr std::string_view prefix = "Bearer ";
    if (!value.starts_with(prefix) || value.size() == prefix.size()) {
        return std::nullopt;
    }
    return value.substr(prefix.size());
}

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void reply_error(httplib::Response& res, int status, std::string_view text) {
    reply_json(res, status, json{{"error", text}});
}

bool is_header_of_the_library(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

struct Session {
    std::string discord_id;
    bool expired = false;
};

struct Handoff {
    std::string discord_id;
    std::string nonce;
};

} // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    std::string wanted = lower(name);
    for (const auto& [key, value] : headers) {
        if (lower(key) == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

struct DevGate::State {
    Options options;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    std::atomic<bool> listen_ended = false;
    std::uint16_t port = 0;
    std::string scheme = "http";
    fs::path owned_work_dir; // removed by the destructor

    mutable std::mutex mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;

    std::map<std::string, Player, std::less<>> players;
    std::map<std::string, Session, std::less<>> sessions;
    std::map<std::string, Handoff, std::less<>> handoffs;
    std::map<std::string, bool, std::less<>> invite_codes; // code -> used
    std::vector<std::string> invite_keys;
    std::chrono::seconds name_change_period = std::chrono::hours(24 * 30);
    std::vector<std::string> refused_names = {"admin", "moderator", "lumbrin"};
    std::string sign_in_player = std::string(demo_player_id);
    SignInMode sign_in_mode = SignInMode::Redirect;

    std::map<std::string, Build, std::less<>> builds; // by version
    std::string current_version;
    ManifestInfo manifest;

    std::map<std::string, Reply, std::less<>> replies;
    Delivery file_delivery = Delivery::Whole;
    FileServing file_serving;
    std::vector<FileFault> file_faults;
    std::atomic<std::uint64_t> bytes_sent = 0;
    std::optional<std::string> grant_sha256;
    std::optional<std::string> grant_version;
    std::optional<std::string> grant_url;

    std::vector<RecordedRequest> received;

    std::string base_url() const {
        return scheme + "://" +
               (options.host.find(':') != std::string::npos ? "[" + options.host + "]"
                                                            : options.host) +
               ":" + std::to_string(port);
    }

    // Sends nothing more until the gate stops; the client's own time limits end it first.
    void stall() {
        std::unique_lock lock(mutex);
        stopping_cv.wait(lock, [this] { return stopping; });
    }

    void deliver(httplib::Response& res, int status, std::string body, std::string content_type,
                 Delivery delivery) {
        res.status = status;
        if (delivery == Delivery::Whole) {
            res.set_content(std::move(body), content_type);
            return;
        }
        auto shared = std::make_shared<std::string>(std::move(body));
        if (delivery == Delivery::Chunked) {
            res.set_chunked_content_provider(
                content_type, [shared](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= shared->size()) {
                        sink.done();
                        return true;
                    }
                    std::size_t n = std::min(file_piece, shared->size() - offset);
                    return sink.write(shared->data() + offset, n);
                });
            return;
        }
        std::size_t half = shared->size() / 2;
        res.set_content_provider(shared->size(), content_type,
                                 [this, shared, half, delivery](std::size_t offset, std::size_t,
                                                                httplib::DataSink& sink) {
                                     if (offset < half) {
                                         return sink.write(shared->data() + offset, half - offset);
                                     }
                                     if (delivery == Delivery::StallHalfway) {
                                         stall();
                                     }
                                     return false;
                                 });
    }

    // The validators the file is served with, per the current FileServing.
    std::pair<std::string, std::string> validators(const Build& build) const {
        std::string etag;
        std::string last_modified;
        if (file_serving.etag) {
            etag = "\"" + build.sha256.substr(0, 16) + "-" +
                   std::to_string(file_serving.generation) + "\"";
        }
        if (file_serving.last_modified) {
            // 2026-01-01 00:00:00 UTC plus the generation in seconds.
            std::time_t when = 1767225600 + static_cast<std::time_t>(file_serving.generation);
            std::tm utc{};
            ::gmtime_r(&when, &utc);
            char text[64];
            std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
            last_modified = text;
        }
        return {etag, last_modified};
    }

    // The first byte asked for by "Range: bytes=N-" or "bytes=N-M" and the last one (none for
    // "to the end"); nothing for any other form, which is then ignored as servers may.
    static std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>>
    single_range(const std::string& value) {
        static constexpr std::string_view unit = "bytes=";
        if (!value.starts_with(unit) || value.find(',') != std::string::npos) {
            return std::nullopt;
        }
        std::string spec = value.substr(unit.size());
        std::size_t dash = spec.find('-');
        if (dash == 0 || dash == std::string::npos) {
            return std::nullopt;
        }
        try {
            std::uint64_t first = std::stoull(spec.substr(0, dash));
            if (dash + 1 == spec.size()) {
                return std::pair{first, std::optional<std::uint64_t>{}};
            }
            return std::pair{first,
                             std::optional<std::uint64_t>{std::stoull(spec.substr(dash + 1))}};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    void serve_file(const httplib::Request& req, httplib::Response& res, const Build& build) {
        // The gate decides about ranges itself (it can be told to ignore them), so the
        // library must not apply them a second time to the body.
        const_cast<httplib::Request&>(req).ranges.clear();
        std::optional<FileFault> fault;
        if (!file_faults.empty()) {
            fault = file_faults.front();
            file_faults.erase(file_faults.begin());
        }
        if (fault && fault->kind == FileFault::Kind::Status) {
            if (fault->retry_after) {
                res.set_header("Retry-After", *fault->retry_after);
            }
            reply_error(res, fault->status, "the archive cannot be served now");
            return;
        }
        int fd = ::open(build.zip.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            reply_error(res, 404, "no such file");
            return;
        }
        auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        std::error_code ec;
        std::uint64_t size = fs::file_size(build.zip, ec);
        if (ec) {
            reply_error(res, 500, "cannot read the file");
            return;
        }
        auto [etag, last_modified] = validators(build);
        if (!etag.empty()) {
            res.set_header("ETag", etag);
        }
        if (!last_modified.empty()) {
            res.set_header("Last-Modified", last_modified);
        }
        static const std::string zip_type = "application/zip";
        std::uint64_t first = 0;
        std::uint64_t end = size; // one past the last byte sent
        res.status = 200;
        if (file_serving.ranges && file_delivery != Delivery::Chunked && req.has_header("Range")) {
            auto range = single_range(req.get_header_value("Range"));
            std::string if_range = req.get_header_value("If-Range");
            bool same_file = if_range.empty() || (!etag.empty() && if_range == etag) ||
                             (!last_modified.empty() && if_range == last_modified);
            if (range && same_file) {
                if (range->first >= size) {
                    res.status = 416;
                    res.set_header("Content-Range", "bytes */" + std::to_string(size));
                    return;
                }
                first = range->first;
                end = range->second ? std::min(*range->second + 1, size) : size;
                res.status = 206;
                res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(end - 1) + "/" +
                                                    std::to_string(size));
            }
        }
        // Where the body stops early, as a file offset, and whether it then stalls.
        std::optional<std::uint64_t> stop_at;
        bool stall_there = false;
        if (fault) {
            stop_at = fault->at;
            stall_there = fault->kind == FileFault::Kind::Stall;
        } else if (file_delivery == Delivery::CutOffHalfway ||
                   file_delivery == Delivery::StallHalfway) {
            stop_at = first + (end - first) / 2;
            stall_there = file_delivery == Delivery::StallHalfway;
        }
        // One buffer per reply, reused for every piece (and never zero-filled).
        auto buffer = std::shared_ptr<char[]>(new char[file_piece]);
        auto read_at = [this, file, buffer](std::uint64_t offset, std::uint64_t length,
                                            httplib::DataSink& sink) -> bool {
            ssize_t n = ::pread(*file, buffer.get(), std::min<std::uint64_t>(length, file_piece),
                                static_cast<off_t>(offset));
            if (n <= 0 || !sink.write(buffer.get(), static_cast<std::size_t>(n))) {
                return false;
            }
            bytes_sent += static_cast<std::uint64_t>(n);
            return true;
        };
        if (file_delivery == Delivery::Chunked) {
            res.set_chunked_content_provider(
                zip_type, [read_at, size](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= size) {
                        sink.done();
                        return true;
                    }
                    return read_at(offset, size - offset, sink);
                });
            return;
        }
        res.set_content_provider(end - first, zip_type,
                                 [this, read_at, first, end, stop_at, stall_there](
                                     std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     std::uint64_t at = first + offset;
                                     std::uint64_t limit = stop_at ? std::min(*stop_at, end) : end;
                                     if (at < limit) {
                                         return read_at(at, limit - at, sink);
                                     }
                                     if (stall_there) {
                                         stall();
                                     }
                                     return false;
                                 });
    }

    // The session's player, or a 401 already written.
    std::optional<std::string> authorised(const httplib::Request& req, httplib::Response& res) {
        auto token = bearer(req);
        if (token) {
            auto session = sessions.find(*token);
            if (session != sessions.end() && !session->second.expired &&
                players.contains(session->second.discord_id)) {
                return session->second.discord_id;
            }
        }
        reply_error(res, 401, "your session has expired");
        return std::nullopt;
    }

    std::string new_session(std::string_view discord_id) {
        std::string token = "sess-" + random_token(40);
        sessions[token] = Session{std::string(discord_id)};
        return token;
    }

    json manifest_json() const {
        const Build& build = builds.at(current_version);
        json file{{"path", "builds/" + build.zip.filename().string()},
                  {"sha256", build.sha256},
                  {"size", build.size}};
        return json{{"version", build.version},
                    {"server", manifest.server},
                    {"minLauncherVersion", manifest.min_launcher_version},
                    {"changelog", manifest.changelog},
                    {"files",
                     {{"mac", manifest.mac ? file : json(nullptr)},
                      {"win64", manifest.win64 ? file : json(nullptr)}}}};
    }

    void handle_download(const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("platform") ||
            !body["platform"].is_string()) {
            reply_error(res, 400, "the request needs a platform");
            return;
        }
        bool allowed = false;
        if (auto token = bearer(req)) {
            auto session = sessions.find(*token);
            if (session == sessions.end() || session->second.expired) {
                reply_error(res, 401, "your session has expired");
                return;
            }
            auto player = players.find(session->second.discord_id);
            allowed = player != players.end() && player->second.has_invite;
        } else if (body.contains("key") && body["key"].is_string()) {
            auto key = body["key"].get<std::string>();
            allowed = std::find(invite_keys.begin(), invite_keys.end(), key) != invite_keys.end();
        }
        if (!allowed) {
            reply_error(res, 403, "an invite is needed to download");
            return;
        }
        std::string platform = body["platform"].get<std::string>();
        if ((platform == "mac" && !manifest.mac) || (platform == "win64" && !manifest.win64) ||
            (platform != "mac" && platform != "win64")) {
            reply_error(res, 404, "no build for " + platform);
            return;
        }
        const Build& build = builds.at(current_version);
        std::string name = build.zip.filename().string();
        reply_json(res, 200,
                   json{{"url", grant_url ? *grant_url : base_url() + "/files/" + name},
                        {"sha256", grant_sha256 ? *grant_sha256 : build.sha256},
                        {"size", build.size},
                        {"version", grant_version ? *grant_version : build.version}});
    }

    void handle_files(const httplib::Request& req, httplib::Response& res) {
        std::string name = req.path.substr(std::string_view("/files/").size());
        for (const auto& [version, build] : builds) {
            if (build.zip.filename().string() == name) {
                serve_file(req, res, build);
                return;
            }
        }
        reply_error(res, 404, "no such file");
    }

    void handle_rename(const httplib::Request& req, httplib::Response& res, const std::string& id) {
        auto body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("name") ||
            !body["name"].is_string()) {
            reply_error(res, 400, "the request needs a name");
            return;
        }
        std::string name = body["name"].get<std::string>();
        if (name.empty() || name.size() > 64) {
            reply_error(res, 400, "that name is not allowed");
            return;
        }
        std::string wanted = lower(name);
        for (const auto& refused : refused_names) {
            if (lower(refused) == wanted) {
                reply_error(res, 400, "that name is not allowed");
                return;
            }
        }
        Player& player = players.at(id);
        auto now = Clock::now();
        if (player.last_name_change && now < *player.last_name_change + name_change_period) {
            auto wait = std::chrono::ceil<std::chrono::seconds>(*player.last_name_change +
                                                                name_change_period - now);
            reply_json(res, 429,
                       json{{"error", "you can change your name only once in a while"},
                            {"retry_after", wait.count()}});
            return;
        }
        player.name = name;
        player.last_name_change = now;
        reply_json(res, 200, player_json(player));
    }

    void handle_redeem(const httplib::Request& req, httplib::Response& res, const std::string& id) {
        auto body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("code") ||
            !body["code"].is_string()) {
            reply_error(res, 400, "the request needs a code");
            return;
        }
        auto code = invite_codes.find(body["code"].get<std::string>());
        if (code == invite_codes.end()) {
            reply_error(res, 400, "that invite code is not valid");
            return;
        }
        if (code->second) {
            reply_error(res, 400, "that invite code has already been used");
            return;
        }
        code->second = true;
        players.at(id).has_invite = true;
        reply_json(res, 200, json{{"ok", true}});
    }

    void handle_handoff(const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("code") ||
            !body["code"].is_string() || !body.contains("nonce") || !body["nonce"].is_string()) {
            reply_error(res, 400, "the request needs a code and a nonce");
            return;
        }
        auto handoff = handoffs.find(body["code"].get<std::string>());
        if (handoff == handoffs.end() ||
            handoff->second.nonce != body["nonce"].get<std::string>()) {
            reply_error(res, 400, "that sign-in link is no longer valid");
            return;
        }
        std::string id = handoff->second.discord_id;
        handoffs.erase(handoff);
        auto player = players.find(id);
        if (player == players.end()) {
            reply_error(res, 400, "that sign-in link is no longer valid");
            return;
        }
        reply_json(res, 200,
                   json{{"session", new_session(id)}, {"player", player_json(player->second)}});
    }

    void handle_discord_start(const httplib::Request& req, httplib::Response& res) {
        std::string port_text = req.get_param_value("port");
        std::string nonce = req.get_param_value("nonce");
        int listener_port = 0;
        bool port_ok = !port_text.empty() && port_text.size() <= 5 &&
                       port_text.find_first_not_of("0123456789") == std::string::npos;
        if (port_ok) {
            listener_port = std::stoi(port_text);
        }
        if (!port_ok || listener_port < 1 || listener_port > 65535 || nonce.empty()) {
            res.status = 400;
            res.set_content("<!doctype html><p>Missing port or nonce.</p>", "text/html");
            return;
        }
        auto player = players.find(sign_in_player);
        if (player == players.end()) {
            res.status = 403;
            res.set_content("<!doctype html><p>Discord refused the sign-in.</p>", "text/html");
            return;
        }
        std::string callback = "http://127.0.0.1:" + std::to_string(listener_port) + "/callback";
        if (sign_in_mode == SignInMode::Redirect) {
            std::string code = random_token(32);
            handoffs[code] = Handoff{player->first, nonce};
            // The nonce goes back as the launcher sent it, percent-encoded for the query.
            std::string encoded;
            for (unsigned char c : nonce) {
                if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                    encoded.push_back(static_cast<char>(c));
                } else {
                    static constexpr char hex[] = "0123456789ABCDEF";
                    encoded += '%';
                    encoded += hex[c >> 4];
                    encoded += hex[c & 0xf];
                }
            }
            res.set_redirect(callback + "?handoff=" + code + "&nonce=" + encoded, 302);
            return;
        }
        json payload{{"session", new_session(player->first)},
                     {"nonce", nonce},
                     {"player", player_json(player->second)}};
        std::string page = "<!doctype html>\n<html><head><meta charset=\"utf-8\">"
                           "<title>Signing in</title></head><body>\n"
                           "<p id=\"status\">Signing you in…</p>\n<script>\n"
                           "fetch(" +
                           script_safe(callback) +
                           ", {method: \"POST\", headers: {\"content-type\": "
                           "\"application/json\"}, body: JSON.stringify(" +
                           script_safe(payload) +
                           ")}).then(r => { document.getElementById(\"status\").textContent = "
                           "r.ok ? \"Signed in — you can close this window.\" : \"The launcher "
                           "refused the sign-in.\"; }, () => { "
                           "document.getElementById(\"status\").textContent = \"The launcher "
                           "could not be reached.\"; });\n</script>\n</body></html>\n";
        res.status = 200;
        res.set_content(page, "text/html; charset=utf-8");
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        RecordedRequest record{req.method, req.path, {}, {}, req.body};
        if (auto q = req.target.find('?'); q != std::string::npos) {
            record.query = req.target.substr(q + 1);
        }
        for (const auto& [name, value] : req.headers) {
            if (!is_header_of_the_library(name)) {
                record.headers.emplace_back(name, value);
            }
        }
        received.push_back(std::move(record));

        if (auto forced = replies.find(req.path); forced != replies.end()) {
            Reply reply = forced->second;
            for (const auto& [name, value] : reply.headers) {
                res.set_header(name, value);
            }
            deliver(res, reply.status, std::move(reply.body), reply.content_type, reply.delivery);
            return;
        }
        route(req, res);
    }

    void route(const httplib::Request& req, httplib::Response& res) {
        const std::string& path = req.path;
        const bool get = req.method == "GET";
        const bool post = req.method == "POST";
        if (get && path == "/manifest") {
            reply_json(res, 200, manifest_json());
        } else if (post && path == "/download") {
            handle_download(req, res);
        } else if (get && path.starts_with("/files/")) {
            handle_files(req, res);
        } else if (get && path == "/me") {
            if (auto id = authorised(req, res)) {
                reply_json(res, 200, player_json(players.at(*id)));
            }
        } else if (post && path == "/me/name") {
            if (auto id = authorised(req, res)) {
                handle_rename(req, res, *id);
            }
        } else if (post && path == "/invite/redeem") {
            if (auto id = authorised(req, res)) {
                handle_redeem(req, res, *id);
            }
        } else if (post && path == "/auth/handoff") {
            handle_handoff(req, res);
        } else if (post && path == "/auth/game-token") {
            if (auto id = authorised(req, res)) {
                auto expires = std::chrono::duration_cast<std::chrono::seconds>(
                                   (Clock::now() + std::chrono::hours(1)).time_since_epoch())
                                   .count();
                reply_json(res, 200,
                           json{{"discord_access_token", "dat-" + random_token(32)},
                                {"expires_at", expires}});
            }
        } else if (get && path == "/auth/discord/start") {
            handle_discord_start(req, res);
        } else {
            reply_error(res, 404, "not found");
        }
    }

    std::expected<Build, std::string> load_build(std::string version, fs::path zip) {
        auto digest = sha256_of(zip);
        if (!digest) {
            return std::unexpected(digest.error());
        }
        std::error_code ec;
        std::uint64_t size = fs::file_size(zip, ec);
        if (ec) {
            return std::unexpected("cannot read " + zip.string() + ": " + ec.message());
        }
        return Build{std::move(version), std::move(zip), *digest, size};
    }

    std::expected<void, std::string> load_builds() {
        if (options.builds_dir) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(*options.builds_dir, ec)) {
                if (!entry.is_regular_file() || entry.path().extension() != ".zip") {
                    continue;
                }
                std::string version = entry.path().stem().string();
                if (version.starts_with("Lumbrin-")) {
                    version.erase(0, std::string_view("Lumbrin-").size());
                }
                auto build = load_build(version, entry.path());
                if (!build) {
                    return std::unexpected(build.error());
                }
                if (current_version.empty() || version_less(current_version, version)) {
                    current_version = version;
                }
                builds[version] = *build;
            }
            if (ec) {
                return std::unexpected("cannot list " + options.builds_dir->string() + ": " +
                                       ec.message());
            }
            if (!builds.empty()) {
                return {};
            }
        }
        fs::path dir = options.work_dir;
        if (dir.empty()) {
            std::string pattern = (fs::temp_directory_path() / "devgate-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                return std::unexpected(std::string("cannot make a work directory: ") +
                                       std::strerror(errno));
            }
            dir = pattern;
            owned_work_dir = dir;
        }
        fs::path zip = dir / ("Lumbrin-" + options.sample_version + ".zip");
        if (auto written = write_sample_build(zip); !written) {
            return std::unexpected(written.error());
        }
        auto build = load_build(options.sample_version, zip);
        if (!build) {
            return std::unexpected(build.error());
        }
        current_version = options.sample_version;
        builds[current_version] = *build;
        return {};
    }
};

std::expected<std::unique_ptr<DevGate>, std::string> DevGate::start(Options options) {
    auto gate = std::unique_ptr<DevGate>(new DevGate());
    gate->m_state = std::make_unique<State>();
    State& state = *gate->m_state;
    state.options = std::move(options);
    state.players.emplace(std::string(demo_player_id),
                          Player{std::string(demo_player_id), "Demo Player", "0001", false, {}});
    state.invite_codes.emplace("demo", false);
    if (auto loaded = state.load_builds(); !loaded) {
        return std::unexpected(loaded.error());
    }

    if (state.options.tls) {
        auto server = std::make_unique<httplib::SSLServer>(state.options.tls->certificate.c_str(),
                                                           state.options.tls->private_key.c_str());
        if (!server->is_valid()) {
            return std::unexpected("cannot load the TLS certificate or key");
        }
        state.server = std::move(server);
        state.scheme = "https";
    } else {
        state.server = std::make_unique<httplib::Server>();
    }
    httplib::Server& server = *state.server;
    auto handler = [&state](const httplib::Request& req, httplib::Response& res) {
        state.handle(req, res);
    };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    server.Patch(".*", handler);
    // A download may wait on a slow reader; the server must not give up on it first.
    server.set_write_timeout(120, 0);
    // One request per connection: a kept-alive connection would hold a server thread, and so
    // the destructor, for the whole keep-alive time after the client is done.
    server.set_keep_alive_max_count(1);

    int port = 0;
    if (state.options.port == 0) {
        port = server.bind_to_any_port(state.options.host);
    } else if (server.bind_to_port(state.options.host, state.options.port)) {
        port = state.options.port;
    } else {
        port = -1;
    }
    if (port <= 0) {
        return std::unexpected("cannot listen on " + state.options.host + " port " +
                               std::to_string(state.options.port));
    }
    state.port = static_cast<std::uint16_t>(port);
    state.thread = std::thread([&state, &server] {
        server.listen_after_bind();
        state.listen_ended = true;
    });
    // stop() is ignored until the loop runs, so the destructor may rely on it only after this.
    while (!server.is_running() && !state.listen_ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return gate;
}

DevGate::~DevGate() {
    if (!m_state) {
        return;
    }
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->stopping_cv.notify_all();
    if (m_state->thread.joinable()) {
        m_state->server->stop();
        m_state->thread.join();
    }
    m_state->server.reset();
    if (!m_state->owned_work_dir.empty()) {
        std::error_code ec;
        fs::remove_all(m_state->owned_work_dir, ec);
    }
}

std::string DevGate::url() const {
    return m_state->base_url();
}
std::uint16_t DevGate::port() const {
    return m_state->port;
}

void DevGate::add_player(Player player) {
    std::lock_guard lock(m_state->mutex);
    std::string id = player.discord_id;
    m_state->players[id] = std::move(player);
}

std::optional<Player> DevGate::player(std::string_view discord_id) const {
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->players.find(discord_id);
    if (found == m_state->players.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string DevGate::create_session(std::string_view discord_id) {
    std::lock_guard lock(m_state->mutex);
    return m_state->new_session(discord_id);
}

void DevGate::expire_session(std::string_view token) {
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->sessions.find(token);
    if (found != m_state->sessions.end()) {
        found->second.expired = true;
    }
}

void DevGate::expire_all_sessions() {
    std::lock_guard lock(m_state->mutex);
    for (auto& [token, session] : m_state->sessions) {
        session.expired = true;
    }
}

void DevGate::set_name_change_period(std::chrono::seconds period) {
    std::lock_guard lock(m_state->mutex);
    m_state->name_change_period = period;
}

void DevGate::set_refused_names(std::vector<std::string> names) {
    std::lock_guard lock(m_state->mutex);
    m_state->refused_names = std::move(names);
}

void DevGate::add_invite_code(std::string code) {
    std::lock_guard lock(m_state->mutex);
    m_state->invite_codes.emplace(std::move(code), false);
}

bool DevGate::invite_code_used(std::string_view code) const {
    std::lock_guard lock(m_state->mutex);
    auto found = m_state->invite_codes.find(code);
    return found != m_state->invite_codes.end() && found->second;
}

void DevGate::add_invite_key(std::string key) {
    std::lock_guard lock(m_state->mutex);
    m_state->invite_keys.push_back(std::move(key));
}

void DevGate::set_sign_in_player(std::string_view discord_id) {
    std::lock_guard lock(m_state->mutex);
    m_state->sign_in_player = std::string(discord_id);
}

void DevGate::set_sign_in_mode(SignInMode mode) {
    std::lock_guard lock(m_state->mutex);
    m_state->sign_in_mode = mode;
}

std::string DevGate::create_handoff(std::string_view discord_id, std::string_view nonce) {
    std::lock_guard lock(m_state->mutex);
    std::string code = random_token(32);
    m_state->handoffs[code] = Handoff{std::string(discord_id), std::string(nonce)};
    return code;
}

std::expected<Build, std::string> DevGate::add_build(std::string version, fs::path zip) {
    auto build = m_state->load_build(std::move(version), std::move(zip));
    if (!build) {
        return build;
    }
    std::lock_guard lock(m_state->mutex);
    m_state->builds[build->version] = *build;
    m_state->current_version = build->version;
    return build;
}

Build DevGate::current_build() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->builds.at(m_state->current_version);
}

void DevGate::set_manifest_info(ManifestInfo info) {
    std::lock_guard lock(m_state->mutex);
    m_state->manifest = std::move(info);
}

std::string DevGate::file_url(std::string_view name) const {
    return m_state->base_url() + "/files/" + std::string(name);
}

void DevGate::set_reply(std::string path, Reply reply) {
    std::lock_guard lock(m_state->mutex);
    m_state->replies[std::move(path)] = std::move(reply);
}

void DevGate::clear_reply(std::string_view path) {
    std::lock_guard lock(m_state->mutex);
    if (auto found = m_state->replies.find(path); found != m_state->replies.end()) {
        m_state->replies.erase(found);
    }
}

void DevGate::set_file_serving(FileServing serving) {
    std::lock_guard lock(m_state->mutex);
    m_state->file_serving = serving;
}

void DevGate::queue_file_faults(std::vector<FileFault> faults) {
    std::lock_guard lock(m_state->mutex);
    m_state->file_faults.insert(m_state->file_faults.end(), faults.begin(), faults.end());
}

std::size_t DevGate::queued_file_faults() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->file_faults.size();
}

std::uint64_t DevGate::file_bytes_sent() const {
    return m_state->bytes_sent.load();
}

void DevGate::set_file_delivery(Delivery delivery) {
    std::lock_guard lock(m_state->mutex);
    m_state->file_delivery = delivery;
}

void DevGate::set_grant_sha256(std::optional<std::string> sha256) {
    std::lock_guard lock(m_state->mutex);
    m_state->grant_sha256 = std::move(sha256);
}

void DevGate::set_grant_version(std::optional<std::string> version) {
    std::lock_guard lock(m_state->mutex);
    m_state->grant_version = std::move(version);
}

void DevGate::set_grant_url(std::optional<std::string> url) {
    std::lock_guard lock(m_state->mutex);
    m_state->grant_url = std::move(url);
}

std::vector<RecordedRequest> DevGate::requests() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->received;
}

std::vector<RecordedRequest> DevGate::requests_to(std::string_view path) const {
    std::lock_guard lock(m_state->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& request : m_state->received) {
        if (request.path == path) {
            out.push_back(request);
        }
    }
    return out;
}

void DevGate::clear_requests() {
    std::lock_guard lock(m_state->mutex);
    m_state->received.clear();
}

} // namespace lumbrin::devgate

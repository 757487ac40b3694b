// The local gate: a real HTTP server that speaks the gate's protocol from in-memory state.
// Tests start it in-process (127.0.0.1, port 0, served from its own threads, stopped and joined
// by the destructor); the `devgate` program runs the same server for the demo.
//
// Every method is safe to call from any thread while the server runs; state is read and
// changed under one lock, so a test may rearrange the gate between two requests.
//
// Endpoints: GET /manifest, POST /download, GET /files/<name>, GET /me, POST /me/name,
// POST /invite/redeem, POST /auth/handoff, POST /auth/game-token, GET /auth/discord/start.
// Replies are JSON; refusals carry an "error" text (and "retry_after" for the name limit).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumbrin::devgate {

// A player's account on the gate.
struct Player {
    std::string discord_id;
    std::string name;
    std::string tag;
    bool has_invite = false;
    // When the name last changed; none if it never did.
    std::optional<std::chrono::system_clock::time_point> last_name_change;
};

// One downloadable build: its archive on disk and what the gate says about it.
struct Build {
    std::string version;
    std::filesystem::path zip;
    std::string sha256; // lower-case hex
    std::uint64_t size = 0;
};

// What GET /manifest says besides the build itself.
struct ManifestInfo {
    std::string server = "127.0.0.1:7777";
    std::string min_launcher_version = "0.3.0";
    std::string changelog = "A sample build served by the local gate.";
    // Whether "files" names the current build for each platform ("mac", "win64"); a platform
    // without a build is sent as null.
    bool mac = true;
    bool win64 = false;
};

// How a body is delivered to the client.
enum class Delivery {
    Whole,         // with Content-Length
    Chunked,       // chunked, no Content-Length
    CutOffHalfway, // Content-Length of the whole, then the connection closes after half of it
    StallHalfway,  // Content-Length of the whole, half of it, then silence until the gate stops
};

// How GET /files/<name> treats Range requests and which validators it sends.
struct FileServing {
    // Answers "Range: bytes=N-" (and N-M) with 206 and Content-Range, honouring If-Range;
    // false: every GET answers 200 with the whole file, as a server that ignores Range.
    bool ranges = true;
    bool etag = true;          // ETag: "<16 hex of the digest>-<generation>"
    bool last_modified = true; // Last-Modified: a fixed date plus <generation> seconds
    // Changing it changes both validators, as replacing the file on a real server would.
    unsigned generation = 0;
    // How a Range naming several ranges is answered (when `ranges` holds).
    enum class MultiRange {
        Multipart, // 206 multipart/byteranges, one part per range, in the order asked
        Whole,     // 200 with the whole file, as servers that do single ranges only
        FirstOnly, // 206 with the first range alone, as a single part
    };
    MultiRange multi_range = MultiRange::Multipart;
    // Answers every Range (when `ranges` holds and the validator matches) with 206 and the
    // whole file as one part, "bytes 0-<size-1>/<size>", as a server that rounds every range out
    // to the file.
    bool whole_as_one_part = false;
    // After this many more GETs of /files/, the generation goes up by one by itself, as if the
    // file were replaced on the server between two requests of one client; 0: never.
    unsigned replace_after = 0;
    // File bodies leave at no more than this many bytes per second, counted over every
    // connection of the gate together as one line would (parallel or batched requests share
    // it); 0: as fast as the machine goes. Framing and other replies are not held back.
    std::uint64_t send_rate = 0;
};

// A fault for one GET /files/, taken from a queue in order; requests after the queue is empty
// are served normally.
struct FileFault {
    enum class Kind {
        Cut,    // the connection closes when the file offset `at` is reached
        Stall,  // the body stops at `at` and nothing more comes until the gate stops
        Status, // a refusal with `status` (and Retry-After when given), no file bytes
    };
    Kind kind = Kind::Cut;
    std::uint64_t at = 0;
    int status = 503;
    std::optional<std::string> retry_after;

    static FileFault cut(std::uint64_t at) { return {Kind::Cut, at, 0, std::nullopt}; }
    static FileFault stall(std::uint64_t at) { return {Kind::Stall, at, 0, std::nullopt}; }
    static FileFault refuse(int status, std::optional<std::string> retry_after = std::nullopt) {
        return {Kind::Status, 0, status, std::move(retry_after)};
    }
};

// A reply forced onto a path (any method), replacing what the gate would answer.
struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers; // e.g. {"Location", "..."}
    Delivery delivery = Delivery::Whole;
};

// How GET /auth/discord/start hands the sign-in back to the launcher's listener.
enum class SignInMode {
    Redirect, // 302 to http://127.0.0.1:<port>/callback?handoff=<code>&nonce=<nonce>
    PagePost, // a page whose script POSTs {"session","nonce","player"} to the listener
};

// One request as the gate received it.
struct RecordedRequest {
    std::string method;
    std::string path;  // without the query
    std::string query; // without the "?"; empty when there is none
    std::vector<std::pair<std::string, std::string>> headers; // as sent, names as sent
    std::string body;

    // The value of the first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

struct TlsFiles {
    std::filesystem::path certificate; // PEM
    std::filesystem::path private_key; // PEM
};

struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0; // 0: any free port
    // Zips named "Lumbrin-<version>.zip" (or any "<version>.zip") to serve; the newest version
    // becomes the current build. Without it (or with no zip in it) a sample build is made.
    std::optional<std::filesystem::path> builds_dir;
    // Where the sample build is written; a fresh temporary directory (removed by the
    // destructor) when empty.
    std::filesystem::path work_dir;
    std::string sample_version = "1.0.0";
    // Serve HTTPS with these files instead of plain HTTP.
    std::optional<TlsFiles> tls;
    // Bytes of filler the sample build carries besides its bundle (write_sample_build), so that
    // its download takes a while; 0: the small sample.
    std::uint64_t sample_filler = 0;
};

class DevGate {
  public:
    // Binds, makes or loads the builds, and starts serving; the error is a readable text.
    static std::expected<std::unique_ptr<DevGate>, std::string> start(Options options = {});
    ~DevGate(); // stops serving (ending stalled bodies) and joins the server thread
    DevGate(const DevGate&) = delete;
    DevGate& operator=(const DevGate&) = delete;

    // "http://127.0.0.1:<port>" (or https), without a trailing "/".
    std::string url() const;
    std::uint16_t port() const;

    // --- players and sessions -------------------------------------------------------------
    // Adds or replaces a player (keyed by discord_id).
    void add_player(Player player);
    std::optional<Player> player(std::string_view discord_id) const;
    // A new session token for the player (who must exist); what /auth/handoff would issue.
    std::string create_session(std::string_view discord_id);
    // The session now answers 401 everywhere it is sent.
    void expire_session(std::string_view token);
    void expire_all_sessions();
    // How long a player must wait between two name changes (POST /me/name answers 429
    // with "error" and "retry_after" within it). Default: 30 days.
    void set_name_change_period(std::chrono::seconds period);
    // Names that POST /me/name refuses with 400 and an "error" text (compared
    // case-insensitively). Default: "admin", "moderator", "lumbrin".
    void set_refused_names(std::vector<std::string> names);

    // --- invites ------------------------------------------------------------------------
    // Codes for POST /invite/redeem; each works once. "demo" is known from the start.
    void add_invite_code(std::string code);
    bool invite_code_used(std::string_view code) const;
    // Legacy invite keys that POST /download accepts as "key" in the body.
    void add_invite_key(std::string key);

    // --- sign-in ------------------------------------------------------------------------
    // The player who "consents" at /auth/discord/start; by default the demo player
    // (discord_id "100000000000000001", "Demo Player" #0001, no invite).
    void set_sign_in_player(std::string_view discord_id);
    void set_sign_in_mode(SignInMode mode);
    // A handoff code for POST /auth/handoff, bound to the player and the nonce; used once.
    std::string create_handoff(std::string_view discord_id, std::string_view nonce);

    // --- builds -------------------------------------------------------------------------
    // Adds a build from a zip (digest and size computed here); it becomes the current one.
    std::expected<Build, std::string> add_build(std::string version, std::filesystem::path zip);
    // Loads the zips of the builds folder again, new and rewritten ones alike, and makes the
    // newest the current build, as a release published while the gate runs; builds known before
    // are still served. An error text when there is no builds folder or no zip in it.
    std::expected<Build, std::string> reload_builds();
    Build current_build() const;
    void set_manifest_info(ManifestInfo info);
    // The address of a file served under /files/ (e.g. "Lumbrin-1.0.0.zip").
    std::string file_url(std::string_view name) const;

    // --- faults -------------------------------------------------------------------------
    // Any reply on any path (exact path, no query), whatever the method and state.
    void set_reply(std::string path, Reply reply);
    void clear_reply(std::string_view path);
    // How GET /files/<name> delivers the archive.
    void set_file_delivery(Delivery delivery);
    void set_file_serving(FileServing serving);
    // Faults for the next GETs of /files/, one each, in order (added after any still queued).
    void queue_file_faults(std::vector<FileFault> faults);
    std::size_t queued_file_faults() const;
    // Bytes of archive bodies handed to the network so far, over all replies (file bytes only:
    // the framing of multipart answers is not counted).
    std::uint64_t file_bytes_sent() const;
    // GETs of /files/ answered so far, and how many of them asked for several ranges at once.
    std::uint64_t file_requests() const;
    std::uint64_t multi_range_requests() const;
    // Grant overrides: a wrong digest, another version tag ("1.4.0-beta"), another address.
    void set_grant_sha256(std::optional<std::string> sha256);
    void set_grant_version(std::optional<std::string> version);
    void set_grant_url(std::optional<std::string> url);

    // --- what was received --------------------------------------------------------------
    std::vector<RecordedRequest> requests() const;
    // The requests to one path, in order.
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    void clear_requests();

    struct State;

  private:
    DevGate() = default;
    std::unique_ptr<State> m_state;
};

// Writes the sample build zip: "Lumbrin.app/Contents/MacOS/Lumbrin" (mode 0755), a POSIX sh
// script that appends its arguments and the LUMBRIN_* variables it was given to the file named
// by $LUMBRIN_SAMPLE_GAME_LOG (default "sample-game.log" beside Lumbrin.app), and prints one line
// saying who started it with which server argument. With `filler` above 0 the bundle also holds
// "Lumbrin.app/Contents/Resources/filler.bin", that many bytes of data stored uncompressed, so
// the archive is that much larger.
std::expected<void, std::string> write_sample_build(const std::filesystem::path& zip,
                                                    std::uint64_t filler = 0);

} // namespace lumbrin::devgate

#include "http/http.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "http/system_proxy.hpp"
#include "result/try.hpp"

namespace lumbrin::http {

namespace {

constexpr long connect_timeout_ms = 10'000;
// "No byte for 30 s" is curl's low-speed rule: below 1 byte/s for 30 s ends the transfer,
// which never cuts off a large download that keeps moving.
constexpr long low_speed_limit = 1;
constexpr long low_speed_time_s = 30;
// curl's 16 KiB default receive buffer makes a download to disk about 2.5x slower.
constexpr long receive_buffer = 512 * 1024;
constexpr long max_redirects = 10;
// How long a watched transfer waits on its sockets before it asks again whether to go on: curl
// calls the progress function only about once a second while a connection is silent, too late
// for a player's Cancel.
constexpr int keep_going_check_ms = 100;

// The process-wide part of the client: curl's global state and one share handle through which
// every request reuses DNS answers and TLS sessions. The connection cache is deliberately not
// shared: libcurl documents sharing connections between concurrently running threads as
// unsupported, and commands do run at once; a resumed TLS session keeps a new connection cheap.
// It lives until the process ends; nothing tears it down while a transfer may still run.
class SharedClient {
  public:
    static SharedClient& get() {
        static std::once_flag once;
        static SharedClient* client = nullptr;
        std::call_once(once, [] {
            client = new SharedClient();
            if (!client->m_share) {
                std::fputs("failed to build the shared http client\n", stderr);
                std::abort();
            }
        });
        return *client;
    }

    CURLSH* share() const { return m_share; }

  private:
    SharedClient() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            return;
        }
        CURLSH* share = curl_share_init();
        if (!share) {
            return;
        }
        bool ok =
            curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedClient::lock) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedClient::unlock) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!ok) {
            curl_share_cleanup(share);
            return;
        }
        m_share = share;
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedClient*>(self)->m_locks[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedClient*>(self)->m_locks[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    CURLSH* m_share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> m_locks;
};

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool has_header(const Request& request, std::string_view lower_name) {
    for (const auto& header : request.headers) {
        if (header.name.size() == lower_name.size() &&
            starts_with_ignoring_case(header.name, lower_name)) {
            return true;
        }
    }
    return false;
}

// A multi handle running one easy handle, which it gives back when it goes.
class Watch {
  public:
    explicit Watch(CURL* easy) : m_multi(curl_multi_init()), m_easy(easy) {
        m_added = m_multi && curl_multi_add_handle(m_multi, m_easy) == CURLM_OK;
    }
    ~Watch() {
        if (m_added)
            curl_multi_remove_handle(m_multi, m_easy);
        if (m_multi)
            curl_multi_cleanup(m_multi);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    bool ready() const { return m_added; }
    CURLM* multi() const { return m_multi; }

  private:
    CURLM* m_multi;
    CURL* m_easy;
    bool m_added = false;
};

// One transfer: the easy handle with its options, the header list and the error buffer, which
// must all stay alive until curl_easy_perform returns.
class Transfer {
  public:
    static Result<std::unique_ptr<Transfer>> prepare(const Request& request) {
        auto transfer = std::unique_ptr<Transfer>(new Transfer());
        if (auto failed = transfer->configure(request)) {
            return std::unexpected(*failed);
        }
        return transfer;
    }

    CURL* easy() const { return m_easy.get(); }

    // Runs the transfer; the error text comes from curl's error buffer when it wrote one.
    std::optional<Error> perform() {
        CURLcode code = curl_easy_perform(m_easy.get());
        if (code == CURLE_OK) {
            return std::nullopt;
        }
        return describe(code);
    }

    // Runs the transfer as perform() does, and also between waits of at most
    // keep_going_check_ms asks `keep_going`; when that says no, the transfer ends at once and
    // `stopped` is set.
    std::optional<Error> perform_watched(const std::function<bool()>& keep_going, bool& stopped) {
        Watch watch(m_easy.get());
        if (!watch.ready())
            return Error("could not set up the transfer");
        std::optional<CURLcode> done;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(watch.multi(), &running) != CURLM_OK)
                return Error("could not run the transfer");
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(watch.multi(), &queued)) {
                if (message->msg == CURLMSG_DONE)
                    done = message->data.result;
            }
            if (done || running == 0)
                break;
            if (!keep_going()) {
                stopped = true;
                return Error("aborted by receiver");
            }
            if (curl_multi_poll(watch.multi(), nullptr, 0, keep_going_check_ms, nullptr) !=
                CURLM_OK)
                return Error("could not run the transfer");
        }
        if (done.value_or(CURLE_OK) == CURLE_OK)
            return std::nullopt;
        return describe(*done);
    }

    Error describe(CURLcode code) const {
        if (m_error[0] != '\0') {
            return Error(std::string(m_error.data()), cause_of(code));
        }
        return Error(curl_easy_strerror(code), cause_of(code));
    }

    static Error::Cause cause_of(CURLcode code) {
        switch (code) {
        case CURLE_COULDNT_CONNECT:
            return Error::Cause::Refused;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return Error::Cause::Reset;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            return Error::Cause::Closed;
        case CURLE_OPERATION_TIMEDOUT:
            return Error::Cause::Stalled;
        default:
            return Error::Cause::Other;
        }
    }

    std::uint16_t status() const {
        long status = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
        return static_cast<std::uint16_t>(status);
    }

    std::optional<std::uint64_t> content_length() const {
        curl_off_t length = -1;
        if (curl_easy_getinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) !=
                CURLE_OK ||
            length < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(length);
    }

  private:
    Transfer() : m_easy(curl_easy_init()) { m_error[0] = '\0'; }

    template<typename T> bool set(CURLoption option, T value) {
        return curl_easy_setopt(m_easy.get(), option, value) == CURLE_OK;
    }

    std::optional<Error> configure(const Request& request) {
        if (!m_easy) {
            return Error("could not create a transfer");
        }
        bool https = starts_with_ignoring_case(request.url, "https:");
        bool ok = set(CURLOPT_ERRORBUFFER, m_error.data()) &&
                  set(CURLOPT_SHARE, SharedClient::get().share()) &&
                  // Several threads transfer at once; curl must not use signals for time-outs.
                  set(CURLOPT_NOSIGNAL, 1L) && set(CURLOPT_URL, request.url.c_str()) &&
                  set(CURLOPT_PROTOCOLS_STR, "http,https") &&
                  set(CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms) &&
                  set(CURLOPT_LOW_SPEED_LIMIT, low_speed_limit) &&
                  set(CURLOPT_LOW_SPEED_TIME, low_speed_time_s) &&
                  set(CURLOPT_BUFFERSIZE, receive_buffer) && set(CURLOPT_SSL_VERIFYPEER, 1L) &&
                  set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (ok && request.deadline) {
            ok = set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline->count()));
        }
        if (ok && request.redirects == Redirects::Follow) {
            // Never downgrade: a redirect may leave https only for https.
            ok = set(CURLOPT_FOLLOWLOCATION, 1L) && set(CURLOPT_MAXREDIRS, max_redirects) &&
                 set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
        } else if (ok) {
            ok = set(CURLOPT_FOLLOWLOCATION, 0L);
        }
        if (ok) {
            if (auto proxy = system_proxy(request.url)) {
                ok = set(CURLOPT_PROXY, proxy->url.c_str()) &&
                     set(CURLOPT_NOPROXY, proxy->exceptions.c_str());
            }
        }
        if (ok && request.method == Method::Post) {
            const std::string& body = request.body ? *request.body : m_empty;
            ok = set(CURLOPT_POST, 1L) &&
                 set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
                 set(CURLOPT_POSTFIELDS, body.data());
        } else if (ok) {
            ok = set(CURLOPT_HTTPGET, 1L);
        }
        if (!ok) {
            return Error("could not set up the transfer");
        }
        return set_headers(request);
    }

    std::optional<Error> set_headers(const Request& request) {
        // curl would add "Accept: */*", "Expect: 100-continue" and, for a POST without one, a
        // form content type; an empty value removes each, so only the caller's headers go out.
        std::vector<std::string> lines;
        lines.reserve(request.headers.size() + 3);
        for (const auto& header : request.headers) {
            if (header.name.empty() || header.name.find_first_of(":\r\n") != std::string::npos ||
                header.value.find_first_of("\r\n") != std::string::npos) {
                return Error("invalid header: " + header.name);
            }
            // "Name;" is curl's way of sending a header with an empty value.
            lines.push_back(header.value.empty() ? header.name + ";"
                                                 : header.name + ": " + header.value);
        }
        if (!has_header(request, "accept")) {
            lines.emplace_back("Accept:");
        }
        if (!has_header(request, "expect")) {
            lines.emplace_back("Expect:");
        }
        if (request.method == Method::Post && !has_header(request, "content-type")) {
            lines.emplace_back("Content-Type:");
        }
        curl_slist* list = nullptr;
        for (const auto& line : lines) {
            curl_slist* grown = curl_slist_append(list, line.c_str());
            if (!grown) {
                curl_slist_free_all(list);
                return Error("out of memory for request headers");
            }
            list = grown;
        }
        m_headers.reset(list);
        if (!set(CURLOPT_HTTPHEADER, m_headers.get())) {
            return Error("could not set up the transfer");
        }
        return std::nullopt;
    }

    Easy m_easy;
    HeaderList m_headers;
    std::array<char, CURL_ERROR_SIZE + 1> m_error{};
    const std::string m_empty;
};

// The body of a reply read whole, which stops growing at `reply_limit`.
struct BoundedBody {
    std::string text;
    bool too_large = false;
};

std::size_t append_to_body(char* data, std::size_t size, std::size_t count, void* target) {
    auto* body = static_cast<BoundedBody*>(target);
    const std::size_t length = size * count;
    if (length > reply_limit - body->text.size()) {
        body->too_large = true;
        return 0; // anything but the frame length stops the transfer
    }
    body->text.append(data, length);
    return length;
}

struct StreamState {
    Transfer* transfer;
    const Receiver* receiver;
    bool responded = false;
    bool stopped = false;

    bool respond() {
        responded = true;
        if (receiver->on_header) {
            // Only the final reply's headers: those of redirects followed are not asked for.
            curl_header* previous = nullptr;
            while (curl_header* header =
                       curl_easy_nextheader(transfer->easy(), CURLH_HEADER, -1, previous)) {
                receiver->on_header(header->name, header->value);
                previous = header;
            }
        }
        if (receiver->on_response &&
            !receiver->on_response(transfer->status(), transfer->content_length())) {
            stopped = true;
            return false;
        }
        return true;
    }
};

std::size_t hand_frame(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    std::size_t length = size * count;
    if (!state->responded && !state->respond()) {
        return 0; // anything but the frame length stops the transfer
    }
    if (length == 0) {
        return 0;
    }
    if (state->receiver->on_data &&
        !state->receiver->on_data(std::span<const char>(data, length))) {
        state->stopped = true;
        return 0; // anything but the frame length stops the transfer
    }
    return length;
}

int ask_keep_going(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<StreamState*>(user);
    if (!state->receiver->keep_going()) {
        state->stopped = true;
        return 1; // anything but 0 stops the transfer
    }
    return 0;
}

} // namespace

void initialise() {
    SharedClient::get();
}

Result<Response> send(const Request& request) {
    auto transfer = TRY(Transfer::prepare(request));
    BoundedBody body;
    CURL* easy = transfer->easy();
    if (curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append_to_body) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body) != CURLE_OK) {
        return std::unexpected(Error("could not set up the transfer"));
    }
    auto failed = transfer->perform();
    if (body.too_large) {
        return std::unexpected(
            Error("reply body larger than " + std::to_string(reply_limit) + " bytes"));
    }
    if (failed) {
        return std::unexpected(*failed);
    }
    return Response{transfer->status(), std::move(body.text)};
}

Result<std::uint16_t> stream(const Request& request, const Receiver& receiver) {
    auto transfer = TRY(Transfer::prepare(request));
    StreamState state{transfer.get(), &receiver};
    CURL* easy = transfer->easy();
    if (curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &hand_frame) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state) != CURLE_OK) {
        return std::unexpected(Error("could not set up the transfer"));
    }
    if (receiver.keep_going &&
        (curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ask_keep_going) != CURLE_OK ||
         curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state) != CURLE_OK ||
         curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) != CURLE_OK)) {
        return std::unexpected(Error("could not set up the transfer"));
    }
    auto failed = receiver.keep_going
                      ? transfer->perform_watched(receiver.keep_going, state.stopped)
                      : transfer->perform();
    if (state.stopped) {
        return std::unexpected(Error("aborted by receiver"));
    }
    if (failed) {
        return std::unexpected(*failed);
    }
    // A reply without a body never reached the write callback.
    if (!state.responded && !state.respond()) {
        return std::unexpected(Error("aborted by receiver"));
    }
    return transfer->status();
}

std::string status_description(std::uint16_t status) {
    // The wording curl itself uses when a transfer fails on an HTTP status.
    return "The requested URL returned error: " + std::to_string(status);
}

} // namespace lumbrin::http

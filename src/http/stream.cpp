#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "http/http.hpp"
#include "http/refusal_log.hpp"
#include "http/transfer.hpp"
#include "result/try.hpp"

namespace lumbrin::http {

namespace {

// How long a watched transfer waits on its sockets before it asks again whether to go on: curl
// calls the progress function only about once a second while a connection is silent, too late
// for a player's Cancel.
constexpr int keep_going_check_ms = 100;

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

// Runs the transfer as Transfer::perform does, and also between waits of at most
// keep_going_check_ms asks `keep_going`; when that says no, the transfer ends at once and
// `stopped` is set.
std::optional<Error> perform_watched(const Transfer& transfer,
                                     const std::function<bool()>& keep_going, bool& stopped) {
    Watch watch(transfer.easy());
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
        // curl_multi_wait, not curl_multi_poll (7.66, newer than macOS 11's curl): it returns at
        // once when curl has no socket to wait on yet (a name being looked up), so the wait is
        // then ours, no longer than curl's own next deadline.
        int sockets = 0;
        if (curl_multi_wait(watch.multi(), nullptr, 0, keep_going_check_ms, &sockets) != CURLM_OK)
            return Error("could not run the transfer");
        if (sockets == 0) {
            long deadline_ms = -1;
            if (curl_multi_timeout(watch.multi(), &deadline_ms) != CURLM_OK)
                return Error("could not run the transfer");
            const long wait_ms = deadline_ms < 0 ? keep_going_check_ms
                                                 : std::min<long>(deadline_ms, keep_going_check_ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        }
    }
    if (done.value_or(CURLE_OK) == CURLE_OK)
        return std::nullopt;
    return transfer.describe(*done);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The header lines of the final reply, read as curl hands them over one by one. Each status line
// begins a reply anew (an interim 1xx, a redirect that is followed, a proxy's answer to
// CONNECT), so only the last reply's headers remain; lines after its blank line are trailers.
// Names and values as curl's header API gives them (curl_easy_nextheader, 7.83, is newer than
// macOS 11's curl): the value without the white space around it, a folded line joined to the
// value before it by one blank.
class FinalHeaders {
  public:
    void take(std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            m_headers.clear();
            m_in_head = true;
            return;
        }
        if (!m_in_head)
            return;
        if (line.empty()) {
            m_in_head = false;
            return;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // A folded line keeps the last of its leading blanks, as curl joins them.
            const auto text = line.find_first_not_of(" \t");
            if (!m_headers.empty() && text != std::string_view::npos) {
                m_headers.back().value.push_back(line[text - 1]);
                m_headers.back().value.append(trimmed(line));
            }
            return;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        m_headers.push_back(Header{std::string(line.substr(0, colon)),
                                   std::string(trimmed(line.substr(colon + 1)))});
    }

    const std::vector<Header>& headers() const { return m_headers; }

  private:
    std::vector<Header> m_headers;
    bool m_in_head = false;
};

struct StreamState {
    Transfer* transfer;
    const Receiver* receiver;
    FinalHeaders headers{};
    bool responded = false;
    bool stopped = false;

    bool respond() {
        responded = true;
        if (receiver->on_header) {
            for (const auto& header : headers.headers())
                receiver->on_header(header.name, header.value);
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

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<StreamState*>(user)->headers.take(std::string_view(data, size * count));
    return size * count;
}

int ask_keep_going(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* state = static_cast<StreamState*>(user);
    if (!state->receiver->keep_going()) {
        state->stopped = true;
        return 1; // anything but 0 stops the transfer
    }
    return 0;
}

Result<std::uint16_t> run(const Request& request, Transfer* transfer, const Receiver& receiver) {
    StreamState state{transfer, &receiver};
    CURL* easy = transfer->easy();
    if (curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &hand_frame) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state) != CURLE_OK) {
        return std::unexpected(Error("could not set up the transfer"));
    }
    if (receiver.on_header &&
        (curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &take_header) != CURLE_OK ||
         curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state) != CURLE_OK)) {
        return std::unexpected(Error("could not set up the transfer"));
    }
    if (receiver.keep_going &&
        (curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ask_keep_going) != CURLE_OK ||
         curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state) != CURLE_OK ||
         curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L) != CURLE_OK)) {
        return std::unexpected(Error("could not set up the transfer"));
    }
    auto failed = receiver.keep_going
                      ? perform_watched(*transfer, receiver.keep_going, state.stopped)
                      : transfer->perform();
    // Whether the receiver stopped at it or curl failed on it, an error status was answered.
    log_refusal(request, transfer->status());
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

} // namespace

Result<std::uint16_t> stream(const Request& request, const Receiver& receiver) {
    auto transfer = TRY(Transfer::prepare(request));
    return run(request, transfer.get(), receiver);
}

struct Connection::Handle {
    Easy easy;
};

Connection::Connection() : m_handle(std::make_unique<Handle>()) {}
Connection::~Connection() = default;

Result<std::uint16_t> Connection::stream(const Request& request, const Receiver& receiver) {
    auto transfer = TRY(Transfer::prepare(request, std::move(m_handle->easy)));
    auto result = run(request, transfer.get(), receiver);
    // A transfer the receiver stopped midway leaves a connection curl closes by itself.
    m_handle->easy = transfer->release();
    return result;
}

} // namespace lumbrin::http

#include "http/shared_client.hpp"

#include <array>
#include <cstdlib>
#include <mutex>

#include "http/http.hpp"
#include "sys/diagnostics.hpp"

namespace lumbrin::http {

namespace {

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
                sys::diagnostic("failed to build the shared http client");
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

} // namespace

void initialise() {
    SharedClient::get();
}

CURLSH* shared_handle() {
    return SharedClient::get().share();
}

} // namespace lumbrin::http

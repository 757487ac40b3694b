// The saved session in the freedesktop Secret Service (gnome-keyring, KeePassXC, ...) through
// libsecret: one item in the default collection with the string attributes service and
// account, its secret the token's bytes with content type text/plain.
//
// Every operation runs under one time limit: a hung service would otherwise hold the calling
// command for libsecret's 25 s D-Bus time-out per call. When the service has restarted since
// this process first used it, libsecret's cached connection keeps failing, so an operation
// that fails for any reason other than the time limit or a locked keyring is tried once more
// on a fresh connection.
//
// A locked keyring is reported as "the store cannot be used", not as "no session": libsecret
// returns locked items without their secret, and treating that as signed out would make the
// launcher look signed out until the keyring is unlocked, and would let a sign-in add a second
// item beside the locked one.
#if defined(__APPLE__)
#error "keychain_linux.cpp is the Secret Service backend; macOS builds keychain_macos.mm"
#endif

#include "keychain/store.hpp"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace lumbrin::keychain::store {

namespace {

constexpr auto time_limit = std::chrono::seconds(5);

const SecretSchema schema = {
    "com.tallowgames.lumbrin",
    // Items stored by other tools (secret-tool) carry no schema name and must still match.
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using CancellablePtr = std::unique_ptr<GCancellable, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;

// Cancels the operation's GCancellable when the time limit passes first.
class Watchdog {
  public:
    Watchdog() : m_cancellable(g_cancellable_new()) {
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            if (m_cv.wait_for(lock, time_limit, [this] { return m_done; }))
                return;
            m_fired = true;
            g_cancellable_cancel(m_cancellable.get());
        });
    }
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_one();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }
    bool fired() {
        std::lock_guard lock(m_mutex);
        return m_fired;
    }

  private:
    CancellablePtr m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_fired = false;
    std::thread m_thread;
};

Failure unavailable(std::string description) {
    return {Failure::Kind::Unavailable, std::move(description)};
}

Failure locked() {
    return {Failure::Kind::Locked, "the keyring that holds the saved sign-in is locked"};
}

// D-Bus transport failures and a locked keyring mean the store cannot be used; anything the
// service itself refuses is a failure of the operation.
Failure classify(const GError* error, Watchdog& watchdog) {
    if (watchdog.fired())
        return unavailable("the Secret Service did not answer within " +
                           std::to_string(time_limit.count()) + " seconds");
    std::string message = error->message ? error->message : "unknown error";
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        return unavailable(std::move(message));
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return locked();
    return {Failure::Kind::Operation, std::move(message)};
}

AttributesPtr item_attributes() {
    return AttributesPtr(secret_attributes_build(&schema, "service",
                                                 std::string(store::service).c_str(), "account",
                                                 std::string(store::account).c_str(), nullptr));
}

std::expected<ServicePtr, Failure> connect(Watchdog& watchdog) {
    GError* raw = nullptr;
    ServicePtr service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, watchdog.cancellable(), &raw));
    ErrorPtr error(raw);
    if (!service) {
        if (watchdog.fired())
            return std::unexpected(classify(error.get(), watchdog));
        return std::unexpected(unavailable(error ? error->message : "no Secret Service"));
    }
    return service;
}

// Runs `attempt` (a function of the service and the watchdog) and, unless the time limit
// passed or the keyring is locked, once more on a fresh connection.
template<typename Attempt> auto with_retry(Attempt attempt) -> decltype(attempt(nullptr, nullptr)) {
    Watchdog watchdog;
    decltype(attempt(nullptr, nullptr)) result;
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            secret_service_disconnect();
        auto service = connect(watchdog);
        if (!service)
            result = std::unexpected(service.error());
        else
            result = attempt(service->get(), &watchdog);
        if (result || watchdog.fired() || result.error().kind == Failure::Kind::Locked)
            break;
    }
    if (watchdog.fired()) {
        // Whatever state the cancelled calls left behind, the next operation starts afresh.
        secret_service_disconnect();
    }
    return result;
}

std::expected<std::optional<std::string>, Failure> read_once(SecretService* service,
                                                             Watchdog* watchdog) {
    auto attributes = item_attributes();
    GError* raw = nullptr;
    ItemListPtr items(secret_service_search_sync(
        service, &schema, attributes.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        watchdog->cancellable(), &raw));
    ErrorPtr error(raw);
    if (error)
        return std::unexpected(classify(error.get(), *watchdog));
    bool any_locked = false;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            any_locked = true;
            continue;
        }
        ValuePtr value(secret_item_get_secret(item));
        if (!value)
            return std::unexpected(
                Failure{Failure::Kind::Operation, "the service did not hand out the secret"});
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(data, length));
    }
    if (any_locked)
        return std::unexpected(locked());
    return std::optional<std::string>();
}

// An item found by attributes gets the new data in place. Asking the service to replace on
// creation would not do: it replaces only an item with exactly the same attributes, and items
// written by other tools lack the schema name libsecret adds, so a second item would appear.
std::expected<void, Failure> write_once(SecretService* service, Watchdog* watchdog,
                                        std::string_view data) {
    auto attributes = item_attributes();
    ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
    GError* raw = nullptr;
    ItemListPtr items(secret_service_search_sync(service, &schema, attributes.get(),
                                                 SECRET_SEARCH_ALL, watchdog->cancellable(), &raw));
    ErrorPtr error(raw);
    if (error)
        return std::unexpected(classify(error.get(), *watchdog));
    bool any_locked = false;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            any_locked = true;
            continue;
        }
        secret_item_set_secret_sync(item, value.get(), watchdog->cancellable(), &raw);
        error.reset(raw);
        if (error)
            return std::unexpected(classify(error.get(), *watchdog));
        return {};
    }
    if (any_locked)
        return std::unexpected(locked());
    // The label is what keyring managers list; the macOS keychain shows the service there too.
    const std::string label(store::service);
    secret_service_store_sync(service, &schema, attributes.get(), SECRET_COLLECTION_DEFAULT,
                              label.c_str(), value.get(), watchdog->cancellable(), &raw);
    error.reset(raw);
    if (error)
        return std::unexpected(classify(error.get(), *watchdog));
    return {};
}

std::expected<void, Failure> delete_once(SecretService* service, Watchdog* watchdog) {
    auto attributes = item_attributes();
    GError* raw = nullptr;
    // FALSE without an error means there was no item, which is what clearing wants.
    secret_service_clear_sync(service, &schema, attributes.get(), watchdog->cancellable(), &raw);
    ErrorPtr error(raw);
    if (error)
        return std::unexpected(classify(error.get(), *watchdog));
    return {};
}

} // namespace

std::expected<std::optional<std::string>, Failure> read_item() {
    return with_retry([](SecretService* s, Watchdog* w) { return read_once(s, w); });
}

std::expected<void, Failure> write_item(std::string_view data) {
    return with_retry([data](SecretService* s, Watchdog* w) { return write_once(s, w, data); });
}

std::expected<void, Failure> delete_item() {
    return with_retry([](SecretService* s, Watchdog* w) { return delete_once(s, w); });
}

} // namespace lumbrin::keychain::store

// Keychain items as Secret Service items through libsecret's synchronous calls, each bounded in time.
#include "Platform/Keychain/SecretServiceKeychainBackend.h"

#include "Platform/Keychain/FileKeychainBackend.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/System/Info.h"
#include "Platform/Core/Log.h"

#pragma push_macro("signals")
#undef signals
// For the collection's D-Bus path, which tells a dismissed prompt from a made collection; the
// calls have not changed since libsecret 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin {

namespace {

constexpr char applicationName[] = "tavrin";

const SecretSchema schema = {
    "app.tavrin.Keychain",
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"accessible", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

template <typename T>
struct Unref {
    void operator()(T* p) const
    {
        if (p)
            g_object_unref(p);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, Unref<T>>;

struct ValueUnref {
    void operator()(SecretValue* v) const
    {
        if (v)
            secret_value_unref(v);
    }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct TableUnref {
    void operator()(GHashTable* t) const
    {
        if (t)
            g_hash_table_unref(t);
    }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

class Error {
public:
    Error() = default;
    ~Error()
    {
        if (error_)
            g_error_free(error_);
    }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    GError** out() { return &error_; }
    const GError* get() const { return error_; }

private:
    GError* error_ = nullptr;
};

// The service's answers in the keychain's status numbers. A call that ended without an error
// but without its result had its prompt dismissed; one the call limit cut short is treated so too.
int statusOf(const GError* error)
{
    if (!error)
        return KeychainStatus::authFailed;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
        case SECRET_ERROR_IS_LOCKED: return KeychainStatus::interactionNotAllowed;
        case SECRET_ERROR_NO_SUCH_OBJECT: return KeychainStatus::itemNotFound;
        case SECRET_ERROR_ALREADY_EXISTS: return KeychainStatus::duplicateItem;
        default: break;
        }
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED))
        return KeychainStatus::authFailed;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)
        || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return KeychainStatus::notAvailable;
    // An answer with no better figure: the words go to the log (they name objects, never values).
    qCWarning(lcKeychain).noquote() << Log::line("secret_service_failed", {{"error", QString::fromUtf8(error->message)}});
    return KeychainStatus::io;
}

// One thread cancels every call that outlives its limit, started with the first call and kept: a
// thread made and joined for each call cost a keychain read some fifty microseconds.
class Watchdog {
public:
    static Watchdog& instance()
    {
        // Never destroyed: its thread waits until the process ends.
        static Watchdog* watchdog = new Watchdog;
        return *watchdog;
    }

    std::uint64_t watch(GCancellable* cancellable, std::chrono::steady_clock::time_point deadline)
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t id = ++last_;
        watched_.emplace(id, Watched{GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable))), deadline});
        changed_.notify_one();
        return id;
    }

    void forget(std::uint64_t id)
    {
        std::lock_guard lock(mutex_);
        watched_.erase(id);
    }

private:
    struct Watched {
        GObjectPtr<GCancellable> cancellable;
        std::chrono::steady_clock::time_point deadline;
    };

    Watchdog()
    {
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (watched_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto next = watched_.begin()->second.deadline;
            for (const auto& [id, w] : watched_)
                next = std::min(next, w.deadline);
            if (changed_.wait_until(lock, next) == std::cv_status::no_timeout)
                continue;
            const auto now = std::chrono::steady_clock::now();
            for (auto it = watched_.begin(); it != watched_.end();) {
                if (it->second.deadline <= now) {
                    g_cancellable_cancel(it->second.cancellable.get());
                    it = watched_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Watched> watched_;
    std::uint64_t last_ = 0;
};

// A cancellable that cancels itself after `limit`: no call waits on the service, or on a prompt
// nobody answers, for longer.
class CallLimit {
public:
    explicit CallLimit(std::chrono::milliseconds limit = SecretServiceKeychainBackend::callLimit)
        : cancellable_(g_cancellable_new()),
          watch_(Watchdog::instance().watch(cancellable_.get(), std::chrono::steady_clock::now() + limit))
    {
    }
    ~CallLimit() { Watchdog::instance().forget(watch_); }
    CallLimit(const CallLimit&) = delete;
    CallLimit& operator=(const CallLimit&) = delete;

    GCancellable* get() const { return cancellable_.get(); }

private:
    GObjectPtr<GCancellable> cancellable_;
    std::uint64_t watch_;
};

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

const char* accessibleName(KeychainAccessibility a)
{
    return a == KeychainAccessibility::afterFirstUnlockThisDeviceOnly ? "afterFirstUnlockThisDeviceOnly"
                                                                       : "whenUnlockedThisDeviceOnly";
}

KeychainAccessibility accessibleOf(SecretItem* item)
{
    TablePtr attributes(secret_item_get_attributes(item));
    const auto* value = attributes ? static_cast<const char*>(g_hash_table_lookup(attributes.get(), "accessible")) : nullptr;
    return value && qstrcmp(value, "afterFirstUnlockThisDeviceOnly") == 0 ? KeychainAccessibility::afterFirstUnlockThisDeviceOnly
                                                                          : KeychainAccessibility::whenUnlockedThisDeviceOnly;
}

// The attributes that find an item; with `accessible`, those an item is written with.
TablePtr attributesOf(const KeychainQuery& query, std::optional<KeychainAccessibility> accessible = std::nullopt)
{
    TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    auto put = [&](const char* name, const QByteArray& value) {
        g_hash_table_insert(table.get(), g_strdup(name), g_strdup(value.constData()));
    };
    put("application", applicationName);
    // This program's own place is named by its identifier, as an app's own access group is.
    put("access-group", utf8(query.accessGroup.value_or(Info::programIdentifier())));
    put("service", utf8(query.service));
    put("account", utf8(query.account));
    if (accessible)
        put("accessible", accessibleName(*accessible));
    return table;
}

struct Items {
    ~Items() { g_list_free_full(list, g_object_unref); }
    GList* list = nullptr;
    bool empty() const { return list == nullptr; }
    bool anyLocked() const
    {
        for (GList* l = list; l; l = l->next) {
            if (secret_item_get_locked(SECRET_ITEM(l->data)))
                return true;
        }
        return false;
    }
};

} // namespace

struct SecretServiceKeychainBackend::Connection {
    std::mutex mutex;
    GObjectPtr<SecretService> service;

    // The service with an open session, or the status that says why there is none.
    int open(SecretService*& out)
    {
        std::lock_guard lock(mutex);
        if (!service) {
            CallLimit limit;
            Error error;
            service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, limit.get(), error.out()));
            if (!service)
                return error.get() ? statusOf(error.get()) : KeychainStatus::notAvailable;
        }
        out = service.get();
        return KeychainStatus::success;
    }

    int search(const KeychainQuery& query, Items& items)
    {
        SecretService* s = nullptr;
        if (const int status = open(s); status != KeychainStatus::success)
            return status;
        CallLimit limit;
        Error error;
        TablePtr attributes = attributesOf(query);
        items.list = secret_service_search_sync(s, &schema, attributes.get(),
                                                SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), limit.get(),
                                                error.out());
        return error.get() ? statusOf(error.get()) : KeychainStatus::success;
    }

    // The collection new items go to, null when the service has none yet; `locked` is asked of
    // the service itself, not taken from a cached property.
    int defaultCollection(GObjectPtr<SecretCollection>& collection, bool& locked)
    {
        SecretService* s = nullptr;
        if (const int status = open(s); status != KeychainStatus::success)
            return status;
        CallLimit limit;
        Error error;
        collection.reset(secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, limit.get(),
                                                          error.out()));
        if (error.get())
            return statusOf(error.get());
        if (!collection)
            return KeychainStatus::success;
        GDBusProxy* proxy = G_DBUS_PROXY(collection.get());
        GVariant* reply = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(proxy), g_dbus_proxy_get_name(proxy), g_dbus_proxy_get_object_path(proxy),
            "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, limit.get(), error.out());
        if (!reply)
            return statusOf(error.get());
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        locked = boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
        if (boxed)
            g_variant_unref(boxed);
        g_variant_unref(reply);
        return KeychainStatus::success;
    }

    // A service without any keyring makes one when the user agrees in its prompt, as libsecret's
    // own store does; a dismissed prompt, or one left open past the call limit, is a refusal.
    int createDefaultCollection(GObjectPtr<SecretCollection>& collection)
    {
        SecretService* s = nullptr;
        if (const int status = open(s); status != KeychainStatus::success)
            return status;
        CallLimit limit;
        Error error;
        TablePtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, GDestroyNotify(g_variant_unref)));
        g_hash_table_insert(properties.get(), gpointer("org.freedesktop.Secret.Collection.Label"),
                            g_variant_ref_sink(g_variant_new_string("默认密钥环")));
        gchar* path = secret_service_create_collection_dbus_path_sync(s, properties.get(), SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_CREATE_NONE, limit.get(), error.out());
        // A dismissed prompt made nothing: no path, or the empty path "/".
        if (!path || qstrcmp(path, "/") == 0) {
            g_free(path);
            return statusOf(error.get());
        }
        collection.reset(secret_collection_new_for_dbus_path_sync(s, path, SECRET_COLLECTION_NONE, limit.get(), error.out()));
        g_free(path);
        return collection ? KeychainStatus::success : statusOf(error.get());
    }

    // For a query that found nothing: missing, unless the collection it would be in is locked
    // (then nobody can tell, and a caller must not take it for missing).
    int absence()
    {
        GObjectPtr<SecretCollection> collection;
        bool locked = false;
        if (const int status = defaultCollection(collection, locked); status != KeychainStatus::success)
            return status;
        return collection && locked ? KeychainStatus::interactionNotAllowed : KeychainStatus::itemNotFound;
    }
};

SecretServiceKeychainBackend::SecretServiceKeychainBackend(std::shared_ptr<FileKeychainBackend> files)
    : connection_(std::make_unique<Connection>()), files_(files ? std::move(files) : std::make_shared<FileKeychainBackend>())
{
}

SecretServiceKeychainBackend::~SecretServiceKeychainBackend() = default;

bool SecretServiceKeychainBackend::answers(std::chrono::milliseconds limit)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
    CallLimit bound(limit);
    Error error;
    GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, bound.get(), error.out()));
    return service && !error.get();
}

KeychainLookup SecretServiceKeychainBackend::findInService(const KeychainQuery& query, bool withClass)
{
    // Calls to the service itself, the fewest that give an item's value and class: the items that
    // match, the secret of the first unlocked one, and (for its class) its attributes. libsecret's
    // search makes a proxy of every item first, with a match rule at the bus and a load of its
    // properties each; that made a read, as the cloud client makes two around every call, six calls.
    SecretService* s = nullptr;
    if (const int status = connection_->open(s); status != KeychainStatus::success)
        return {status, std::nullopt};
    GDBusProxy* proxy = G_DBUS_PROXY(s);
    GDBusConnection* bus = g_dbus_proxy_get_connection(proxy);
    const gchar* name = g_dbus_proxy_get_name(proxy);
    CallLimit limit;
    const auto call = [&](const gchar* path, const gchar* interface, const gchar* method, GVariant* arguments,
                          const GVariantType* answer, int& status) -> GVariant* {
        Error error;
        GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, arguments, answer,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, limit.get(), error.out());
        status = reply ? KeychainStatus::success : statusOf(error.get());
        return reply;
    };
    struct VariantUnref {
        void operator()(GVariant* v) const
        {
            if (v)
                g_variant_unref(v);
        }
    };
    using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

    GVariantBuilder match;
    g_variant_builder_init(&match, G_VARIANT_TYPE("a{ss}"));
    {
        TablePtr attributes = attributesOf(query);
        GHashTableIter it;
        gpointer key = nullptr, value = nullptr;
        g_hash_table_iter_init(&it, attributes.get());
        while (g_hash_table_iter_next(&it, &key, &value))
            g_variant_builder_add(&match, "{ss}", static_cast<const char*>(key), static_cast<const char*>(value));
        // As libsecret searches with a schema.
        g_variant_builder_add(&match, "{ss}", "xdg:schema", schema.name);
    }
    int status = KeychainStatus::success;
    const VariantPtr found(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
                                g_variant_new("(a{ss})", &match), G_VARIANT_TYPE("(aoao)"), status));
    if (!found)
        return {status, std::nullopt};
    const VariantPtr unlocked(g_variant_get_child_value(found.get(), 0));
    const VariantPtr locked(g_variant_get_child_value(found.get(), 1));
    if (g_variant_n_children(unlocked.get()) == 0) {
        if (g_variant_n_children(locked.get()) == 0)
            return {connection_->absence(), std::nullopt};
        return {KeychainStatus::interactionNotAllowed, std::nullopt};
    }
    const gchar* item = nullptr;
    g_variant_get_child(unlocked.get(), 0, "&o", &item);

    const gchar* session = secret_service_get_session_dbus_path(s);
    if (!session) {
        Error error;
        if (!secret_service_ensure_session_sync(s, limit.get(), error.out()))
            return {statusOf(error.get()), std::nullopt};
        session = secret_service_get_session_dbus_path(s);
    }
    const gchar* items[] = {item, nullptr};
    const VariantPtr secrets(call("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "GetSecrets",
                                  g_variant_new("(^aoo)", items, session),
                                  G_VARIANT_TYPE("(a{o(oayays)})"), status));
    if (!secrets)
        return {status, std::nullopt};
    const VariantPtr byPath(g_variant_get_child_value(secrets.get(), 0));
    const VariantPtr secret(g_variant_lookup_value(byPath.get(), item, G_VARIANT_TYPE("(oayays)")));
    ValuePtr value(secret ? secret_service_decode_dbus_secret(s, secret.get()) : nullptr);
    if (!value)
        return {KeychainStatus::decode, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    KeychainItem read{QByteArray(bytes, qsizetype(length)), KeychainAccessibility::whenUnlockedThisDeviceOnly};
    if (!withClass)
        return {KeychainStatus::success, std::move(read)};

    const VariantPtr attributes(call(item, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                                     G_VARIANT_TYPE("(v)"), status));
    if (!attributes)
        return {status, std::nullopt};
    VariantPtr boxed;
    {
        GVariant* inner = nullptr;
        g_variant_get(attributes.get(), "(v)", &inner);
        boxed.reset(inner);
    }
    const gchar* accessible = nullptr;
    const bool background = boxed && g_variant_is_of_type(boxed.get(), G_VARIANT_TYPE("a{ss}"))
        && g_variant_lookup(boxed.get(), "accessible", "&s", &accessible)
        && qstrcmp(accessible, "afterFirstUnlockThisDeviceOnly") == 0;
    if (background)
        read.accessibility = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
    return {KeychainStatus::success, std::move(read)};
}

std::optional<KeychainLookup> SecretServiceKeychainBackend::leftover(const KeychainQuery& query)
{
    try {
        if (!QFileInfo::exists(files_->itemPath(query)))
            return std::nullopt;
    } catch (const FileError&) {
        return std::nullopt; // no container, so no file items either
    }
    return files_->find(query);
}

void SecretServiceKeychainBackend::dropLeftover(const KeychainQuery& query)
{
    try {
        if (QFileInfo::exists(files_->itemPath(query)))
            files_->remove(query);
    } catch (const FileError&) {
    }
}

KeychainLookup SecretServiceKeychainBackend::find(const KeychainQuery& query)
{
    KeychainLookup found = findInService(query);
    if (found.status != KeychainStatus::itemNotFound)
        return found;
    // A file item not moved in yet (the service refused it at start-up) is still this item.
    std::optional<KeychainLookup> file = leftover(query);
    if (!file)
        return found;
    if (file->status == KeychainStatus::success && file->item)
        moveOne(query, *file->item);
    return *file;
}

KeychainValue SecretServiceKeychainBackend::findValue(const KeychainQuery& query)
{
    KeychainLookup found = findInService(query, false);
    // A file item not moved in yet takes find()'s way.
    if (found.status == KeychainStatus::itemNotFound)
        found = find(query);
    return {found.status, found.item ? std::optional<QByteArray>(std::move(found.item->value)) : std::nullopt};
}

int SecretServiceKeychainBackend::update(const KeychainQuery& query, const KeychainChanges& changes)
{
    Items items;
    if (const int status = connection_->search(query, items); status != KeychainStatus::success)
        return status;
    if (items.empty()) {
        const int absent = connection_->absence();
        std::optional<KeychainLookup> file = absent == KeychainStatus::itemNotFound ? leftover(query) : std::nullopt;
        if (!file)
            return absent;
        if (file->status != KeychainStatus::success || !file->item)
            return file->status;
        // The item still lives in its file: it moves in with the change.
        KeychainItem item = *file->item;
        if (changes.value)
            item.value = *changes.value;
        if (changes.accessibility)
            item.accessibility = *changes.accessibility;
        const int added = addItem(query, item, true);
        if (added == KeychainStatus::success)
            dropLeftover(query);
        return added;
    }
    if (items.anyLocked())
        return KeychainStatus::interactionNotAllowed;
    for (GList* l = items.list; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        if (changes.value) {
            CallLimit limit;
            Error error;
            ValuePtr value(secret_value_new(changes.value->constData(), changes.value->size(), "application/octet-stream"));
            if (!secret_item_set_secret_sync(item, value.get(), limit.get(), error.out()))
                return statusOf(error.get());
        }
        if (changes.accessibility && accessibleOf(item) != *changes.accessibility) {
            CallLimit limit;
            Error error;
            TablePtr attributes = attributesOf(query, changes.accessibility);
            if (!secret_item_set_attributes_sync(item, &schema, attributes.get(), limit.get(), error.out()))
                return statusOf(error.get());
        }
    }
    // A file copy the service refused to take earlier is older than what was just written.
    if (changes.value)
        dropLeftover(query);
    return KeychainStatus::success;
}

int SecretServiceKeychainBackend::add(const KeychainQuery& query, const KeychainItem& item)
{
    const int added = addItem(query, item, true);
    if (added == KeychainStatus::success)
        dropLeftover(query);
    return added;
}

int SecretServiceKeychainBackend::addItem(const KeychainQuery& query, const KeychainItem& item, bool mayCreateCollection)
{
    Items items;
    if (const int status = connection_->search(query, items); status != KeychainStatus::success)
        return status;
    if (!items.empty())
        return KeychainStatus::duplicateItem;
    GObjectPtr<SecretCollection> collection;
    bool locked = false;
    if (const int status = connection_->defaultCollection(collection, locked); status != KeychainStatus::success)
        return status;
    if (!collection && !mayCreateCollection)
        return KeychainStatus::notAvailable;
    if (!collection) {
        if (const int status = connection_->createDefaultCollection(collection); status != KeychainStatus::success)
            return status;
    } else if (locked) {
        return KeychainStatus::interactionNotAllowed;
    }
    CallLimit limit;
    Error error;
    TablePtr attributes = attributesOf(query, item.accessibility);
    ValuePtr value(secret_value_new(item.value.constData(), item.value.size(), "application/octet-stream"));
    const QByteArray label = QStringLiteral("Tavrin: %1").arg(query.account).toUtf8();
    // Replacing makes two programs adding the same item at once leave one item, not two.
    GObjectPtr<SecretItem> created(secret_item_create_sync(collection.get(), &schema, attributes.get(), label.constData(),
                                                           value.get(), SECRET_ITEM_CREATE_REPLACE, limit.get(), error.out()));
    return created ? KeychainStatus::success : statusOf(error.get());
}

int SecretServiceKeychainBackend::remove(const KeychainQuery& query)
{
    // A file copy goes too, or it would come back as the item the next time it is read.
    const std::optional<KeychainLookup> file = leftover(query);
    Items items;
    if (const int status = connection_->search(query, items); status != KeychainStatus::success)
        return status;
    if (items.empty()) {
        const int absent = connection_->absence();
        if (absent != KeychainStatus::itemNotFound || !file)
            return absent;
        return files_->remove(query);
    }
    if (items.anyLocked())
        return KeychainStatus::interactionNotAllowed;
    for (GList* l = items.list; l; l = l->next) {
        CallLimit limit;
        Error error;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), limit.get(), error.out()))
            return statusOf(error.get());
    }
    if (file) {
        const int removed = files_->remove(query);
        if (removed != KeychainStatus::success && removed != KeychainStatus::itemNotFound)
            return removed;
    }
    return KeychainStatus::success;
}

bool SecretServiceKeychainBackend::moveOne(const KeychainQuery& query, const KeychainItem& item)
{
    const int added = addItem(query, item, false);
    if (added != KeychainStatus::success && added != KeychainStatus::duplicateItem)
        return false;
    // Already there (another program moved it first, or wrote it since): the file may go only
    // when both hold the same value.
    const KeychainLookup back = findInService(query);
    if (back.status != KeychainStatus::success || !back.item || back.item->value != item.value)
        return false;
    // A program starting at the same time may have removed the file first.
    const int removed = files_->remove(query);
    return removed == KeychainStatus::success || removed == KeychainStatus::itemNotFound;
}

SecretServiceKeychainBackend::Moved SecretServiceKeychainBackend::moveIn()
{
    Moved result;
    for (const KeychainQuery& query : files_->storedQueries()) {
        const KeychainLookup file = files_->find(query);
        if (file.status == KeychainStatus::success && file.item && moveOne(query, *file.item))
            ++result.moved;
        else
            ++result.kept;
    }
    return result;
}

} // namespace tavrin

// Starting the private session and looking into the keyring from the test's side.
#include "SecretServiceSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace tavrin::test {

namespace {

// The process's shared connection to the service (libsecret keeps one per process).
SecretService* service()
{
    // The returned pointer is borrowed, so callers must not release it. A failed connection is
    // reported as a test failure.
    GError* error = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        ADD_FAILURE() << "no Secret Service: " << error->message;
        g_error_free(error);
    }
    if (s)
        g_object_unref(s); // the singleton outlives this reference
    return s;
}

// libsecret with no schema: attributes are matched exactly as given.
GHashTable* table(const std::map<QString, QString>& values)
{
    // The table frees its keys and values with g_free, which is why each string is duplicated on
    // the way in.
    GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    // Limits lookups to items carrying this attribute: an empty `values` finds them all, and each
    // further pair narrows the result.
    g_hash_table_insert(t, g_strdup("application"), g_strdup("tavrin"));
    for (const auto& [name, value] : values)
        g_hash_table_insert(t, g_strdup(name.toUtf8().constData()), g_strdup(value.toUtf8().constData()));
    return t;
}

// The caller owns the list and a reference to each item, and frees both with g_list_free_full.
// SECRET_SEARCH_ALL asks for every match instead of the first. Neither unlocking nor loading of
// secrets is requested, so a search leaves locked items locked. After an error the test is marked
// failed.
GList* search(const std::map<QString, QString>& match)
{
    GHashTable* attributes = table(match);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(service(), nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) {
        ADD_FAILURE() << "search failed: " << error->message;
        g_error_free(error);
    }
    return items;
}

// Returns a reference the caller must release, or null. A missing default collection gives null
// without an error, so callers test the pointer.
SecretCollection* defaultCollection()
{
    GError* error = nullptr;
    SecretCollection* collection
        = secret_collection_for_alias_sync(service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (error) {
        ADD_FAILURE() << "no default collection: " << error->message;
        g_error_free(error);
    }
    return collection;
}

// True once `name` has an owner on the bus at `address` (asked without activating anything).
bool nameOwned(const QByteArray& address, const char* name)
{
    GError* error = nullptr;
    // Opens a connection of its own to the given address, so it works for a bus this process does
    // not use and leaves the shared session connection alone.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.constData(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        // A bus that cannot be reached counts as "not owned", because the callers ask again until
        // their deadline.
        g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                  "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    bool owned = false;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    } else {
        g_error_free(error);
    }
    // Closed explicitly, since this private connection is opened anew for each question and
    // start() may ask many times.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

} // namespace

// Hands out one session per process, started on first use and ended when the static is destroyed.
// A missing tool gives null and a reason without failing the test, so the caller can decide what
// to do; a session that will not start does fail it.
SecretServiceSession* SecretServiceSession::get(QString& why)
{
    static std::unique_ptr<SecretServiceSession> session;
    static QString failure;
    if (session)
        return session.get();
    if (!installed(why))
        return nullptr;
    // An empty `failure` means no start has failed yet. After a failed one the stored text blocks
    // another attempt, which could cost up to 30 seconds per test, and later callers get the same
    // reason.
    if (failure.isEmpty()) {
        std::unique_ptr<SecretServiceSession> started(new SecretServiceSession);
        // On failure `started` goes out of scope, and its destructor ends whatever processes were
        // already running.
        if (started->start(true, QString(), failure))
            session = std::move(started);
    }
    if (!session)
        ADD_FAILURE() << "the private Secret Service did not start: " << failure.toStdString();
    why = failure;
    return session.get();
}

bool SecretServiceSession::installed(QString& why)
{
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            why = QStringLiteral("%1 is not installed (scripts/setup installs it)").arg(QLatin1String(tool));
            return false;
        }
    }
    return true;
}

// Starts a separate session on each call, owned by the caller. Passing false to start() gives a
// daemon with no keyring and leaves this process's own bus address unchanged.
std::unique_ptr<SecretServiceSession> SecretServiceSession::withoutKeyring(const QString& prompterMode, QString& why)
{
    if (!installed(why))
        return nullptr;
    std::unique_ptr<SecretServiceSession> started(new SecretServiceSession);
    if (!started->start(false, prompterMode, why)) {
        ADD_FAILURE() << "the private Secret Service did not start: " << why.toStdString();
        return nullptr;
    }
    return started;
}

// Starts the bus, the daemon and, when a mode is given, the prompter, then waits until each is
// usable. With `own` set it also unlocks a keyring, points this process at the private bus and
// waits for the default collection. On failure `error` holds the reason, and the destructor cleans
// up whatever runs.
bool SecretServiceSession::start(bool own, const QString& prompterMode, QString& error)
{
    const QDir home(home_.path());
    for (const char* dir : {"home", "data", "config", "cache", "runtime"})
        home.mkpath(QLatin1String(dir));
    // The XDG rules ask for a runtime directory that only its owner can access.
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment_ = QProcessEnvironment::systemEnvironment();
    // Inherited values would lead the child programs to the desktop's real bus and keyring.
    environment_.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment_.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    environment_.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    environment_.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment_.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment_.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    environment_.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    // The daemon's prompts never reach a desktop prompter: without a stand-in the name has no
    // owner, and any prompt is dismissed at once.
    const char* prompter = "app.tavrin.TestPrompter";
    environment_.insert(QStringLiteral("GNOME_KEYRING_TEST_PROMPTER"), QLatin1String(prompter));
    environment_.insert(QStringLiteral("TAVRIN_PROMPTER_MODE"), prompterMode);
    environment_.insert(QStringLiteral("TAVRIN_PROMPTER"), QStringLiteral(TAVRIN_TEST_BIN_DIR "/keyring_prompter"));

    session_ = std::make_unique<QProcess>();
    session_->setProcessEnvironment(environment_);
    session_->setProcessChannelMode(QProcess::SeparateChannels);
    // Kept off standard output, whose first line has to be the one parsed below.
    session_->setStandardErrorFile(home.filePath(QStringLiteral("session.log")));
    // The daemon reads the login password from its standard input and makes or unlocks "login";
    // without --unlock it starts with no keyring.
    const QString daemon = own ? QStringLiteral("exec gnome-keyring-daemon --foreground --unlock --components=secrets")
                               : QStringLiteral("exec gnome-keyring-daemon --foreground --components=secrets </dev/null");
    // Runs in the background with its output discarded, so it neither delays the daemon nor
    // disturbs the line with the address.
    const QString standIn = prompterMode.isEmpty()
        ? QString()
        : QStringLiteral("\"$TAVRIN_PROMPTER\" \"$GNOME_KEYRING_TEST_PROMPTER\" \"$TAVRIN_PROMPTER_MODE\" >/dev/null & ");
    // The shell prints its own process id and the bus address, then `exec` turns it into the
    // daemon under the same id. That id is what the destructor later signals.
    session_->start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                     standIn + QStringLiteral("printf '%s %s\\n' \"$$\" \"$DBUS_SESSION_BUS_ADDRESS\"; ") + daemon});
    if (!session_->waitForStarted(10'000)) {
        error = QStringLiteral("cannot start dbus-run-session: %1").arg(session_->errorString());
        return false;
    }
    session_->write(password);
    // Closing the channel gives the daemon the end of input that completes the password.
    session_->closeWriteChannel();
    // This one deadline covers all the waits below, so time spent on the first line is missing
    // from the later ones.
    QDeadlineTimer deadline(30'000);
    while (!session_->canReadLine() && !deadline.hasExpired() && session_->state() == QProcess::Running)
        session_->waitForReadyRead(200);
    // A line "4321 unix:path=/tmp/bus" gives 4321 for daemon_ and the rest as the address. An
    // empty or cut line gives 0 or an empty address and is refused below.
    const QList<QByteArray> first = session_->readLine().trimmed().split(' ');
    daemon_ = first.value(0).toLongLong();
    const QByteArray address = first.value(1);
    if (address.isEmpty() || daemon_ <= 0) {
        error = QStringLiteral("no session bus address");
        return false;
    }
    // The address is printed before the daemon starts, so the bus is up earlier than the service.
    // Stopping when the process ends avoids waiting out the deadline for a dead session.
    while (!nameOwned(address, "org.freedesktop.secrets")) {
        if (deadline.hasExpired() || session_->state() != QProcess::Running) {
            error = QStringLiteral("gnome-keyring-daemon never took org.freedesktop.secrets");
            return false;
        }
        QThread::msleep(50);
    }
    // Skipped without a prompter mode, because then nothing is started that would take the name.
    while (!prompterMode.isEmpty() && !nameOwned(address, prompter)) {
        if (deadline.hasExpired() || session_->state() != QProcess::Running) {
            error = QStringLiteral("keyring_prompter never took its name");
            return false;
        }
        QThread::msleep(50);
    }
    // The inherited address was removed above; programs started with environment_ find the private
    // bus from here on.
    environment_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
    if (!own)
        return true;
    // From here on this process and the programs it starts talk to the private session only.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // Owning the bus name does not mean the keyring is ready, so this polls until the default
    // collection exists and is unlocked.
    while (true) {
        GError* failure = nullptr;
        SecretCollection* collection
            = secret_collection_for_alias_sync(service(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &failure);
        // Holds the latest obstacle only, so the final message tells a missing collection from a
        // locked one.
        QString reason = failure ? QString::fromUtf8(failure->message) : QStringLiteral("no default collection");
        if (failure)
            g_error_free(failure);
        if (collection) {
            reason = QStringLiteral("the default collection is locked");
            const bool locked = secret_collection_get_locked(collection);
            // Each round gets a new reference, released before the next try.
            g_object_unref(collection);
            if (!locked)
                return true;
        }
        if (deadline.hasExpired()) {
            error = QStringLiteral("the login collection never appeared unlocked: %1").arg(reason);
            return false;
        }
        QThread::msleep(50);
    }
}

SecretServiceSession::~SecretServiceSession()
{
    // daemon_ is still 0 when start() failed before reading the id, and kill() with 0 would signal
    // this process's whole group, hence the test for a positive id.
    if (session_ && session_->state() != QProcess::NotRunning) {
        // The daemon's end ends dbus-run-session and with it the bus.
        if (daemon_ > 0)
            ::kill(pid_t(daemon_), SIGTERM);
        // Goes from asking to forcing, with up to 5 seconds for each step and so about 15 seconds
        // at worst.
        if (!session_->waitForFinished(5'000))
            session_->terminate();
        if (!session_->waitForFinished(5'000))
            session_->kill();
        session_->waitForFinished(5'000);
    }
}

bool SecretServiceSession::lock()
{
    SecretCollection* collection = defaultCollection();
    if (!collection)
        return false;
    // The list only borrows the collection, so list and reference are released separately.
    GList* objects = g_list_append(nullptr, collection);
    GError* error = nullptr;
    const int locked = secret_service_lock_sync(service(), objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    if (error) {
        ADD_FAILURE() << "lock failed: " << error->message;
        g_error_free(error);
    }
    // The call returns how many objects it locked, and one was passed in, so 1 means success.
    return locked == 1;
}

// Finds the default collection's object path, opens a session with the service and sends the
// password with that path. It uses this process's session bus, so it fits the session from get(),
// whose start put the private address into the environment.
bool SecretServiceSession::unlock()
{
    // gnome-keyring's own interface for unlocking with the password and no prompt, over a
    // "plain" session (the password never leaves this machine's private bus).
    SecretCollection* collection = defaultCollection();
    if (!collection)
        return false;
    // Copied because the path belongs to the proxy, which is released on the next line.
    const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection));
    g_object_unref(collection);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    GVariant* opened = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                   "org.freedesktop.Secret.Service", "OpenSession",
                                                   g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                                   G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
    bool unlocked = false;
    if (opened) {
        const gchar* sessionPath = nullptr;
        GVariant* output = nullptr;
        // The "&" makes sessionPath point into `opened`, so `opened` must be kept until the call
        // below is done.
        g_variant_get(opened, "(v&o)", &output, &sessionPath);
        // A "plain" session encrypts nothing, so the secret's parameter field is an empty byte
        // array.
        GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
        GVariant* secret = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password, qstrlen(password), 1);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
            "UnlockWithMasterPassword", g_variant_new("(o(o@ay@ays))", path.c_str(), sessionPath, none, secret, "text/plain"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
        // The reply's content is not read: its arrival is the success, and a refusal comes back as
        // null with `error` set.
        unlocked = reply != nullptr;
        if (reply)
            g_variant_unref(reply);
        g_variant_unref(output);
        g_variant_unref(opened);
    }
    if (error) {
        ADD_FAILURE() << "unlock failed: " << error->message;
        g_error_free(error);
    }
    // Only the reference is dropped; closing this shared connection would cut off its other users
    // in the process.
    g_object_unref(bus);
    return unlocked;
}

// Counts items that carry all the given attributes besides the application one added by table(). A
// failed search also marks the test as failed, so a 0 alone is no proof of an empty keyring.
int SecretServiceSession::count(const std::map<QString, QString>& match)
{
    GList* items = search(match);
    const int n = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return n;
}

QSet<QString> SecretServiceSession::accessGroups()
{
    // Items sharing a group appear once, and items without the attribute add nothing.
    QSet<QString> groups;
    GList* items = search({});
    for (GList* l = items; l; l = l->next) {
        // The table is a new reference for each item; `group` points into it and is copied before
        // the table is released.
        GHashTable* attributes = secret_item_get_attributes(SECRET_ITEM(l->data));
        if (const auto* group = static_cast<const char*>(g_hash_table_lookup(attributes, "access-group")))
            groups.insert(QString::fromUtf8(group));
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return groups;
}

// Writes each item's label on one line and then a "name=value" line per attribute, leaving out the
// secret itself. Attributes come in hash table order, so tests should look for parts of the text
// and not compare the whole.
QString SecretServiceSession::itemText()
{
    QString text;
    GList* items = search({});
    for (GList* l = items; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        gchar* label = secret_item_get_label(item);
        text += QString::fromUtf8(label) + QLatin1Char('\n');
        g_free(label);
        GHashTable* attributes = secret_item_get_attributes(item);
        GHashTableIter it;
        gpointer name = nullptr, value = nullptr;
        g_hash_table_iter_init(&it, attributes);
        while (g_hash_table_iter_next(&it, &name, &value))
            text += QStringLiteral("%1=%2\n").arg(QString::fromUtf8(static_cast<const char*>(name)),
                                                  QString::fromUtf8(static_cast<const char*>(value)));
        g_hash_table_unref(attributes);
    }
    g_list_free_full(items, g_object_unref);
    return text;
}

// Deletes the items search() finds with no extra attributes, leaving the keyring itself in place.
// An error on one item is reported and the loop goes on, so the others are still removed.
void SecretServiceSession::clear()
{
    GList* items = search({});
    for (GList* l = items; l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error) && error) {
            ADD_FAILURE() << "cannot delete an item: " << error->message;
            g_error_free(error);
        }
    }
    g_list_free_full(items, g_object_unref);
}

} // namespace tavrin::test

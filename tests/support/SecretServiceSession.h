// A private D-Bus session (dbus-run-session) with its own gnome-keyring-daemon, unlocked with a
// test password, for the Secret Service tests. One per test process: the session bus connection
// is process-wide, so the first caller starts it and it lives until the process ends. Further
// sessions, which only programs the test starts talk to, hold no keyring at all.
#pragma once

#include <QProcess>
#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <map>
#include <memory>

namespace tavrin::test {

class SecretServiceSession {
public:
    static constexpr const char* password = "tavrin-test-password";

    // The running session. Nothing, with the reason in `why`, only when dbus-run-session or
    // gnome-keyring-daemon is not installed (the test skips then); a session that does not come
    // up although both are there fails the calling test.
    static SecretServiceSession* get(QString& why);

    // A session with a daemon that has no keyring yet, so the first item written makes it ask for
    // one; its prompts go to tests/support/programs/keyring_prompter in `prompterMode` ("dismiss"
    // or "silent"). This process does not talk to it: start programs with environment().
    static std::unique_ptr<SecretServiceSession> withoutKeyring(const QString& prompterMode, QString& why);

    ~SecretServiceSession();

    // The environment that puts a program on this session.
    QProcessEnvironment environment() const { return environment_; }

    // Locks the default collection, without any prompt; unlocks it again with the password.
    bool lock();
    bool unlock();

    // Tavrin's items in the service, locked ones included, whose attributes hold all of `match`.
    int count(const std::map<QString, QString>& match = {});
    // The "access-group" values of Tavrin's items.
    QSet<QString> accessGroups();
    // The labels and attributes of Tavrin's items as one text, to search for what must not be there.
    QString itemText();
    // Deletes every Tavrin item (the collection must be unlocked).
    void clear();

private:
    SecretServiceSession() = default;
    // Own: the process's session, with the login keyring unlocked. Else one for other programs.
    bool start(bool own, const QString& prompterMode, QString& error);
    static bool installed(QString& why);

    QTemporaryDir home_;
    std::unique_ptr<QProcess> session_;
    QProcessEnvironment environment_;
    qint64 daemon_ = 0;
};

} // namespace tavrin::test

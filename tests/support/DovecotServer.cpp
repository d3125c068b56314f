// Dovecot under a private configuration: run as the test's own user, or, as root, with the
// package's unprivileged users, since Dovecot refuses root for logins and mail access.
#include "support/DovecotServer.h"

#include "Backend/Certificates.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace tavrin::test {

namespace {

const QString dovecotBinary = QStringLiteral("/usr/sbin/dovecot");
const QString deliveryAgent = QStringLiteral("/usr/lib/dovecot/dovecot-lda");

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QString userName(unsigned uid)
{
    const passwd* entry = getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QString groupName(unsigned gid)
{
    const group* entry = getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

} // namespace

bool DovecotServer::available()
{
    return QFile::exists(dovecotBinary) && QFile::exists(deliveryAgent);
}

DovecotServer::DovecotServer()
{
    // Dovecot's own users must reach the configuration, certificates and mail below here.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const Certificates certificates = Certificates::loadOrCreate(dir_.path());
    caFile_ = certificates.caFile();
    authorities_ = {certificates.caCertificate()};
    QDir(dir_.path()).mkpath(QStringLiteral("home"));
    QDir(dir_.path()).mkpath(QStringLiteral("run"));
    QFile::setPermissions(path("home"), QFile::permissions(dir_.path()));
    QDir(dir_.path()).mkpath(QStringLiteral("users"));
    QFile::setPermissions(path("users"), QFile::permissions(dir_.path()));
    mailUid_ = geteuid();
    mailGid_ = getegid();
    if (mailUid_ == 0) {
        if (const passwd* entry = getpwnam("dovecot")) {
            mailUid_ = entry->pw_uid;
            mailGid_ = entry->pw_gid;
        }
    }
    port_ = freePort();
    writeConfiguration();
}

DovecotServer::~DovecotServer()
{
    stop();
}

QString DovecotServer::path(const QString& name) const
{
    return dir_.filePath(name);
}

void DovecotServer::writeConfiguration()
{
    const bool root = geteuid() == 0;
    const QString internalUser = root ? QStringLiteral("dovecot") : userName(geteuid());
    const QString internalGroup = root ? QStringLiteral("dovecot") : groupName(getegid());
    const QString loginUser = root ? QStringLiteral("dovenull") : userName(geteuid());
    QString text;
    text += QStringLiteral("base_dir = %1\nstate_dir = %1/state\n").arg(path("run"));
    text += QStringLiteral("log_path = %1\ninfo_log_path = %1\n").arg(path("dovecot.log"));
    text += QStringLiteral("protocols = imap\nlisten = 127.0.0.1\nssl = required\n");
    text += QStringLiteral("ssl_cert = <%1\nssl_key = <%2\n").arg(path("tls/server.pem"), path("tls/server-key.pem"));
    text += QStringLiteral("default_internal_user = %1\ndefault_internal_group = %2\ndefault_login_user = %3\n")
                .arg(internalUser, internalGroup, loginUser);
    text += QStringLiteral("disable_plaintext_auth = no\nauth_mechanisms = plain login\nfirst_valid_uid = 1\n");
    // One password file per account: Dovecot looks at a file it has read again at most once a
    // second, so an account appended to a shared file right after a login could stay unknown.
    text += QStringLiteral("passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1/%u\n}\n").arg(path("users"));
    text += QStringLiteral("userdb {\n  driver = static\n  args = uid=%1 gid=%2 home=%3/%u\n}\n")
                .arg(mailUid_)
                .arg(mailGid_)
                .arg(path("home"));
    text += QStringLiteral("mail_location = maildir:~/Maildir\n");
    text += QStringLiteral("service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
                           "  inet_listener imaps {\n    port = %1\n    ssl = yes\n  }\n}\n")
                .arg(port_);
    text += QStringLiteral("service anvil {\n  chroot =\n}\n");
    QFile file(path("dovecot.conf"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text.toUtf8());
}

bool DovecotServer::start()
{
    QProcess process;
    process.start(dovecotBinary, {QStringLiteral("-c"), path("dovecot.conf")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        error_ = QStringLiteral("dovecot did not start: ") + QString::fromLocal8Bit(process.readAllStandardError())
                 + logText();
        return false;
    }
    running_ = true;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        if (probe.waitForConnected(1000))
            return true;
        QThread::msleep(50);
    }
    error_ = QStringLiteral("dovecot does not listen on its port\n") + logText();
    return false;
}

void DovecotServer::stop()
{
    if (!running_)
        return;
    running_ = false;
    QProcess::execute(dovecotBinary, {QStringLiteral("-c"), path("dovecot.conf"), QStringLiteral("stop")});
    QElapsedTimer waited;
    waited.start();
    while (QFile::exists(path("run/master.pid")) && waited.elapsed() < 10000)
        QThread::msleep(50);
}

void DovecotServer::addAccount(const QString& email, const QString& password)
{
    QFile users(path("users/" + email));
    if (!users.open(QIODevice::WriteOnly | QIODevice::NewOnly)
        || users.write((email + QStringLiteral(":{PLAIN}") + password + u'\n').toUtf8()) < 0)
        error_ = QStringLiteral("cannot write the password file of ") + email;
    users.close();
    const QString home = path("home/" + email);
    QDir().mkpath(home);
    if (chown(QFile::encodeName(home).constData(), mailUid_, mailGid_) != 0)
        error_ = QStringLiteral("cannot hand the mail home to the mail user");
}

bool DovecotServer::deliver(const QString& email, const QByteArray& message)
{
    QProcess agent;
    agent.start(deliveryAgent, {QStringLiteral("-c"), path("dovecot.conf"), QStringLiteral("-d"), email});
    agent.write(message);
    agent.closeWriteChannel();
    return agent.waitForFinished(30000) && agent.exitStatus() == QProcess::NormalExit && agent.exitCode() == 0;
}

bool DovecotServer::fillMaildir(const QString& email, int count, const std::function<QByteArray(int)>& message)
{
    const QString maildir = path("home/" + email + "/Maildir");
    const auto own = [this](const QString& name) {
        return chown(QFile::encodeName(name).constData(), mailUid_, mailGid_) == 0;
    };
    bool ok = own(path("home/" + email));
    for (const char* sub : {"", "/tmp", "/new", "/cur"}) {
        const QString dir = maildir + QString::fromLatin1(sub);
        ok = QDir().mkpath(dir) && own(dir) && ok;
    }
    // Named in delivery order, so Dovecot gives the messages their UIDs in that order.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (int i = 1; i <= count && ok; ++i) {
        QFile file(maildir + QStringLiteral("/new/%1.M%2P1.tavrin").arg(now).arg(i, 6, 10, QLatin1Char('0')));
        ok = file.open(QIODevice::WriteOnly) && file.write(message(i)) >= 0;
        file.close();
        ok = ok && own(file.fileName());
    }
    return ok;
}

MailIMAPConnection::Server DovecotServer::server() const
{
    return {QStringLiteral("127.0.0.1"), port_, authorities_};
}

QString DovecotServer::logText() const
{
    QFile log(path("dovecot.log"));
    log.open(QIODevice::ReadOnly);
    return QString::fromUtf8(log.readAll());
}

} // namespace tavrin::test

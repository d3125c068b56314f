// tavrin-cloud: the local stand-in for the hosted backend, serving HTTPS on loopback.
#include "Backend/AuthService.h"
#include "Backend/Certificates.h"
#include "Backend/ChangeBus.h"
#include "Backend/CloudServer.h"
#include "Backend/DataDirectoryLock.h"
#include "Backend/Database.h"
#include "Backend/PairingService.h"
#include "Backend/Procedures.h"
#include "Backend/RelayServer.h"
#include "Backend/ServerClock.h"
#include "Backend/Tokens.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Core/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QUrl>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

using namespace tavrin;

namespace {

constexpr int usageExit = 2;

QString defaultDataDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base = xdg.isEmpty() ? QDir::home().filePath(QStringLiteral(".local/share")) : xdg;
    return QDir(base).filePath(QStringLiteral("tavrin-cloud"));
}

[[noreturn]] void fail(const QString& message, int code = 1)
{
    std::fprintf(stderr, "tavrin-cloud: %s\n", qPrintable(message));
    if (code == usageExit)
        std::fprintf(stderr, "Try 'tavrin-cloud --help' for the options.\n");
    std::exit(code);
}

[[noreturn]] void badValue(const QString& option, const QString& value, const QString& expected)
{
    fail(QStringLiteral("invalid --%1 \"%2\": %3").arg(option, value, expected), usageExit);
}

// Everything the command line asks for, checked before anything is created.
struct Settings {
    QString dataDirectory;
    QString databaseLocation;
    QHostAddress host;
    quint16 restPort = 8443;
    quint16 relayPort = 8444;
    QString rpcBase;
    bool relayPolling = false;
    Procedures::Options procedures;
};

quint16 portOption(const QCommandLineParser& parser, const QString& name, quint16 fallback)
{
    if (!parser.isSet(name))
        return fallback;
    const QString text = parser.value(name);
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        badValue(name, text, QStringLiteral("give a port number from 0 to 65535 (0 picks a free port)"));
    return quint16(value);
}

// An address as given, or the loopback address a name resolves to: the certificate is made for
// loopback, so a name reaching another interface has to be given as an address.
QHostAddress hostOption(const QCommandLineParser& parser)
{
    const QString text = parser.isSet(QStringLiteral("host")) ? parser.value(QStringLiteral("host")) : QStringLiteral("127.0.0.1");
    QHostAddress address;
    if (address.setAddress(text))
        return address;
    if (text.isEmpty())
        badValue(QStringLiteral("host"), text, QStringLiteral("give an IP address or a name of this machine's loopback"));
    const QHostInfo info = QHostInfo::fromName(text);
    QHostAddress loopback;
    for (const QHostAddress& candidate : info.addresses()) {
        if (!candidate.isLoopback())
            continue;
        if (loopback.isNull() || (candidate.protocol() == QAbstractSocket::IPv4Protocol
                                  && loopback.protocol() != QAbstractSocket::IPv4Protocol))
            loopback = candidate;
    }
    if (loopback.isNull())
        badValue(QStringLiteral("host"), text,
                 info.addresses().isEmpty()
                     ? QStringLiteral("the name does not resolve")
                     : QStringLiteral("the name does not resolve to a loopback address; give an IP address to listen elsewhere"));
    return loopback;
}

QString databaseOption(const QCommandLineParser& parser, const QString& dataDirectory)
{
    if (!parser.isSet(QStringLiteral("database")))
        return QDir(dataDirectory).filePath(QStringLiteral("cloud.sqlite"));
    const QString location = parser.value(QStringLiteral("database"));
    if (location.startsWith(QLatin1String("postgresql://")) || location.startsWith(QLatin1String("postgres://"))) {
        const QUrl url(location, QUrl::StrictMode);
        // The URL may hold a password: it is never repeated in a message.
        if (!url.isValid() || url.host().isEmpty())
            fail(QStringLiteral("invalid --database: give postgresql://user[:password]@host[:port]/database or a SQLite file"),
                 usageExit);
        return location;
    }
    if (location.isEmpty() || QFileInfo(location).isDir())
        badValue(QStringLiteral("database"), location,
                 QStringLiteral("give a SQLite file or postgresql://user[:password]@host[:port]/database"));
    return location;
}

Settings readSettings(const QCommandLineParser& parser)
{
    Settings settings;
    settings.procedures.queuedPublishes = true;
    const QString data = parser.isSet(QStringLiteral("data")) ? parser.value(QStringLiteral("data")) : defaultDataDirectory();
    if (data.isEmpty())
        badValue(QStringLiteral("data"), data, QStringLiteral("give a directory"));
    settings.dataDirectory = QDir(data).absolutePath();
    const QFileInfo dataInfo(settings.dataDirectory);
    if (dataInfo.exists() && !dataInfo.isDir())
        badValue(QStringLiteral("data"), data, QStringLiteral("it exists and is not a directory"));

    settings.host = hostOption(parser);
    settings.restPort = portOption(parser, QStringLiteral("port"), 8443);
    settings.relayPort = portOption(parser, QStringLiteral("relay-port"), 8444);
    if (settings.restPort != 0 && settings.restPort == settings.relayPort)
        fail(QStringLiteral("--port and --relay-port are both %1: give them different ports").arg(settings.restPort), usageExit);
    settings.databaseLocation = databaseOption(parser, settings.dataDirectory);

    if (parser.isSet(QStringLiteral("rpc-base"))) {
        settings.rpcBase = parser.value(QStringLiteral("rpc-base"));
        const QUrl url(settings.rpcBase, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty()
            || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
            badValue(QStringLiteral("rpc-base"), settings.rpcBase, QStringLiteral("give an https:// URL"));
    }
    settings.relayPolling = parser.isSet(QStringLiteral("relay-polling"));
    settings.procedures.metadataInitialized = !parser.isSet(QStringLiteral("metadata-uninitialized"));
    if (parser.isSet(QStringLiteral("retention-hours"))) {
        const QString text = parser.value(QStringLiteral("retention-hours"));
        bool ok = false;
        const int hours = text.toInt(&ok);
        if (!ok || hours < 1)
            badValue(QStringLiteral("retention-hours"), text, QStringLiteral("give a whole number of hours, at least 1"));
        settings.procedures.eventRetentionMs = qint64(hours) * 3600 * 1000;
    }
    return settings;
}

// SIGINT, SIGTERM and SIGHUP end the event loop through a pipe, so the shutdown runs as normal code.
int signalPipe[2] = {-1, -1};

void onStopSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    static_cast<void>(written);
    errno = saved;
}

QString signalName(int number)
{
    switch (number) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QString::number(number);
    }
}

// Installs the handlers; `stopped` receives the name of the signal that ended the loop.
void stopOnSignals(QCoreApplication& app, QString& stopped)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fail(QStringLiteral("cannot create the signal pipe"));
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(number, &action, nullptr);
    // A reader of our output that went away must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, &stopped] {
        char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
            if (stopped.isEmpty())
                stopped = signalName(byte);
        }
        app.quit();
    });
}

} // namespace

int main(int argc, char** argv)
{
    // SQLite takes and gives back blocks of 64 KiB and more within every write transaction. Under
    // the default trim threshold each give-back hands the memory to the kernel (madvise, and a TLB
    // flush on every core): a tenth of the publish writer's time. Free memory up to this size stays
    // in the heap for the next transaction.
    mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-cloud"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVRIN_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tavrin cloud: auth, procedures, pairing and relay."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption({QStringLiteral("data"), QStringLiteral("Data directory (default ~/.local/share/tavrin-cloud)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("database"),
                      QStringLiteral("postgresql://user@host:port/db, or a SQLite file (default DATA/cloud.sqlite)."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("host"),
                      QStringLiteral("Address to listen on, or a name resolving to loopback (default 127.0.0.1)."),
                      QStringLiteral("address")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("REST port, 0 for any free port (default 8443)."), QStringLiteral("port")});
    parser.addOption({QStringLiteral("relay-port"), QStringLiteral("Relay port, 0 for any free port (default 8444)."),
                      QStringLiteral("port")});
    parser.addOption({QStringLiteral("rpc-base"),
                      QStringLiteral("\"rpcBase\" the relay announces (default https://HOST:PORT/rest/v1/rpc)."), QStringLiteral("url")});
    parser.addOption({QStringLiteral("relay-polling"), QStringLiteral("Run relay clients in polling mode instead of event-only.")});
    parser.addOption({QStringLiteral("metadata-uninitialized"),
                      QStringLiteral("Answer metadata pulls with \"initialized\": false (to exercise that client path).")});
    parser.addOption({QStringLiteral("retention-hours"),
                      QStringLiteral("How long content events are kept (default 24; events of kept metadata stay)."),
                      QStringLiteral("hours")});
    if (!parser.parse(app.arguments()))
        fail(parser.errorText(), usageExit);
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()), usageExit);

    const Settings settings = readSettings(parser);
    QString stoppedBy;
    stopOnSignals(app, stoppedBy);

    try {
        FileProtection::ensureDirectory(settings.dataDirectory);
        const DataDirectoryLock lock = DataDirectoryLock::acquire(settings.dataDirectory);
        const ServerClock clock = systemServerClock();
        const Certificates certificates = Certificates::loadOrCreate(settings.dataDirectory);
        auto database = Database::open(settings.databaseLocation);
        const bool postgres = database->driver() == Database::Driver::Postgres;
        int status = 0;
        {
            database->ensureSchema(AuthService::schema());
            Tokens tokens(Tokens::loadOrCreateSecret(settings.dataDirectory), clock);
            ChangeBus bus;
            Procedures procedures(*database, bus, clock, settings.procedures);
            AuthService auth(*database, tokens, clock, QDir(settings.dataDirectory).filePath(QStringLiteral("outbox")));
            PairingService pairing(*database, tokens, procedures, clock);

            CloudServer rest(auth, procedures, tokens);
            rest.setPairingHandler([&pairing](const HttpRequest& request) { return pairing.handle(request); });
            const QString portHint = QStringLiteral(" (is another program using the port? 0 picks a free one)");
            const quint16 boundRest = rest.listenTls(settings.host, settings.restPort, certificates.serverConfiguration());
            if (boundRest == 0)
                fail(QStringLiteral("cannot listen on %1:%2").arg(settings.host.toString()).arg(settings.restPort) + portHint);

            const QString hostText = settings.host.protocol() == QAbstractSocket::IPv6Protocol
                ? QStringLiteral("[%1]").arg(settings.host.toString())
                : settings.host.toString();
            RelayServer::Options relayOptions;
            relayOptions.rpcBase = settings.rpcBase.isEmpty()
                ? QStringLiteral("https://%1:%2/rest/v1/rpc").arg(hostText).arg(boundRest)
                : settings.rpcBase;
            relayOptions.eventOnly = !settings.relayPolling;
            RelayServer relay(*database, tokens, procedures, bus, pairing, certificates.serverConfiguration(), relayOptions, clock);
            const quint16 boundRelay = relay.listen(settings.host, settings.relayPort);
            if (boundRelay == 0)
                fail(QStringLiteral("cannot listen on %1:%2").arg(settings.host.toString()).arg(settings.relayPort) + portHint);

            const QString line = QStringLiteral("listening rest=https://%1:%2 relay=https://%1:%3 ca=%4 outbox=%5 data=%6")
                                     .arg(hostText)
                                     .arg(boundRest)
                                     .arg(boundRelay)
                                     .arg(certificates.caFile(), auth.outboxDirectory(), settings.dataDirectory);
            std::printf("%s\n", qPrintable(line));
            std::fflush(stdout);
            qCInfo(lcBackend).noquote() << Log::line("started", {{"rest", QString::number(boundRest)},
                                                                 {"relay", QString::number(boundRelay)},
                                                                 {"database", postgres ? QStringLiteral("postgresql")
                                                                                       : QStringLiteral("sqlite")}});
            status = app.exec();
        }
        // The servers and services are gone; closing the last connection checkpoints SQLite's WAL away.
        database.reset();
        qCInfo(lcBackend).noquote() << Log::line("stopped", {{"signal", stoppedBy.isEmpty() ? QStringLiteral("none") : stoppedBy},
                                                             {"database", QStringLiteral("closed")}});
        return status;
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

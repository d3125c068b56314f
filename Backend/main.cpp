// tavrin-cloud: the local stand-in for the hosted backend, serving HTTPS on loopback.
#include "Backend/AuthService.h"
#include "Backend/Certificates.h"
#include "Backend/ChangeBus.h"
#include "Backend/CloudServer.h"
#include "Backend/Database.h"
#include "Backend/PairingService.h"
#include "Backend/Procedures.h"
#include "Backend/RelayServer.h"
#include "Backend/ServerClock.h"
#include "Backend/Tokens.h"
#include "Platform/FileProtection.h"
#include "Platform/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QStandardPaths>
#include <cstdio>

using namespace tavrin;

namespace {

QString defaultDataDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base = xdg.isEmpty() ? QDir::home().filePath(QStringLiteral(".local/share")) : xdg;
    return QDir(base).filePath(QStringLiteral("tavrin-cloud"));
}

[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "tavrin-cloud: %s\n", qPrintable(message));
    std::exit(1);
}

quint16 portOption(const QCommandLineParser& parser, const QString& name, quint16 fallback)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const uint value = parser.value(name).toUInt(&ok);
    if (!ok || value > 65535)
        fail(QStringLiteral("invalid --%1").arg(name));
    return quint16(value);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-cloud"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tavrin cloud: auth, procedures, pairing and relay."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("data"), QStringLiteral("Data directory (default ~/.local/share/tavrin-cloud)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("database"),
                      QStringLiteral("postgresql://user@host:port/db, or a SQLite file (default DATA/cloud.sqlite)."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("host"), QStringLiteral("Address to listen on (default 127.0.0.1)."), QStringLiteral("address")});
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
    parser.process(app);

    const QString dataDirectory = QDir(parser.isSet(QStringLiteral("data")) ? parser.value(QStringLiteral("data"))
                                                                            : defaultDataDirectory())
                                      .absolutePath();
    const QHostAddress host(parser.isSet(QStringLiteral("host")) ? parser.value(QStringLiteral("host")) : QStringLiteral("127.0.0.1"));
    if (host.isNull())
        fail(QStringLiteral("invalid --host"));
    const quint16 restPort = portOption(parser, QStringLiteral("port"), 8443);
    const quint16 relayPort = portOption(parser, QStringLiteral("relay-port"), 8444);

    try {
        FileProtection::ensureDirectory(dataDirectory);
        const QString databaseLocation = parser.isSet(QStringLiteral("database"))
            ? parser.value(QStringLiteral("database"))
            : QDir(dataDirectory).filePath(QStringLiteral("cloud.sqlite"));
        const ServerClock clock = systemServerClock();
        const Certificates certificates = Certificates::loadOrCreate(dataDirectory);
        auto database = Database::open(databaseLocation);
        database->ensureSchema(AuthService::schema());
        Tokens tokens(Tokens::loadOrCreateSecret(dataDirectory), clock);
        ChangeBus bus;
        Procedures::Options procedureOptions;
        procedureOptions.metadataInitialized = !parser.isSet(QStringLiteral("metadata-uninitialized"));
        if (parser.isSet(QStringLiteral("retention-hours"))) {
            bool ok = false;
            const int hours = parser.value(QStringLiteral("retention-hours")).toInt(&ok);
            if (!ok || hours < 1)
                fail(QStringLiteral("invalid --retention-hours"));
            procedureOptions.eventRetentionMs = qint64(hours) * 3600 * 1000;
        }
        Procedures procedures(*database, bus, clock, procedureOptions);
        AuthService auth(*database, tokens, clock, QDir(dataDirectory).filePath(QStringLiteral("outbox")));

        PairingService pairing(*database, tokens, procedures, clock);

        CloudServer rest(auth, procedures, tokens);
        rest.setPairingHandler([&pairing](const HttpRequest& request) { return pairing.handle(request); });
        const quint16 boundRest = rest.listenTls(host, restPort, certificates.serverConfiguration());
        if (boundRest == 0)
            fail(QStringLiteral("cannot listen on %1:%2").arg(host.toString()).arg(restPort));

        const QString hostText = host.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(host.toString())
                                                                                   : host.toString();
        RelayServer::Options relayOptions;
        relayOptions.rpcBase = parser.isSet(QStringLiteral("rpc-base"))
            ? parser.value(QStringLiteral("rpc-base"))
            : QStringLiteral("https://%1:%2/rest/v1/rpc").arg(hostText).arg(boundRest);
        relayOptions.eventOnly = !parser.isSet(QStringLiteral("relay-polling"));
        RelayServer relay(*database, tokens, procedures, bus, pairing, certificates.serverConfiguration(), relayOptions, clock);
        const quint16 boundRelay = relay.listen(host, relayPort);
        if (boundRelay == 0)
            fail(QStringLiteral("cannot listen on %1:%2").arg(host.toString()).arg(relayPort));

        const QString line = QStringLiteral("listening rest=https://%1:%2 relay=https://%1:%3 ca=%4 outbox=%5 data=%6")
                                 .arg(hostText)
                                 .arg(boundRest)
                                 .arg(boundRelay)
                                 .arg(certificates.caFile(), auth.outboxDirectory(), dataDirectory);
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
        qCInfo(lcBackend).noquote() << Log::line("started", {{"rest", QString::number(boundRest)},
                                                             {"relay", QString::number(boundRelay)},
                                                             {"database", database->driver() == Database::Driver::Postgres
                                                                              ? QStringLiteral("postgresql")
                                                                              : QStringLiteral("sqlite")}});
        return app.exec();
    } catch (const std::exception& e) {
        fail(QString::fromUtf8(e.what()));
    }
}

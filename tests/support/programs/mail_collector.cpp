// A program running one mail collector, as the app or the keyboard does, started by the collector
// tests as a real process. It reads one JSON line on stdin (the secret never goes on the command
// line): {"id", "email", "authorizationCode", "host", "port", "ca", "device", "role"}, signs in
// with the session already in the shared keychain, grants itself every lease it asks for, and
// prints "lease connected=<true|false>" for each lease request, until it is killed.
#include "Platform/Json/Json.h"
#include "Platform/System/ProcessRole.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/GrantingLeaseCaller.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <cstdio>
#include <iostream>
#include <string>

using namespace tavrin;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::string line;
    if (!std::getline(std::cin, line))
        return 2;
    const json config = Json::parse(QByteArray::fromStdString(line));
    const auto text = [&](const char* key) { return Json::fromStd(config.at(key).get<std::string>()); };
    CurrentProcess::setRole(text("role") == u"keyboard" ? ProcessRole::keyboard : ProcessRole::app);

    const auto session = VerificationInboxStore::credentials();
    if (!session)
        return 3;
    MailIMAPConnection::Server server{text("host"), quint16(config.at("port").get<int>()),
                                      QSslCertificate::fromPath(text("ca"))};
    MobileMailCollector::Options options;
    options.server = [server](const QString&) { return std::optional(server); };
    MobileMailCollector collector(options);

    auto lease = std::make_shared<test::GrantingLeaseCaller>();
    lease->onRequest = [](const json& request) {
        const bool connected = request.at("connected").begin()->get<bool>();
        std::printf("lease connected=%s\n", connected ? "true" : "false");
        std::fflush(stdout);
    };
    collector.update(lease, *session, text("device"),
                     {MailCollectionAuthorization(text("id"), text("email"), text("authorizationCode"))},
                     QUuid::createUuid());
    return app.exec();
}

// A second process for the mail tests.
//
//   key OWNER START     at unix ms START, read or make OWNER's collector key; print its public key (Base64)
#include "Platform/Core/Base64.h"
#include "Shared/Mail/MailCollectorStorage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <cstdio>

using namespace tavrin;

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void waitUntil(qint64 unixMilliseconds)
{
    while (QDateTime::currentMSecsSinceEpoch() < unixMilliseconds)
        QThread::usleep(200);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "key") {
        waitUntil(args[2].toLongLong());
        say(Base64::encode(MailCollectorStorage::key(args[1]).publicKeyX963()));
        return 0;
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}

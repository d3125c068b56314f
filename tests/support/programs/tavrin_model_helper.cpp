// A second process for the model tests: holds the sync lease, rewrites the history file,
// races on keychain items and reads its own information dictionary.
//
//   hold-lease DIR SECONDS         print "held" (then hold SECONDS) or "busy"
//   rewrite-history DIR            replace DIR/history.enc atomically with the same bytes
//   keychain-add ACCOUNT N START   at unix ms START, write shared items ACCOUNT-0 … ACCOUNT-(N-1);
//                                  print "duplicates=K", the adds that found the item already there
//   keychain-get ACCOUNT shared|private   print the value, or "absent"
//   prefs-set KEY true|false       write a shared preference
//   info KEY                       print the value and this program's identifier
#include "Platform/Files/FileProtection.h"
#include "Platform/Keychain/KeychainBackend.h"
#include "Platform/System/Info.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Sync/CloudSyncLease.h"
#include "Shared/Model/Settings/SecureKeychain.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

using namespace tavrin;

namespace {

// Counts the adds that lost a race, so the test can tell the race really happened; the keychain
// under it is the one this process would choose (TavrinKeychainBackend).
class CountingBackend : public KeychainBackend {
public:
    KeychainLookup find(const KeychainQuery& q) override { return inner->find(q); }
    int update(const KeychainQuery& q, const KeychainChanges& c) override { return inner->update(q, c); }
    int add(const KeychainQuery& q, const KeychainItem& item) override
    {
        const int status = inner->add(q, item);
        if (status == KeychainStatus::duplicateItem)
            ++duplicates;
        return status;
    }
    int remove(const KeychainQuery& q) override { return inner->remove(q); }

    std::shared_ptr<KeychainBackend> inner = KeychainBackend::system();
    std::atomic<int> duplicates = 0;
};

void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

int usage()
{
    std::fputs("usage: tavrin_model_helper COMMAND ARGS...\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString& command = args[0];
    try {
        if (command == "hold-lease" && args.size() == 3) {
            auto lease = CloudSyncLease::acquire(args[1]);
            say(lease ? "held" : "busy");
            if (lease)
                QThread::msleep(static_cast<unsigned long>(args[2].toDouble() * 1000));
            return 0;
        }
        if (command == "rewrite-history" && args.size() == 2) {
            const QString path = args[1] + "/history.enc";
            FileProtection::writeAtomically(path, FileProtection::readAll(path));
            return 0;
        }
        if (command == "keychain-add" && args.size() == 4) {
            auto backend = std::make_shared<CountingBackend>();
            KeychainBackend::setSystem(backend);
            const qint64 start = args[3].toLongLong();
            while (QDateTime::currentMSecsSinceEpoch() < start)
                QThread::usleep(200);
            const int count = args[2].toInt();
            for (int i = 0; i < count; ++i) {
                const QString account = args[1] + "-" + QString::number(i);
                SecureKeychain::set(QByteArray::number(QCoreApplication::applicationPid()), account, true);
            }
            say("duplicates=" + QString::number(backend->duplicates));
            return 0;
        }
        if (command == "keychain-get" && args.size() == 3) {
            const auto value = SecureKeychain::get(args[1], args[2] == "shared");
            say(value ? QString::fromUtf8(*value) : "absent");
            return 0;
        }
        if (command == "prefs-set" && args.size() == 3) {
            CloudPreferences::set(args[2] == "true", args[1]);
            return 0;
        }
        if (command == "info" && args.size() == 2) {
            say(Info::value(qPrintable(args[1])));
            say(Info::programIdentifier());
            return 0;
        }
    } catch (const ClipboardFailure& failure) {
        std::fputs(qPrintable(failure.errorDescription() + "\n"), stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}

// A writer and reader of the shared container run as its own process by the storage tests, so that it
// can run with a file size limit (a disk that is full for it alone) or inside a small mount.
//
// Usage: tavrin_storage_helper [--file-size-limit BYTES] COMMAND ARGS...   (container from $TAVRIN_HOME)
//   history BYTES              capture a text record of BYTES bytes
//   blob NAME BYTES            store an image blob of BYTES random bytes
//   upload BYTES               queue an upload with a sealed form of about BYTES bytes kept
//   keychain ACCOUNT BYTES     write a shared keychain item of BYTES random bytes
//   prefs KEY true|false       write a shared preference
//   read BLOB ACCOUNT KEY      read the history, the blob, the item and the preference
// Prints "ok" (after what was read) and exits 0, or prints "error MESSAGE" and exits 1.
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/Settings/CloudPreferences.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QCoreApplication>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>

using namespace tavrin;

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

int run(const QStringList& args)
{
    const QString& command = args.value(0);
    if (command == "history" && args.size() == 2) {
        const QString text = QString::number(QCoreApplication::applicationPid()) + QString(args[1].toInt(), QLatin1Char('h'));
        HistoryStore::shared().capture(CaptureService::text(text, QStringLiteral("测试")));
    } else if (command == "upload" && args.size() == 2) {
        const CipherEnvelope sealed = CipherEnvelope::seal(Crypto::randomBytes(args[1].toInt() * 3 / 4),
                                                           Crypto::randomBytes(32), QStringLiteral("aad"));
        HistoryStore::shared().transaction([&](HistoryState& s) {
            s.activeOwner = QStringLiteral("env:owner");
            s.pending.push_back(PendingCapture::make(*s.activeOwner, CaptureService::text(QStringLiteral("u"), QStringLiteral("测试"))));
            s.pending.back().envelope = sealed;
        });
    } else if (command == "blob" && args.size() == 3) {
        HistoryStore::shared().putBlob(Crypto::randomBytes(args[2].toInt()), args[1]);
    } else if (command == "keychain" && args.size() == 3) {
        SecureKeychain::set(Crypto::randomBytes(args[2].toInt()), args[1], true);
    } else if (command == "prefs" && args.size() == 3) {
        CloudPreferences::set(args[2] == "true", args[1]);
    } else if (command == "read" && args.size() == 4) {
        HistoryStore& store = HistoryStore::shared();
        say(QStringLiteral("records %1").arg(store.snapshot().records.size()));
        say(QStringLiteral("blob %1").arg(store.blob(args[1]).size()));
        say(QStringLiteral("keychain %1").arg(SecureKeychain::get(args[2], true).value_or(QByteArray()).size()));
        say(QStringLiteral("prefs %1").arg(CloudPreferences::boolValue(args[3]) ? "true" : "false"));
    } else {
        std::fputs("usage: tavrin_storage_helper [--file-size-limit BYTES] COMMAND ARGS...\n", stderr);
        return 2;
    }
    say(QStringLiteral("ok"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args[0] == "--file-size-limit") {
        // Past the limit a write fails with EFBIG instead of the signal ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlim_t limit = args[1].toULongLong();
        const rlimit value{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &value) != 0)
            return 3;
        args = args.mid(2);
    }
    try {
        return run(args);
    } catch (const ClipboardFailure& failure) {
        say(QStringLiteral("error ") + failure.errorDescription());
    } catch (const std::exception& e) {
        say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
    }
    return 1;
}

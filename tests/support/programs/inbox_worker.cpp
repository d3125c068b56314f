// A second program on the shared code inbox, started by the inbox tests as a real process.
//   inbox_worker mix <tag> <rounds>            captures, deletes some of its own codes, applies
//                                              codes of another device; prints "kept", "deleted"
//                                              and "applied" lines with the record ids
//   inbox_worker clears <tag> <rounds>         captures with a clear after every third round
//   inbox_worker capture-as <owner> <rounds>   a mail worker of owner capturing codes; prints
//                                              "stored N cancelled M"
//   inbox_worker switch <a> <b> <rounds>       signs in as a and b by turns, checking that no
//                                              worker code ever lands in b's inbox; prints
//                                              "violations N"
//   inbox_worker read [app|keyboard]           one read in the given role; prints the record count
// Any failure of an operation other than an expected cancellation exits 1 with its message.
#include "Platform/Core/CancellationError.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/System/ProcessRole.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/StoreLock.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/InboxSession.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>
#include <thread>

using namespace tavrin;

namespace {

VerificationCode newCode(const QString& service, int number)
{
    const Date now = Date::now();
    const QString id = Uuid::lowerText(Uuid::random());
    return VerificationCode(id, QString::number(100000 + number), service, QStringLiteral("sms"), std::nullopt,
                            QStringLiteral("worker-device"), std::nullopt, now.addingSeconds(-1),
                            now.addingSeconds(299), QString::fromLatin1(Crypto::sha256(id.toUtf8()).toHex()));
}

void say(const char* what, const QString& id)
{
    std::printf("%s %s\n", what, id.toUtf8().constData());
    std::fflush(stdout);
}

QString owner()
{
    const auto session = VerificationInboxStore::credentials();
    return session ? session->scopedOwner() : QString();
}

int mix(const QString& tag, int rounds)
{
    QString previous;
    for (int i = 0; i < rounds; ++i) {
        const VerificationCode code = newCode(QStringLiteral("%1-%2").arg(tag).arg(i), i);
        VerificationInboxStore::capture(code);
        if (i % 3 == 2) {
            VerificationInboxStore::remove(previous);
            say("deleted", previous);
        } else if (!previous.isEmpty()) {
            say("kept", previous);
        }
        previous = code.id;
        const VerificationCode remote = newCode(QStringLiteral("remote-%1-%2").arg(tag).arg(i), i);
        VerificationInboxStore::apply(owner(), {remote}, 0, std::nullopt);
        say("applied", remote.id);
        VerificationInboxStore::read();
    }
    say("kept", previous);
    return 0;
}

int clears(const QString& tag, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        VerificationInboxStore::capture(newCode(QStringLiteral("%1-%2").arg(tag).arg(i), i));
        if (i % 3 == 2)
            VerificationInboxStore::clear();
        VerificationInboxStore::read();
    }
    return 0;
}

int captureAs(const QString& expected, int rounds)
{
    int stored = 0, cancelled = 0;
    for (int i = 0; i < rounds; ++i) {
        try {
            VerificationInboxStore::capture(newCode(QStringLiteral("worker"), i), QStringLiteral("mailbox"), expected);
            ++stored;
        } catch (const CancellationError&) {
            ++cancelled;
        } catch (const ClipboardFailure&) {
            // Between a sign-in and its session write the worker may see no usable session.
            ++cancelled;
        }
    }
    std::printf("stored %d cancelled %d\n", stored, cancelled);
    return 0;
}

int countWorkerCodes()
{
    int found = 0;
    for (const VerificationCode& r : VerificationInboxStore::read().records)
        found += r.service == u"worker" ? 1 : 0;
    return found;
}

int switchAccounts(const QString& a, const QString& b, int rounds)
{
    int violations = 0;
    for (int i = 0; i < rounds; ++i) {
        {
            // Switch while holding the inbox lock, so a worker that checked the old session
            // before waits for the lock and only runs its transaction under the new one.
            StoreLock lock(VerificationInboxStore::directory() + u'/' + VerificationInboxStore::lockFileName,
                          QStringLiteral("lock"));
            lock.lock(LockFile::Mode::exclusive, QStringLiteral("lock"));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            test::signIn(b);
        }
        violations += countWorkerCodes();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        violations += countWorkerCodes();
        test::signIn(a);
        VerificationInboxStore::read();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("violations %d\n", violations);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    try {
        if (args.size() == 3 && args[0] == u"mix")
            return mix(args[1], args[2].toInt());
        if (args.size() == 3 && args[0] == u"clears")
            return clears(args[1], args[2].toInt());
        if (args.size() == 3 && args[0] == u"capture-as")
            return captureAs(args[1], args[2].toInt());
        if (args.size() == 4 && args[0] == u"switch")
            return switchAccounts(args[1], args[2], args[3].toInt());
        if (args.size() <= 2 && args.value(0) == u"read") {
            CurrentProcess::setRole(args.value(1) == u"keyboard" ? ProcessRole::keyboard : ProcessRole::app);
            std::printf("records %zu\n", VerificationInboxStore::read().records.size());
            return 0;
        }
    } catch (const ClipboardFailure& failure) {
        std::fprintf(stderr, "failure: %s\n", failure.errorDescription().toUtf8().constData());
        return 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "failure: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: inbox_worker mix|clears|capture-as|switch|read ...\n");
    return 2;
}

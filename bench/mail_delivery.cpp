// Delay from a code mail delivered to a real Dovecot on loopback to the code in the shared inbox,
// with the collector's own poll interval (2 s) and a lease granted in process. Each iteration
// delivers one mail with a new code and waits for it; the figure to read beside the mean is the
// poll interval: a mail waits for the next search, and a server that learns of new mail only at
// the end of a command (Dovecot does) shows it to the search after that.
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/DovecotServer.h"
#include "support/GrantingLeaseCaller.h"
#include "support/InboxSession.h"
#include "support/FileKeychain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <random>

using namespace tavrin;

namespace {

bool pump(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return done();
}

bool inInbox(const QString& code)
{
    for (const VerificationCode& record : VerificationInboxStore::read().records) {
        if (record.code == code)
            return true;
    }
    return false;
}

void BM_DeliveryToInbox(benchmark::State& state)
{
    if (!test::DovecotServer::available()) {
        state.SkipWithError("Dovecot is not installed");
        return;
    }
    QTemporaryDir home;
    qputenv("TAVRIN_HOME", QFile::encodeName(home.path()));
    const CloudCredentials credentials = test::signIn(QStringLiteral("bench-owner"));

    const QString email = QStringLiteral("bench@qq.com");
    const QString secret = QStringLiteral("bench-imap-pass");
    test::DovecotServer dovecot;
    dovecot.addAccount(email, secret);
    if (!dovecot.start()) {
        state.SkipWithError(dovecot.errorText().toStdString().c_str());
        return;
    }
    MobileMailCollector::Options options;
    options.server = [&dovecot](const QString&) { return std::optional(dovecot.server()); };
    MobileMailCollector collector(options);
    auto lease = std::make_shared<test::GrantingLeaseCaller>();
    lease->validForMs = 3'600'000;
    collector.update(lease, credentials, QStringLiteral("bench-device"),
                     {MailCollectionAuthorization(QStringLiteral("5C1D2E3F-0000-4000-8000-00000000BE01"), email, secret)},
                     QUuid::createUuid());
    // Let the worker log in and make its first search before timing starts.
    pump([] { return false; }, 1500);

    int sequence = 0;
    double deliverySeconds = 0;
    double afterDeliverySeconds = 0;
    std::mt19937 random(7);
    for (auto _ : state) {
        // Mail arrives at any moment of the poll cycle, not just after the previous code.
        pump([] { return false; }, int(std::uniform_int_distribution<int>(0, 1999)(random)));
        const QString code = QString::number(700000 + sequence);
        const QByteArray message = "From: Acme <no-reply@acme.example>\r\nTo: " + email.toUtf8()
                                   + "\r\nSubject: Sign in\r\nMessage-ID: <bench-" + QByteArray::number(sequence)
                                   + "@acme.example>\r\n\r\nYour verification code is " + code.toUtf8() + ".\r\n";
        ++sequence;
        QElapsedTimer elapsed;
        elapsed.start();
        if (!dovecot.deliver(email, message)) {
            state.SkipWithError("delivery refused");
            return;
        }
        const qint64 delivered = elapsed.nsecsElapsed();
        if (!pump([&] { return inInbox(code); }, 15'000)) {
            state.SkipWithError("code did not arrive");
            return;
        }
        const qint64 total = elapsed.nsecsElapsed();
        deliverySeconds += double(delivered) / 1e9;
        afterDeliverySeconds += double(total - delivered) / 1e9;
        state.SetIterationTime(double(total) / 1e9);
    }
    // The delivery agent's own run, and the wait from a stored mail to the code in the inbox.
    state.counters["lda_s"] = benchmark::Counter(deliverySeconds, benchmark::Counter::kAvgIterations);
    state.counters["stored_to_inbox_s"] = benchmark::Counter(afterDeliverySeconds, benchmark::Counter::kAvgIterations);
    state.counters["poll_interval_s"] = double(MobileMailCollector::pollPause.count()) / 1000.0;
}

BENCHMARK(BM_DeliveryToInbox)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    tavrin::test::chooseFileKeychain();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

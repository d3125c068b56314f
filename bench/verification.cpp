// Code recognition on keyword-dense texts of 1, 4 and 16 KiB (linear growth expected), and a code
// capture into a full inbox of 200 codes against the raw open and seal of the same inbox file.
#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/FileKeychain.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace tavrin;

namespace {

// The same text unit repeated to size bytes: a keyword and a code on one line, or a keyword
// line followed by a code line and a blank one.
QString denseText(const QString& unit, qsizetype size)
{
    QString text;
    // The limit counts UTF-8 bytes, not characters, and only whole units are added, so the text
    // ends at or just under size: the 26-byte unit of the keyword lines gives 39 units, 1014
    // bytes, for 1024. The unit must not be empty, or the loop would never end.
    while ((text + unit).toUtf8().size() <= size)
        text += unit;
    return text;
}

void recognise(benchmark::State& state, const QString& unit)
{
    const QString text = denseText(unit, state.range(0));
    const Date now = Date::now();
    for (auto _ : state) {
        // A text that extract rejects with ClipboardFailure still counts as a timed pass, the cost
        // of the throw included; other exceptions end the run.
        try {
            benchmark::DoNotOptimize(VerificationCode::extract(text, now, now));
        } catch (const ClipboardFailure&) {
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RecogniseKeywordsOnOneLine(benchmark::State& state)
{
    recognise(state, QStringLiteral("验证码 OTP passcode 123456 "));
}
BENCHMARK(BM_RecogniseKeywordsOnOneLine)->Arg(1024)->Arg(4096)->Arg(16384)->Complexity(benchmark::oN);

void BM_RecogniseKeywordLines(benchmark::State& state)
{
    recognise(state, QStringLiteral("verification code\n 1234 \n\n"));
}
BENCHMARK(BM_RecogniseKeywordLines)->Arg(1024)->Arg(4096)->Arg(16384)->Complexity(benchmark::oN);

// One shared container with a signed-in account and an inbox of 200 codes.
struct FullInbox {
    QTemporaryDir home;
    int next = 0;

    FullInbox()
    {
        // Home and keychain are chosen before the first session or inbox call below, and the
        // session is stored before the first capture.
        qputenv("TAVRIN_HOME", home.path().toUtf8());
        test::chooseFileKeychain();
        CloudCredentials session;
        session.cookie = QStringLiteral("session=1");
        session.owner = QStringLiteral("bench-user");
        session.recoveryKey = QString(43, u'A');
        session.enabled = true;
        SecureKeychain::set(Json::dump(session.toJson()), QStringLiteral("cloud-session"), true);
        for (int i = 0; i < int(VerificationInboxStore::capacity); ++i)
            VerificationInboxStore::capture(nextCode());
    }

    VerificationCode nextCode()
    {
        const Date now = Date::now();
        const int n = next++;
        // The modulo keeps the code at six digits, 100000 to 999999. At n = 900000 the digits
        // start again at 100000, but the random id and the digest of n still tell the records
        // apart.
        return VerificationCode(Uuid::lowerText(Uuid::random()), QString::number(100000 + n % 900000),
                                QStringLiteral("服务%1").arg(n), QStringLiteral("sms"), std::nullopt, QStringLiteral("device"),
                                std::nullopt, now, now.addingSeconds(300),
                                QString::fromLatin1(Crypto::sha256(QByteArray::number(n)).toHex()));
    }

    QString path() const { return VerificationInboxStore::directory() + QStringLiteral("/inbox.enc"); }
};

FullInbox& inbox()
{
    // Built on the first call and shared by both inbox benchmarks, which call it before their
    // loops, so filling the inbox is never timed.
    static FullInbox full;
    return full;
}

void BM_CaptureIntoFullInbox(benchmark::State& state)
{
    FullInbox& full = inbox();
    for (auto _ : state) {
        // Making a code draws a random id and hashes a number; the pause leaves only the capture
        // on the clock.
        state.PauseTiming();
        const VerificationCode code = full.nextCode();
        state.ResumeTiming();
        VerificationInboxStore::capture(code);
    }
    state.counters["records"] = double(VerificationInboxStore::read().records.size());
}
BENCHMARK(BM_CaptureIntoFullInbox)->Unit(benchmark::kMicrosecond);

void BM_RawOpenAndSealOfTheInboxFile(benchmark::State& state)
{
    FullInbox& full = inbox();
    // The explicit length takes 28 bytes without looking for a terminator, so it has to follow the
    // constant if that changes.
    const QString label = QString::fromLatin1(BuildConstants::inboxFileLabel.data(), 28);
    // Fetched once, ahead of the loop, to keep the keychain lookup out of the figure.
    const QByteArray key = *SecureKeychain::get(VerificationInboxStore::keyAccount, true);
    for (auto _ : state) {
        const QByteArray plaintext = SealedFile::read(full.path(), key, label);
        // The same plaintext goes back each time, so every pass handles the same amount of data.
        SealedFile::write(full.path(), plaintext, key, label);
    }
    state.counters["bytes"] = double(SealedFile::read(full.path(), key, label).size());
}
BENCHMARK(BM_RawOpenAndSealOfTheInboxFile)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// The app's one-time import of its earlier, app-private inbox: the merge rules, the marker, the
// keyboard that never imports, and an import that fails without blocking the live inbox.
#include "BuildConstants.h"
#include "Platform/Files/AppDirectories.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/InboxSession.h"
#include "support/PrivateContainer.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using Store = VerificationInboxStore;
const QString inboxLabel = QString::fromLatin1(BuildConstants::inboxFileLabel.data(), 28);

QString idFor(int i)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
}

VerificationCode code(int i, Date received)
{
    return VerificationCode(idFor(i), QString::number(100000 + i), QStringLiteral("服务%1").arg(i), QStringLiteral("sms"),
                            std::nullopt, std::nullopt, std::nullopt, received, received.addingSeconds(300),
                            QString::fromLatin1(Crypto::sha256(QByteArray::number(i)).toHex()));
}

std::vector<QString> ids(const Store::State& state)
{
    std::vector<QString> out;
    for (const auto& r : state.records)
        out.push_back(r.id);
    return out;
}

QString helperRead(const char* role)
{
    QProcess process;
    process.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/inbox_worker"), {QStringLiteral("read"), QString::fromLatin1(role)});
    EXPECT_TRUE(process.waitForFinished(60'000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST(LegacyMergeTest, Rules)
{
    const Date now = Date::fromUnixSeconds(1767225600);
    const std::int64_t nowMs = now.truncatedUnixMilliseconds();
    const std::optional<QString> owner = QStringLiteral("env:owner");
    Store::State current;
    current.owner = owner;
    current.records = {code(1, now.addingSeconds(-50))};
    current.hiddenBefore = nowMs - 100'000;
    current.lastCapture = now.addingSeconds(-10);

    Store::State legacy;
    legacy.owner = owner;
    VerificationCode sameFingerprint = code(2, now.addingSeconds(-20));
    sameFingerprint.fingerprint = code(1, now).fingerprint;
    VerificationCode sameDelivery = code(3, now.addingSeconds(-20));
    sameDelivery.code = code(1, now).code;
    sameDelivery.service = code(1, now).service;
    legacy.records = {code(4, now.addingSeconds(-200)), code(5, now.addingSeconds(-30)), sameFingerprint, sameDelivery,
                      code(6, now.addingSeconds(-400)), code(7, now.addingSeconds(-40))};
    legacy.pendingIDs = {idFor(5), idFor(9)};
    legacy.clear = Store::ClearOperation{QStringLiteral("legacy-clear"), nowMs - 150'000};
    legacy.lastCapture = now.addingSeconds(-5);
    legacy.pendingDeletes = {idFor(8)};
    legacy.deletedIDs = {{idFor(8), now.addingSeconds(100)}};

    Store::State other = current;
    other.owner = QStringLiteral("env:someone-else");
    Store::State unchanged = other;
    EXPECT_FALSE(Store::mergeLegacy(legacy, other, owner, now)) << "the current inbox belongs to another owner";
    EXPECT_EQ(other, unchanged);
    Store::State mismatch = current;
    EXPECT_FALSE(Store::mergeLegacy(legacy, mismatch, QStringLiteral("env:someone-else"), now));
    EXPECT_EQ(mismatch, current);

    Store::State merged = current;
    ASSERT_TRUE(Store::mergeLegacy(legacy, merged, owner, now));
    // Boundary = max(hiddenBefore, adopted clear) = now - 100 s: record 4 (-200 s) and 6 (expired) stay out.
    EXPECT_EQ(ids(merged), (std::vector<QString>{idFor(1), idFor(7), idFor(5)})) << "oldest first";
    EXPECT_EQ(merged.pendingIDs, std::set<QString>{idFor(5)});
    ASSERT_TRUE(merged.clear);
    EXPECT_EQ(merged.clear->id, QStringLiteral("legacy-clear"));
    EXPECT_EQ(merged.lastCapture, now.addingSeconds(-5));
    EXPECT_EQ(merged.cloudState, QStringLiteral("等待上传"));
    EXPECT_TRUE(merged.pendingDeletes.empty() && merged.deletedIDs.empty()) << "not carried over";

    // More than 200 after a merge: the newest 200 remain.
    Store::State full;
    full.owner = owner;
    Store::State many;
    many.owner = owner;
    for (int i = 0; i < 150; ++i) {
        full.records.push_back(code(1000 + i, now.addingSeconds(-200 + i)));
        many.records.push_back(code(2000 + i, now.addingSeconds(-100 + i * 0.5)));
    }
    ASSERT_TRUE(Store::mergeLegacy(many, full, owner, now));
    ASSERT_EQ(full.records.size(), 200u);
    EXPECT_EQ(full.records.front().id, idFor(1100));
    EXPECT_EQ(full.records.back().id, idFor(2149));
}

class LegacyImportTest : public ::testing::Test {
protected:
    LegacyImportTest()
    {
        legacyPath = AppDirectories::applicationSupport() + QStringLiteral("/SMSVerification/inbox.enc");
        markerPath = home.path() + QStringLiteral("/Verification-v1/legacy-imported-v1");
        QDir().mkpath(AppDirectories::applicationSupport() + QStringLiteral("/SMSVerification"));
    }

    void writeLegacy(const std::optional<QString>& owner, bool withKey = true)
    {
        const Date now = Date::now();
        Store::State legacy;
        legacy.owner = owner;
        legacy.records = {code(1, now.addingSeconds(-20)), code(2, now.addingSeconds(-10))};
        legacy.pendingIDs = {idFor(2)};
        const QByteArray key = Crypto::randomBytes(32);
        SecureKeychain::set(withKey ? std::optional<QByteArray>(key) : std::nullopt, Store::legacyKeyAccount, false);
        SealedFile::write(legacyPath, legacy.encode(), key, inboxLabel);
    }

    // Helper programs share this program's private places through the bundle identifier.
    test::ScopedEnvironment bundle{"TAVRIN_INFO_BundleIdentifier", QByteArray("app.tavrin.tests.legacy")};
    test::TemporaryHome home;
    QString legacyPath;
    QString markerPath;
};

TEST_F(LegacyImportTest, MergesOnceAndWritesTheMarker)
{
    const CloudCredentials a = test::signIn(QStringLiteral("user-a"));
    writeLegacy(a.scopedOwner());
    const QByteArray legacyBytes = FileProtection::readAll(legacyPath);

    Store::State s = Store::read();
    EXPECT_EQ(ids(s), (std::vector<QString>{idFor(1), idFor(2)}));
    EXPECT_EQ(s.pendingIDs, std::set<QString>{idFor(2)});
    EXPECT_TRUE(FileProtection::exists(markerPath));
    EXPECT_EQ(FileProtection::readAll(legacyPath), legacyBytes) << "never written";

    Store::remove(idFor(1));
    Store::acknowledgeDeletion(a.scopedOwner(), idFor(1));
    EXPECT_EQ(ids(Store::read()), std::vector<QString>{idFor(2)}) << "imported once only";
}

TEST_F(LegacyImportTest, AnotherOwnersInboxIsNotMergedAndLeavesNoMarker)
{
    test::signIn(QStringLiteral("user-a"));
    writeLegacy(QStringLiteral("someone-else"));
    EXPECT_TRUE(Store::read().records.empty());
    EXPECT_FALSE(FileProtection::exists(markerPath));
    EXPECT_TRUE(Store::read().records.empty());
}

TEST_F(LegacyImportTest, TheKeyboardNeverImports)
{
    const CloudCredentials a = test::signIn(QStringLiteral("user-a"));
    writeLegacy(a.scopedOwner());
    EXPECT_EQ(helperRead("keyboard"), QStringLiteral("records 0"));
    EXPECT_FALSE(FileProtection::exists(markerPath));
    EXPECT_EQ(helperRead("app"), QStringLiteral("records 2")) << "the same file, read by the app";
    EXPECT_TRUE(FileProtection::exists(markerPath));
}

TEST_F(LegacyImportTest, UnreadableLegacyInboxDoesNotBlockTheLiveInboxAndIsRetriedAtTheNextStart)
{
    const CloudCredentials a = test::signIn(QStringLiteral("user-a"));
    writeLegacy(a.scopedOwner(), /*withKey=*/false);
    const QByteArray legacyBytes = FileProtection::readAll(legacyPath);

    int warnings = 0;
    static int* counter = nullptr;
    counter = &warnings;
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (message.contains(QStringLiteral("legacy_inbox_import")))
            ++*counter;
    });
    // Every operation goes on without the earlier inbox; it is logged once.
    EXPECT_NO_THROW(Store::read());
    const VerificationCode live = code(50, Date::now());
    EXPECT_NO_THROW(Store::capture(live));
    EXPECT_NO_THROW(Store::clear());
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(FileProtection::readAll(legacyPath), legacyBytes);
    EXPECT_FALSE(FileProtection::exists(markerPath));

    // Unreadable bytes fail the same way in a new process, which also goes on.
    FileProtection::writeAtomically(legacyPath, "damaged");
    EXPECT_EQ(helperRead("app"), QStringLiteral("records 0"));
    EXPECT_FALSE(FileProtection::exists(markerPath));

    // Once the key is back, the next start imports it.
    test::signIn(QStringLiteral("user-b"));
    const CloudCredentials b = test::signIn(QStringLiteral("user-b"));
    writeLegacy(b.scopedOwner());
    EXPECT_TRUE(Store::read().records.empty()) << "not retried within this run";
    EXPECT_EQ(helperRead("app"), QStringLiteral("records 2"));
    EXPECT_TRUE(FileProtection::exists(markerPath));
}

} // namespace
} // namespace tavrin

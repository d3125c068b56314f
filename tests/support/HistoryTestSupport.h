// Shared fixtures of the history tests: a private container, a store in it and record builders.
#pragma once

#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryState.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Model/Capture/ImageImport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace tavrin::test {

// The real text rule, so fixture records fold with records the capture paths make.
inline QString fingerprintOf(const QString& text)
{
    return ImageImport::textFingerprint(text);
}

// A text record captured at the given time, fingerprinted by its text.
inline Clip textClip(const QString& text, std::optional<Date> capturedAt = std::nullopt)
{
    Clip clip(text, text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
              QStringLiteral("iphone"));
    clip.fingerprint = fingerprintOf(text);
    clip.capturedAt = capturedAt;
    clip.originCapturedAt = capturedAt;
    return clip;
}

inline const Clip* findByText(const HistoryState& state, const QString& text)
{
    for (const Clip& r : state.records) {
        if (r.text == text)
            return &r;
    }
    return nullptr;
}

// A state signed in as "owner-1" whose shared metadata is ready, so that changes are queued.
inline HistoryState signedInState()
{
    HistoryState s;
    s.activeOwner = QStringLiteral("owner-1");
    s.metadataReady.insert(QStringLiteral("owner-1"));
    return s;
}

// Each test gets its own container ($TAVRIN_HOME), so the keychain and the history are private.
class HistoryStoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("TAVRIN_HOME");
        qputenv("TAVRIN_HOME", home.path().toUtf8());
        directory = home.path() + QStringLiteral("/History-v1");
        store = HistoryStore::open(directory);
    }
    void TearDown() override
    {
        store.reset();
        qputenv("TAVRIN_HOME", previousHome);
    }

    QByteArray historyBytes() const { return FileProtection::readAll(directory + QStringLiteral("/history.enc")); }

    // Seals state as "history.enc" the way the store does, past the store: the form an older
    // version wrote, or one no version writes.
    void writeHistory(const HistoryState& state) const
    {
        const QString aad = QString::fromLatin1(BuildConstants::historyFileLabel.data(),
                                                qsizetype(BuildConstants::historyFileLabel.size()));
        SealedFile::write(store->historyPath(), state.encode(), *SecureKeychain::get(HistoryStore::keyAccount, true), aad);
    }

    QTemporaryDir home;
    QByteArray previousHome;
    QString directory;
    std::unique_ptr<HistoryStore> store;
};

} // namespace tavrin::test

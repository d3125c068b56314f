// Shared fixtures of the sync engine tests: one signed-in scope on a real store, queue entries and
// an account content key.
#pragma once

#include "support/HistoryTestSupport.h"

#include "BuildConstants.h"
#include "Platform/Core/CancellationError.h"
#include "Shared/Model/History/PendingCapture.h"
#include "support/Probes.h"

namespace tavrin::test {

inline const QString scope = QStringLiteral("env:owner-1");
inline const QString otherScope = QStringLiteral("env:owner-2");
inline const QString accountOwner = QStringLiteral("owner-1");

inline QString originLabel()
{
    return QString::fromLatin1(BuildConstants::originLabel.data(), qsizetype(BuildConstants::originLabel.size()));
}

// A quick text capture of the scope.
inline PendingCapture quick(const QString& text, const QString& owner = scope)
{
    return PendingCapture::make(owner, textClip(text));
}

// A capture that is not a quick upload: history-only content never is.
inline PendingCapture bulk(const QString& text, const QString& owner = scope)
{
    return PendingCapture::make(owner, textClip(text), true);
}

// A store whose history serves `scope`.
class SyncStoreFixture : public HistoryStoreFixture {
protected:
    void SetUp() override
    {
        HistoryStoreFixture::SetUp();
        store->transaction([](HistoryState& s) { s.activeOwner = scope; });
    }

    void queue(const PendingCapture& capture)
    {
        store->transaction([&](HistoryState& s) { s.pending.push_back(capture); });
    }

    const QByteArray key = Crypto::randomBytes(32);
};

} // namespace tavrin::test

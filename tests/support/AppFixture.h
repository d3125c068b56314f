// Shared fixture of the app's view-model tests: one private container for the test program, a
// memory clipboard, a manual clock, and records put straight into the shared history.
#pragma once

#include "support/Doubles/ManualClock.h"
#include "support/Doubles/MemoryPasteboard.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Verification/VerificationCode.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/InboxSession.h"

#include <QFile>
#include <gtest/gtest.h>

namespace tavrin::test {

// A record as the history keeps it; `device` other than "iphone" makes it another device's.
inline Clip record(const QString& title, Clip::Kind kind = Clip::Kind::text, const QString& device = QStringLiteral("iphone"),
                   std::optional<QString> deviceName = std::nullopt, std::optional<QString> originDevice = std::nullopt)
{
    Clip clip(title, title + QStringLiteral(" 正文"), kind, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"), device);
    clip.fingerprint = ImageImport::textFingerprint(clip.text);
    clip.capturedAt = Date::now();
    clip.deviceName = std::move(deviceName);
    clip.originDeviceID = std::move(originDevice);
    return clip;
}

// Replaces the shared history's records (newest first as given) and nothing else of note.
inline void putRecords(const std::vector<Clip>& records)
{
    LocalHistory::store().transaction([&](HistoryState& state) {
        state = HistoryState();
        state.legacyMigrated = true;
        // Later first in the list means a later capture.
        double at = Date::now().referenceSeconds();
        for (Clip clip : records) {
            clip.capturedAt = Date::fromReferenceSeconds(at);
            at -= 1;
            state.records.push_back(clip);
        }
    });
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline std::vector<Clip> storedRecords()
{
    return LocalHistory::store().snapshot().records;
}

inline VerificationCode code(const QString& digits, const QString& service, Date received,
                             std::optional<QString> device = std::nullopt, const QString& source = QStringLiteral("sms"))
{
    return VerificationCode(Uuid::upperText(QUuid::createUuid()), digits, service, source, std::nullopt, std::move(device),
                            std::nullopt, received, received.addingSeconds(VerificationCode::lifetimeSeconds),
                            VerificationCode::derivedFingerprint(source, service, digits, received));
}

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pasteboard::setGeneral(&pasteboard);
        putRecords({});
        signIn(QStringLiteral("owner-app"));
        VerificationInboxStore::clear(clock.now());
        // Codes received from now on are past the clear's boundary.
        clock.advance(std::chrono::seconds(2));
    }
    void TearDown() override { Pasteboard::setGeneral(nullptr); }

    ManualClock clock{Date::now()};
    MemoryPasteboard pasteboard;
};

} // namespace tavrin::test

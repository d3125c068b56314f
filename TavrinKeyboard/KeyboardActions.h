// What the keyboard does with a row: insert a code after checking it afresh, insert a record's
// text, toggle a favourite, delete, and the record detail overlay with its hand-off links.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Input/KeyboardHost.h"
#include "Shared/Model/Clip.h"
#include "Shared/Verification/VerificationInboxStore.h"

#include <QString>
#include <QUuid>
#include <QVariantMap>
#include <optional>
#include <vector>

namespace tavrin {

class KeyboardActions {
public:
    static inline const QString staleCodeMessage = QStringLiteral("验证码已过期或账号已变化，请刷新后重试");

    KeyboardActions(KeyboardHost& host, Clock& clock);

    // Inserts the code once it checks out afresh: still valid, the shown inbox is the signed-in
    // account's, and the inbox still holds it. Throws the stale-code failure otherwise.
    void insertCode(const VerificationCode& code, const VerificationInboxStore::State& shown) const;
    // The stored text, never the title or a rich format.
    void insertRecord(const Clip& clip) const;
    // The stored flag is the one inverted, and the change goes through the editing rule so that it
    // is queued for the account's other devices like any other edit.
    static void toggleFavorite(const QUuid& id);
    static void deleteRecord(const QUuid& id);
    // Takes every code of that id out of the inbox.
    void deleteCode(const QString& id) const;

    // --- Detail overlay ----------------------------------------------------------------------------
    void showDetail(const Clip& clip);
    void clearDetail();
    // Inserts the text of the open detail's record; false for an image or without one.
    bool insertFromDetail() const;
    const QVariantMap& detail() const { return detail_; }
    const std::optional<Clip>& detailRecord() const { return detailRecord_; }
    // The share and save links of an image record; empty for an id that is none.
    static QString shareLink(const QString& recordID);
    static QString saveLink(const QString& recordID);
    // The record an image-provider id names: the open detail's, else one of `items`.
    std::optional<Clip> record(const QString& id, const std::vector<Clip>& items) const;

private:
    KeyboardHost& host_;
    Clock& clock_;
    QVariantMap detail_;
    std::optional<Clip> detailRecord_;
};

} // namespace tavrin

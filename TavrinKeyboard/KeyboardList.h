// What the keyboard's list shows: the category chips, the source-device filter and its overlay
// options, the visible codes and records with the panel's rows, and the message behind the list.
#pragma once

#include "Platform/Core/Clock.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "TavrinKeyboard/KeyboardRows.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>
#include <vector>

namespace tavrin {

class CloudController;

class KeyboardList {
public:
    // What the list is built from: the loaded history and inbox, and the running sync controller
    // (null while none runs), whose devices name those no record names.
    struct Sources {
        const std::vector<Clip>& items;
        const std::vector<ClipGroup>& groups;
        const VerificationInboxStore::State& inbox;
        const QString& localDeviceID;
        const CloudController* cloud;
    };

    explicit KeyboardList(Clock& clock);

    // Chip width in points, by the fixed-chip rule or the title's measured width.
    static int chipWidth(const QString& key, const QString& title);

    QVariantList chips() const;
    const QString& activeFilter() const { return activeFilter_; }
    const std::optional<QString>& sourceDevice() const { return sourceDevice_; }
    const QString& deviceButtonTitle() const { return deviceButtonTitle_; }
    const QVariantList& deviceOptions() const { return deviceOptions_; }
    const std::vector<Clip>& visibleRecords() const { return visibleRecords_; }
    const std::vector<VerificationCode>& visibleCodes() const { return visibleCodes_; }
    KeyboardRows& rows() { return rows_; }

    // A row's code, or its record (the rows after the codes); null where the row holds none.
    const VerificationCode* codeAt(int row) const;
    const Clip* recordAt(int row) const;

    void setFilter(const QString& key) { activeFilter_ = key; }
    // Back to all devices.
    void clearSourceDevice() { sourceDevice_.reset(); }

    // A render, step by step: the chips from the groups (an active filter whose chip went falls back
    // to all), the visible codes and records, the device button's title, and the panel's rows.
    void updateFilters(const std::vector<ClipGroup>& groups);
    void updateVisible(const Sources& sources, Date now);
    void updateDeviceButton(const Sources& sources);
    void updateRows();

    // Nothing is shown; and the message behind the empty list under the active filter.
    bool empty() const { return visibleRecords_.empty() && visibleCodes_.empty(); }
    QString emptyMessage() const;

    // The inbox dropped every code of that id; each of their rows goes too, so rows and list agree.
    void dropCode(const QString& id);

    // The device overlay: its options, and choosing one; false when there is no such option.
    void collectDeviceOptions(const Sources& sources, Date now);
    bool chooseDevice(int option);
    void clearDeviceOptions() { deviceOptions_.clear(); }

private:
    struct Chip {
        QString key;
        QString title;
    };

    KeyboardRows rows_;
    std::vector<Chip> chips_;
    QStringList filterSignature_;
    QString activeFilter_ = QStringLiteral("全部");
    std::optional<QString> sourceDevice_;
    QString deviceButtonTitle_;
    QVariantList deviceOptions_;
    std::vector<Clip> visibleRecords_;
    std::vector<VerificationCode> visibleCodes_;
};

} // namespace tavrin

// What the keyboard's list shows: the category chips, the source-device filter and its overlay,
// the visible codes and records, and the message behind the list.
#include "TavrinKeyboard/KeyboardViewController.h"

#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipFilter.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Sync/CloudController.h"
#include "TavrinKit/DeviceFilter.h"
#include "Shared/Model/DeviceKind.h"

#include <QFont>
#include <QFontMetricsF>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

const QString unnamedDevice = QStringLiteral("未命名设备");

int validCodesOf(const std::vector<VerificationCode>& codes, const std::optional<QString>& key, const QString& localDeviceID,
                 Date now)
{
    return int(VerificationCode::visible(codes, ClipFilter::all, QString(), key, localDeviceID, now).size());
}

} // namespace

int KeyboardViewController::chipWidth(const QString& key, const QString& title)
{
    if (key == ClipFilter::all || key == ClipFilter::favorites || key == ClipFilter::images || key == ClipFilter::links)
        return 46;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return std::max(46, int(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + 20);
}

QVariantList KeyboardViewController::chips() const
{
    QVariantList out;
    for (const Chip& chip : chips_)
        out.append(QVariantMap{{QStringLiteral("key"), chip.key},
                               {QStringLiteral("title"), chip.title},
                               {QStringLiteral("width"), chipWidth(chip.key, chip.title)},
                               {QStringLiteral("selected"), chip.key == activeFilter_}});
    return out;
}

void KeyboardViewController::updateFilters()
{
    std::vector<Chip> entries;
    for (const QString& key : {ClipFilter::all, ClipFilter::favorites, ClipFilter::images, ClipFilter::links, ClipFilter::codes})
        entries.push_back({key, key});
    for (const ClipGroup& group : groups_)
        entries.push_back({ClipFilter::groupPrefix + Uuid::upperText(group.id), group.name});
    if (std::none_of(entries.begin(), entries.end(), [&](const Chip& c) { return c.key == activeFilter_; }))
        activeFilter_ = ClipFilter::all;
    QStringList signature;
    for (const Chip& chip : entries)
        signature << chip.key + u'\n' + chip.title;
    if (signature != filterSignature_) {
        filterSignature_ = signature;
        chips_ = std::move(entries);
    }
    // The chips are restyled on every render; the panel keeps its buttons while the keys stay.
    emit chipsChanged();
}

bool KeyboardViewController::matchesCategory(const Clip& clip) const { return ClipFilter::matches(clip, activeFilter_); }

QString KeyboardViewController::deviceName(const Clip& clip) const { return DeviceFilter::deviceName(clip); }

void KeyboardViewController::render(bool resetScroll)
{
    ++renders_;
    updateFilters();
    visibleRecords_.clear();
    for (const Clip& clip : items_)
        if ((!sourceDevice_ || ClipPresentation::sourceDeviceKey(clip) == *sourceDevice_) && matchesCategory(clip))
            visibleRecords_.push_back(clip);
    visibleCodes_ = VerificationCode::visible(verificationState_.records, activeFilter_, QString(), sourceDevice_,
                                              localDeviceID_, clock_.now());
    updateDeviceButton();
    rows_.reset(visibleCodes_, visibleRecords_);
    if (resetScroll)
        emit scrolledToTop();
    updateEmptyState();
}

void KeyboardViewController::updateDeviceButton()
{
    QString title;
    if (!sourceDevice_) {
        title = QStringLiteral("全部设备");
    } else if (*sourceDevice_ == DeviceFilter::localKey) {
        title = DeviceIdentity::name();
    } else {
        const auto record = std::find_if(items_.begin(), items_.end(),
                                         [&](const Clip& c) { return ClipPresentation::sourceDeviceKey(c) == *sourceDevice_; });
        if (record != items_.end()) {
            title = deviceName(*record);
        } else if (cloud_) {
            for (const CloudDevice& device : cloud_->devices())
                if (QStringLiteral("device:") + device.id() == *sourceDevice_) {
                    title = device.name();
                    break;
                }
        }
        if (title.isEmpty())
            title = unnamedDevice;
    }
    deviceButtonTitle_ = title + QStringLiteral(" ⌄");
    emit deviceButtonChanged();
}

void KeyboardViewController::updateEmptyState()
{
    if (!host_.hasFullAccess()) {
        statusVisible_ = true;
        emit statusChanged();
        return;
    }
    statusVisible_ = visibleRecords_.empty() && visibleCodes_.empty();
    if (activeFilter_ == ClipFilter::codes)
        statusText_ = QStringLiteral("暂无有效验证码，请在 App 中管理邮箱或设置短信自动化。");
    else if (activeFilter_.startsWith(ClipFilter::groupPrefix))
        statusText_ = QStringLiteral("这个分组还没有记录。");
    else
        statusText_ = QStringLiteral("当前筛选下没有记录。");
    emit statusChanged();
}

void KeyboardViewController::chooseFilter(const QString& key)
{
    activeFilter_ = key;
    render(true);
}

// --- Device overlay --------------------------------------------------------------------------------

void KeyboardViewController::showDeviceFilter()
{
    closeOverlay();
    const Date now = clock_.now();
    QVariantList options;
    auto option = [&](const QString& title, const std::optional<QString>& key, const QString& symbol, bool local) {
        int count = 0;
        for (const Clip& clip : items_)
            count += !key || ClipPresentation::sourceDeviceKey(clip) == *key;
        count += validCodesOf(verificationState_.records, key, localDeviceID_, now);
        options.append(QVariantMap{{QStringLiteral("title"), title},
                                   {QStringLiteral("key"), key ? QVariant(*key) : QVariant()},
                                   {QStringLiteral("symbol"), symbol},
                                   {QStringLiteral("local"), local},
                                   {QStringLiteral("count"), count},
                                   {QStringLiteral("selected"), sourceDevice_ == key},
                                   {QStringLiteral("accessibleName"), local ? title + QStringLiteral("，本机") : title}});
    };
    option(QStringLiteral("全部设备"), std::nullopt, QStringLiteral("laptopcomputer.and.iphone"), false);
    option(DeviceIdentity::name(), DeviceFilter::localKey, DeviceKind::local(), true);

    std::vector<Clip> remote;
    for (const Clip& clip : items_)
        if (ClipPresentation::sourceDeviceKey(clip) != DeviceFilter::localKey)
            remote.push_back(clip);
    std::stable_sort(remote.begin(), remote.end(), [&](const Clip& a, const Clip& b) { return deviceName(a) < deviceName(b); });
    QSet<QString> used;
    for (const Clip& clip : remote) {
        const QString key = ClipPresentation::sourceDeviceKey(clip);
        if (used.contains(key))
            continue;
        used.insert(key);
        option(deviceName(clip), key, clip.device, false);
    }

    std::vector<QString> codeDevices;
    for (const VerificationCode& code : verificationState_.records)
        if (code.sourceDeviceID)
            codeDevices.push_back(*code.sourceDeviceID);
    std::sort(codeDevices.begin(), codeDevices.end());
    codeDevices.erase(std::unique(codeDevices.begin(), codeDevices.end()), codeDevices.end());
    for (const QString& id : codeDevices) {
        const QString key = id == localDeviceID_ ? DeviceFilter::localKey : QStringLiteral("device:") + id;
        if (key == DeviceFilter::localKey || used.contains(key))
            continue;
        used.insert(key);
        std::optional<CloudDevice> known;
        if (cloud_)
            for (const CloudDevice& device : cloud_->devices())
                if (device.id() == id)
                    known = device;
        if (known)
            option(known->name(), key, known->symbol(), false);
        else
            option(QStringLiteral("来源设备"), key, QStringLiteral("laptopcomputer"), false);
    }
    deviceOptions_ = options;
    overlay_ = QStringLiteral("device");
    emit overlayChanged();
}

void KeyboardViewController::chooseDevice(int index)
{
    if (overlay_ != u"device" || index < 0 || index >= deviceOptions_.size())
        return;
    const QVariant key = deviceOptions_.at(index).toMap().value(QStringLiteral("key"));
    sourceDevice_ = key.isNull() ? std::nullopt : std::optional<QString>(key.toString());
    render(true);
    closeOverlay();
}

void KeyboardViewController::closeOverlay()
{
    if (overlay_.isEmpty())
        return;
    overlay_.clear();
    deviceOptions_.clear();
    detail_.clear();
    detailRecord_.reset();
    emit overlayChanged();
}

} // namespace tavrin

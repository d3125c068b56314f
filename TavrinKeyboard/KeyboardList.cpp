// The chips keep their keys while the groups stay, so the panel keeps its buttons; the device
// overlay lists this machine, the devices of the loaded records, then those of the codes.
#include "TavrinKeyboard/KeyboardList.h"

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
#include <QVariantMap>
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

KeyboardList::KeyboardList(Clock& clock) : rows_(clock) {}

int KeyboardList::chipWidth(const QString& key, const QString& title)
{
    if (key == ClipFilter::all || key == ClipFilter::favorites || key == ClipFilter::images || key == ClipFilter::links)
        return 46;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return std::max(46, int(std::ceil(QFontMetricsF(font).horizontalAdvance(title))) + 20);
}

QVariantList KeyboardList::chips() const
{
    QVariantList out;
    for (const Chip& chip : chips_)
        out.append(QVariantMap{{QStringLiteral("key"), chip.key},
                               {QStringLiteral("title"), chip.title},
                               {QStringLiteral("width"), chipWidth(chip.key, chip.title)},
                               {QStringLiteral("selected"), chip.key == activeFilter_}});
    return out;
}

const VerificationCode* KeyboardList::codeAt(int row) const
{
    return row >= 0 && row < int(visibleCodes_.size()) ? &visibleCodes_[std::size_t(row)] : nullptr;
}

const Clip* KeyboardList::recordAt(int row) const
{
    const int index = row - int(visibleCodes_.size());
    return index >= 0 && index < int(visibleRecords_.size()) ? &visibleRecords_[std::size_t(index)] : nullptr;
}

void KeyboardList::updateFilters(const std::vector<ClipGroup>& groups)
{
    std::vector<Chip> entries;
    for (const QString& key : {ClipFilter::all, ClipFilter::favorites, ClipFilter::images, ClipFilter::links, ClipFilter::codes})
        entries.push_back({key, key});
    for (const ClipGroup& group : groups)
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
}

void KeyboardList::updateVisible(const Sources& sources, Date now)
{
    visibleRecords_.clear();
    for (const Clip& clip : sources.items)
        if ((!sourceDevice_ || ClipPresentation::sourceDeviceKey(clip) == *sourceDevice_) && ClipFilter::matches(clip, activeFilter_))
            visibleRecords_.push_back(clip);
    visibleCodes_ = VerificationCode::visible(sources.inbox.records, activeFilter_, QString(), sourceDevice_,
                                              sources.localDeviceID, now);
}

void KeyboardList::updateDeviceButton(const Sources& sources)
{
    QString title;
    if (!sourceDevice_) {
        title = QStringLiteral("全部设备");
    } else if (*sourceDevice_ == DeviceFilter::localKey) {
        title = DeviceIdentity::name();
    } else {
        const auto record = std::find_if(sources.items.begin(), sources.items.end(),
                                         [&](const Clip& c) { return ClipPresentation::sourceDeviceKey(c) == *sourceDevice_; });
        if (record != sources.items.end()) {
            title = DeviceFilter::deviceName(*record);
        } else if (sources.cloud) {
            for (const CloudDevice& device : sources.cloud->devices())
                if (QStringLiteral("device:") + device.id() == *sourceDevice_) {
                    title = device.name();
                    break;
                }
        }
        if (title.isEmpty())
            title = unnamedDevice;
    }
    deviceButtonTitle_ = title + QStringLiteral(" ⌄");
}

void KeyboardList::updateRows() { rows_.update(visibleCodes_, visibleRecords_); }

QString KeyboardList::emptyMessage() const
{
    if (activeFilter_ == ClipFilter::codes)
        return QStringLiteral("暂无有效验证码，请在 App 中管理邮箱或设置短信自动化。");
    if (activeFilter_.startsWith(ClipFilter::groupPrefix))
        return QStringLiteral("这个分组还没有记录。");
    return QStringLiteral("当前筛选下没有记录。");
}

void KeyboardList::dropCode(const QString& id)
{
    for (int i = int(visibleCodes_.size()) - 1; i >= 0; --i) {
        if (visibleCodes_[std::size_t(i)].id == id) {
            visibleCodes_.erase(visibleCodes_.begin() + i);
            rows_.remove(i);
        }
    }
}

// --- Device overlay --------------------------------------------------------------------------------

void KeyboardList::collectDeviceOptions(const Sources& sources, Date now)
{
    const std::vector<Clip>& items = sources.items;
    QVariantList options;
    auto option = [&](const QString& title, const std::optional<QString>& key, const QString& symbol, bool local) {
        int count = 0;
        for (const Clip& clip : items)
            count += !key || ClipPresentation::sourceDeviceKey(clip) == *key;
        count += validCodesOf(sources.inbox.records, key, sources.localDeviceID, now);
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
    for (const Clip& clip : items)
        if (ClipPresentation::sourceDeviceKey(clip) != DeviceFilter::localKey)
            remote.push_back(clip);
    std::stable_sort(remote.begin(), remote.end(),
                     [&](const Clip& a, const Clip& b) { return DeviceFilter::deviceName(a) < DeviceFilter::deviceName(b); });
    QSet<QString> used;
    for (const Clip& clip : remote) {
        const QString key = ClipPresentation::sourceDeviceKey(clip);
        if (used.contains(key))
            continue;
        used.insert(key);
        option(DeviceFilter::deviceName(clip), key, clip.device, false);
    }

    std::vector<QString> codeDevices;
    for (const VerificationCode& code : sources.inbox.records)
        if (code.sourceDeviceID)
            codeDevices.push_back(*code.sourceDeviceID);
    std::sort(codeDevices.begin(), codeDevices.end());
    codeDevices.erase(std::unique(codeDevices.begin(), codeDevices.end()), codeDevices.end());
    for (const QString& id : codeDevices) {
        const QString key = id == sources.localDeviceID ? DeviceFilter::localKey : QStringLiteral("device:") + id;
        if (key == DeviceFilter::localKey || used.contains(key))
            continue;
        used.insert(key);
        std::optional<CloudDevice> known;
        if (sources.cloud)
            for (const CloudDevice& device : sources.cloud->devices())
                if (device.id() == id)
                    known = device;
        if (known)
            option(known->name(), key, known->symbol(), false);
        else
            option(QStringLiteral("来源设备"), key, QStringLiteral("laptopcomputer"), false);
    }
    deviceOptions_ = options;
}

bool KeyboardList::chooseDevice(int index)
{
    if (index < 0 || index >= deviceOptions_.size())
        return false;
    const QVariant key = deviceOptions_.at(index).toMap().value(QStringLiteral("key"));
    sourceDevice_ = key.isNull() ? std::nullopt : std::optional<QString>(key.toString());
    return true;
}

} // namespace tavrin

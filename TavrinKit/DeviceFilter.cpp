// Everything is computed afresh from the in-memory list and inbox on each call; nothing is cached.
#include "TavrinKit/DeviceFilter.h"

#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/DeviceIdentity.h"
#include "Shared/Model/DeviceKind.h"

#include <QCollator>
#include <QSet>
#include <algorithm>

namespace tavrin::DeviceFilter {

namespace {

// Text runs compare case-insensitively in the user's locale and digit runs by their value, so
// "Mac 9" comes before "Mac 10" (Qt's collator has no numeric mode without ICU).
int standardCompare(const QString& a, const QString& b)
{
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].isDigit(), digitB = b[j].isDigit();
        qsizetype ei = i, ej = j;
        while (ei < a.size() && a[ei].isDigit() == digitA)
            ++ei;
        while (ej < b.size() && b[ej].isDigit() == digitB)
            ++ej;
        const QStringView runA = QStringView(a).mid(i, ei - i), runB = QStringView(b).mid(j, ej - j);
        int order = 0;
        if (digitA && digitB) {
            // By value: fewer significant digits is smaller, then digit by digit.
            auto significant = [](QStringView run) {
                qsizetype k = 0;
                while (k + 1 < run.size() && run[k] == u'0')
                    ++k;
                return run.mid(k);
            };
            const QStringView va = significant(runA), vb = significant(runB);
            order = va.size() != vb.size() ? (va.size() < vb.size() ? -1 : 1) : va.compare(vb);
        } else {
            order = collator.compare(runA, runB);
        }
        if (order != 0)
            return order < 0 ? -1 : 1;
        i = ei;
        j = ej;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace

QString deviceName(const Clip& clip)
{
    const QString label = ClipPresentation::sourceDeviceLabel(clip).trimmed();
    if (label.isEmpty() || label == u"来源电脑" || label == u"来源设备")
        return QStringLiteral("未命名设备");
    return label;
}

std::vector<Clip> remoteDevices(const std::vector<Clip>& clips)
{
    std::vector<Clip> out;
    std::vector<QString> labels;
    QSet<QString> seen;
    for (const Clip& clip : clips) {
        const QString key = ClipPresentation::sourceDeviceKey(clip);
        if (key == localKey || seen.contains(key))
            continue;
        seen.insert(key);
        out.push_back(clip);
    }
    std::stable_sort(out.begin(), out.end(), [&](const Clip& a, const Clip& b) {
        return standardCompare(ClipPresentation::sourceDeviceLabel(a), ClipPresentation::sourceDeviceLabel(b)) < 0;
    });
    return out;
}

int deviceCount(const std::optional<QString>& key, const QString& filter, const std::vector<Clip>& clips,
                const std::vector<VerificationCode>& codes, const QString& localDeviceID, Date now)
{
    const int codeCount = int(VerificationCode::visible(codes, filter, QString(), key, localDeviceID, now).size());
    if (filter == u"验证码")
        return codeCount;
    if (!key)
        return codeCount + int(clips.size());
    return codeCount + int(std::count_if(clips.begin(), clips.end(), [&](const Clip& clip) {
               return ClipPresentation::sourceDeviceKey(clip) == *key;
           }));
}

std::vector<Option> options(const std::optional<QString>& selected, const QString& filter,
                            const std::vector<Clip>& clips, const std::vector<VerificationCode>& codes,
                            const QString& localDeviceID, Date now)
{
    std::vector<Option> out;
    auto add = [&](QString name, QString symbol, std::optional<QString> key, bool local) {
        const int count = deviceCount(key, filter, clips, codes, localDeviceID, now);
        const bool isSelected = key == selected;
        out.push_back({std::move(name), std::move(symbol), std::move(key), count, local, isSelected});
    };
    add(QStringLiteral("全部设备"), QStringLiteral("laptopcomputer.and.iphone"), std::nullopt, false);
    add(DeviceIdentity::name(), DeviceKind::local(), localKey, true);
    for (const Clip& clip : remoteDevices(clips))
        add(deviceName(clip), clip.device, ClipPresentation::sourceDeviceKey(clip), false);
    return out;
}

Button button(const std::optional<QString>& selected, const std::vector<Clip>& clips)
{
    if (!selected)
        return {QStringLiteral("laptopcomputer.and.iphone"), QStringLiteral("全部设备"), false};
    if (*selected == localKey)
        return {DeviceKind::local(), DeviceIdentity::name(), true};
    for (const Clip& clip : clips) {
        if (ClipPresentation::sourceDeviceKey(clip) == *selected)
            return {clip.device, deviceName(clip), true};
    }
    return {QStringLiteral("desktopcomputer"), QStringLiteral("未命名设备"), true};
}

} // namespace tavrin::DeviceFilter

// Group names, and the groups and records changed when a group is made or removed.
#include "Shared/Model/History/GroupRules.h"

#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/MetadataRules.h"
#include "Shared/Model/TextRules.h"

#include <algorithm>

namespace tavrin::GroupRules {

namespace {

using CloudProtocol::SharedMetadataPayload;

// Names that the history screen's fixed filters already use.
const QStringList reservedNames{QStringLiteral("全部"), QStringLiteral("收藏"), QStringLiteral("图片"),
                                QStringLiteral("链接")};

bool acceptableName(const QString& name)
{
    if (name.isEmpty() || reservedNames.contains(name))
        return false;
    const QList<uint> scalars = name.toUcs4();
    if (scalars.size() > 12)
        return false;
    for (const uint c : scalars) {
        // Line and paragraph separators are refused too: the shared catalogue check rejects any
        // name holding a line break, so such a group could never reach other devices.
        if (TextRules::isControlOrFormat(char32_t(c)) || c == 0x2028 || c == 0x2029)
            return false;
    }
    return true;
}

} // namespace

QString acceptedName(const QString& typed)
{
    const QString name = typed.normalized(QString::NormalizationForm_KC).trimmed();
    if (!acceptableName(name))
        throw ClipboardFailure::unavailable(QStringLiteral("分组名称需为 1–12 个字，且不能与系统分类重名"));
    return name;
}

void create(HistoryState& state, const QString& name)
{
    // Compared without letter case, as every device's catalogue check compares them.
    const QString folded = name.toLower();
    const bool taken = std::any_of(state.groups.begin(), state.groups.end(),
                                   [&](const ClipGroup& g) { return g.name.toLower() == folded; });
    if (taken)
        throw ClipboardFailure::unavailable(QStringLiteral("分组名称已存在"));
    state.groups.push_back(ClipGroup{QUuid::createUuid(), name});
    MetadataRules::queue(SharedMetadataPayload::catalog(state.groups), 0, state);
}

void remove(HistoryState& state, const QUuid& id)
{
    std::erase_if(state.groups, [&](const ClipGroup& g) { return g.id == id; });
    MetadataRules::queue(SharedMetadataPayload::catalog(state.groups), 0, state);
    for (Clip& record : state.records) {
        if (!record.groupIDs || !record.groupIDs->contains(id))
            continue;
        record.groupIDs->removeAll(id);
        MetadataRules::queue(SharedMetadataPayload::record(record, false), 0, state);
    }
}

} // namespace tavrin::GroupRules

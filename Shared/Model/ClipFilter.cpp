// Filter keys are one format shared by the app's list and the keyboard.
#include "Shared/Model/ClipFilter.h"

#include "Platform/Core/Uuid.h"

namespace tavrin::ClipFilter {

// Builds the text keys that stand for filters and tests records against them. groupKey is the
// single source of a group's key: keys lists it, title compares against it, and matches takes it
// apart again.
QString groupKey(const ClipGroup& group)
{
    return groupPrefix + Uuid::upperText(group.id);
}

QStringList keys(const QList<ClipGroup>& groups)
{
    QStringList result{all, favorites, images, links, codes};
    for (const auto& group : groups)
        result.append(groupKey(group));
    return result;
}

QString title(const QString& key, const QList<ClipGroup>& groups)
{
    for (const auto& group : groups) {
        if (groupKey(group) == key)
            return group.name;
    }
    return key;
}

bool matches(const Clip& clip, const QString& key)
{
    // Text after the prefix that is no UUID falls through and equals no fixed key, so the answer
    // is false; so it is for a record without groupIDs.
    if (key.startsWith(groupPrefix)) {
        if (const auto id = Uuid::parse(QStringView(key).mid(groupPrefix.size())))
            return clip.groupIDs && clip.groupIDs->contains(*id);
    }
    if (key == all)
        return true;
    if (key == favorites)
        return clip.favorite;
    if (key == images)
        return clip.kind == Clip::Kind::image;
    if (key == links)
        return clip.kind == Clip::Kind::link;
    return false;
}

} // namespace tavrin::ClipFilter

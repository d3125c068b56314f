// The filter keys of the history list and the keyboard, and the one rule for whether a
// record passes a key.
#pragma once

#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipGroup.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace tavrin::ClipFilter {

inline const QString all = QStringLiteral("全部");
inline const QString favorites = QStringLiteral("收藏");
inline const QString images = QStringLiteral("图片");
inline const QString links = QStringLiteral("链接");
inline const QString codes = QStringLiteral("验证码");
inline const QString groupPrefix = QStringLiteral("group:");

// "group:" and the group's id in upper-case canonical text.
QString groupKey(const ClipGroup& group);
// The five fixed keys in order, then one key per group in the groups' order.
QStringList keys(const QList<ClipGroup>& groups);
// The first group whose key is `key` names it; otherwise the key is its own title.
QString title(const QString& key, const QList<ClipGroup>& groups);
// Exact keys, no trimming or case folding; a group key matches by the id it carries
// (either case) and never falls back to a fixed key.
bool matches(const Clip& clip, const QString& key);

} // namespace tavrin::ClipFilter

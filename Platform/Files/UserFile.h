// A file of the user's own, outside the shared container (a picture saved where they chose): it
// takes the mode the user's files get, not the container's owner-only one.
#pragma once

#include <QByteArray>
#include <QString>

namespace tavrin::UserFile {

// Writes beside path and renames into place, so a reader sees the old content or the new, never
// half of it. A new file gets the mode the umask leaves of 0666; a replaced one keeps its own.
// Throws FileError, whose message says in words what went wrong.
void writeAtomically(const QString& path, const QByteArray& bytes);

} // namespace tavrin::UserFile

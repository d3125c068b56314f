// Locates the shared container directory.
#include "Platform/Files/SharedContainer.h"

#include "Platform/Files/FileProtection.h"

#include <QDir>

namespace tavrin::SharedContainer {

// Works out the container path from the environment on each call; root and directory also create
// it before handing it out.
QString location()
{
    QString path = qEnvironmentVariable("TAVRIN_HOME");
    // Unset and empty read alike, so an empty TAVRIN_HOME falls through to XDG_DATA_HOME.
    if (path.isEmpty()) {
        QString data = qEnvironmentVariable("XDG_DATA_HOME");
        if (data.isEmpty())
            data = QDir::homePath() + QStringLiteral("/.local/share");
        path = data + QStringLiteral("/tavrin");
    }
    return path;
}

QString root()
{
    QString path = location();
    FileProtection::ensureDirectory(path);
    return path;
}

QString directory(const QString& name)
{
    // Going through root() protects the container itself, since ensureDirectory leaves existing
    // parents' modes alone.
    const QString path = root() + QLatin1Char('/') + name;
    FileProtection::ensureDirectory(path);
    return path;
}

} // namespace tavrin::SharedContainer

// Each program is started detached: the settings outlive the app's window and the app never waits.
#include "Platform/Input/InputMethodSettings.h"

#include "Platform/Core/Log.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcInputSettings, "App")

namespace tavrin {

QList<QStringList> InputMethodSettings::commands(const QString& desktop)
{
    QList<QStringList> out;
    const QStringList names = desktop.split(u':', Qt::SkipEmptyParts);
    // GNOME keeps its input sources in the keyboard panel of its settings.
    if (names.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        out.append({QStringLiteral("gnome-control-center"), QStringLiteral("keyboard")});
    out.append({QStringLiteral("ibus-setup")});
    return out;
}

bool InputMethodSettings::open()
{
    for (const QStringList& command : commands(qEnvironmentVariable("XDG_CURRENT_DESKTOP"))) {
        const QString program = QStandardPaths::findExecutable(command.first());
        if (program.isEmpty() || !QProcess::startDetached(program, command.mid(1)))
            continue;
        qCInfo(lcInputSettings).noquote() << Log::line("input_settings_opened", {{"program", command.first()}});
        return true;
    }
    qCInfo(lcInputSettings).noquote() << Log::line("input_settings_missing", {});
    return false;
}

} // namespace tavrin

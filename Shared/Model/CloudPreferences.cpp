// Reads and writes the shared defaults suite, with the one-time copy from a program's own defaults.
#include "Shared/Model/CloudPreferences.h"

#include "BuildConstants.h"
#include "Platform/FileProtection.h"
#include "Platform/Info.h"
#include "Platform/Log.h"
#include "Platform/SharedContainer.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

namespace tavrin::CloudPreferences {

namespace {

QString preferencesDirectory()
{
    return SharedContainer::directory(QStringLiteral("Preferences"));
}

// Writes what the settings object holds now and keeps the file owner-only.
void commit(QSettings& settings, const QString& key)
{
    // The status is meaningful only after sync has tried to write the file. The permissions come
    // last for the same reason: sync may create the file.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        // A failed write is only logged, so callers get no sign of it.
        qCWarning(lcCloudSync).noquote() << Log::line("preferences.write.failed", {{"key", key}});
        return;
    }
    QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// A missing key arrives as an empty text and gives nothing, as do "1" and "True", so boolValue
// copies nothing for them.
std::optional<bool> storedBoolean(const QVariant& value)
{
    // INI keeps no types: only the texts a Boolean is written as count as one.
    const QString text = value.toString();
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

} // namespace

QString group()
{
    return QString::fromUtf8(BuildConstants::appGroup.data(), qsizetype(BuildConstants::appGroup.size()));
}

QString suitePath()
{
    return preferencesDirectory() + QLatin1Char('/') + group() + QStringLiteral(".ini");
}

// Replacing every other character, "/" included, keeps the identifier a single file name: "a b/c"
// becomes "a_b_c.ini". An empty name or one with a leading dot gets "_" in front, so ".x" becomes
// "_.x.ini".
QString standardDefaultsPath()
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = Info::programIdentifier().replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));
    const QString directory = preferencesDirectory() + QStringLiteral("/Programs");
    FileProtection::ensureDirectory(directory);
    return directory + QLatin1Char('/') + name + QStringLiteral(".ini");
}

// The shared suite wins whenever it holds the key. Otherwise the program's own value, true or
// false, is copied there once, so a read may write, and later changes to the program's own file no
// longer count.
bool boolValue(const QString& key)
{
    QSettings suite(suitePath(), QSettings::IniFormat);
    if (suite.contains(key))
        return suite.value(key).toBool();
    // A program whose identifier ends in ".keyboard" skips the copy and reads false until another
    // program stores the key.
    if (!Info::bundleIdentifier().endsWith(QLatin1String(".keyboard"))) {
        const QSettings standard(standardDefaultsPath(), QSettings::IniFormat);
        if (const auto value = storedBoolean(standard.value(key))) {
            suite.setValue(key, *value);
            commit(suite, key);
        }
    }
    // The suite object already holds a value copied just above, so it is returned even if the
    // commit failed.
    return suite.value(key, false).toBool();
}

void set(bool value, const QString& key)
{
    QSettings suite(suitePath(), QSettings::IniFormat);
    suite.setValue(key, value);
    commit(suite, key);
}

} // namespace tavrin::CloudPreferences

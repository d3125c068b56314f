// Reads and writes the shared defaults suite, with the one-time copy from a program's own defaults.
// Every read reads the file anew, so a write by any program is seen by the next read of every other;
// writes replace the file atomically under an exclusive lock beside it.
#include "Shared/Model/Settings/CloudPreferences.h"

#include "BuildConstants.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/System/Info.h"
#include "Platform/Files/LockFile.h"
#include "Platform/System/ProcessRole.h"
#include "Platform/Core/Log.h"
#include "Platform/Files/SharedContainer.h"
#include "Platform/Core/Utf8.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <optional>

namespace tavrin::CloudPreferences {

namespace {

// Made only by a write: reading an absent suite, on a read-only store too, is reading false.
QString preferencesDirectory()
{
    return SharedContainer::root() + QStringLiteral("/Preferences");
}

// The suite's INI text: keys of the general section are the preferences; every other line is kept
// as it stands, so the file stays readable by any INI reader.
class IniText {
public:
    explicit IniText(const QByteArray& bytes)
    {
        for (const QByteArray& line : bytes.split('\n'))
            lines_.append(Utf8::decode(line));
        if (!lines_.isEmpty() && lines_.last().isEmpty())
            lines_.removeLast();
    }

    std::optional<QString> value(const QString& key) const
    {
        const auto at = find(key);
        if (!at)
            return std::nullopt;
        QString text = lines_[*at].mid(lines_[*at].indexOf(QLatin1Char('=')) + 1).trimmed();
        if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
            text = text.mid(1, text.size() - 2);
        return text;
    }

    void set(const QString& key, const QString& value)
    {
        const QString line = key + QLatin1Char('=') + value;
        if (const auto at = find(key)) {
            lines_[*at] = line;
            return;
        }
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            if (isGeneralHeader(lines_[i])) {
                lines_.insert(i + 1, line);
                return;
            }
        }
        if (!lines_.isEmpty())
            lines_.prepend(QString());
        lines_.prepend(line);
        lines_.prepend(QStringLiteral("[General]"));
    }

    QByteArray bytes() const { return (lines_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8(); }

private:
    static bool isGeneralHeader(const QString& line) { return line.trimmed() == QLatin1String("[General]"); }

    // The line of key in the general section (or before any section).
    std::optional<qsizetype> find(const QString& key) const
    {
        bool general = true;
        for (qsizetype i = 0; i < lines_.size(); ++i) {
            const QString trimmed = lines_[i].trimmed();
            if (trimmed.startsWith(QLatin1Char('['))) {
                general = isGeneralHeader(trimmed);
                continue;
            }
            const qsizetype equals = trimmed.indexOf(QLatin1Char('='));
            if (general && equals > 0 && QStringView(trimmed).left(equals).trimmed() == key)
                return i;
        }
        return std::nullopt;
    }

    QStringList lines_;
};

// The text of the file, empty when it does not exist. Writes replace it whole, so no lock is needed.
QByteArray readSuite(const QString& path)
{
    if (!FileProtection::exists(path))
        return {};
    return FileProtection::readAll(path);
}

// The exclusive lock that orders the read-modify-write of writers of one file, held until the value goes.
LockFile lockForWriting(const QString& path)
{
    const QString lockPath = path + QStringLiteral(".lock");
    LockFile lock;
    int error = lock.open(lockPath);
    if (error == 0)
        error = lock.lock(LockFile::Mode::exclusive);
    if (error != 0)
        throw FileError(FileProtection::describe(FileProtection::Action::write, lockPath, error), error);
    return lock;
}

void write(const QString& path, const QString& key, bool value)
{
    FileProtection::ensureDirectory(QFileInfo(path).absolutePath());
    const LockFile lock = lockForWriting(path);
    FileProtection::removeLeftovers(path);
    IniText text(readSuite(path));
    text.set(key, value ? QStringLiteral("true") : QStringLiteral("false"));
    FileProtection::writeAtomically(path, text.bytes());
}

// A stored value read as a Boolean the way the suite always has: empty, "0" and "false" are false.
bool asBoolean(const QString& text)
{
    return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

std::optional<bool> storedBoolean(const std::optional<QString>& text)
{
    // INI keeps no types: only the texts a Boolean is written as count as one.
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

QString standardDefaultsPath()
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
    QString name = Info::programIdentifier().replace(unsafe, QStringLiteral("_"));
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name.prepend(QLatin1Char('_'));
    return preferencesDirectory() + QStringLiteral("/Programs/") + name + QStringLiteral(".ini");
}

bool boolValue(const QString& key)
{
    const QString path = suitePath();
    if (const auto stored = IniText(readSuite(path)).value(key))
        return asBoolean(*stored);
    if (CurrentProcess::role() == ProcessRole::keyboard)
        return false;
    const auto own = storedBoolean(IniText(readSuite(standardDefaultsPath())).value(key));
    if (!own)
        return false;
    try {
        write(path, key, *own);
    } catch (const FileError& e) {
        // The value is still this program's to use; the copy is tried again at the next read.
        qCWarning(lcStorage).noquote() << Log::line("preferences.copy.failed", {{"key", key}, {"reason", e.message()}});
    }
    return *own;
}

void set(bool value, const QString& key)
{
    try {
        write(suitePath(), key, value);
    } catch (const FileError& e) {
        qCWarning(lcStorage).noquote() << Log::line("preferences.write.failed", {{"key", key}, {"reason", e.message()}});
        throw;
    }
}

} // namespace tavrin::CloudPreferences

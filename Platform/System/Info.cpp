// Reads the information dictionary beside the executable.
#include "Platform/System/Info.h"

#include "BuildConstants.h"
#include "Platform/Json/Json.h"
#include "Platform/System/CloudOrigins.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

namespace tavrin::Info {

namespace {

QString executablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// The program's dictionary, read once as a bundle's is: every keychain call asks it for the shared
// access group, and the file beside an executable does not change while that executable runs.
const nlohmann::json& dictionary()
{
    static const nlohmann::json read = [] {
        const QFileInfo exe(executablePath());
        for (const QString& candidate : {exe.filePath() + QStringLiteral(".info.json"),
                                         exe.absolutePath() + QStringLiteral("/Info.json")}) {
            QFile file(candidate);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            nlohmann::json parsed = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
            return parsed.is_object() ? parsed : nlohmann::json::object();
        }
        return nlohmann::json::object();
    }();
    return read;
}

// What the build puts in every program's dictionary.
QString builtIn(const char* key)
{
    if (qstrcmp(key, sharedKeychainAccessGroupKey) == 0)
        return QString::fromUtf8(BuildConstants::appGroup.data(), qsizetype(BuildConstants::appGroup.size()));
    if (qstrcmp(key, notificationsURLKey) == 0)
        return CloudOrigins::relay().toString(QUrl::FullyEncoded);
    return {};
}

} // namespace

QString value(const char* key)
{
    const QByteArray variable = QByteArray("TAVRIN_INFO_") + key;
    if (qEnvironmentVariableIsSet(variable.constData()))
        return qEnvironmentVariable(variable.constData());
    const nlohmann::json& info = dictionary();
    const auto it = info.find(key);
    if (it == info.end())
        return builtIn(key);
    if (!it->is_string())
        return {};
    const std::string& text = it->get_ref<const std::string&>();
    return Json::fromStd(text);
}

QString bundleIdentifier()
{
    return value(bundleIdentifierKey);
}

QString programIdentifier()
{
    const QString bundle = bundleIdentifier();
    return bundle.isEmpty() ? QFileInfo(executablePath()).fileName() : bundle;
}

} // namespace tavrin::Info

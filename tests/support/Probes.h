// Small probes tests share: the message a call fails with, and a file's permission bits.
#pragma once

#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Shared/Model/ClipboardFailure.h"

#include <QFile>
#include <QString>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace tavrin::test {

// The ClipboardFailure message `body` throws, or "<no ClipboardFailure>" when it returns.
inline std::string messageOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription().toStdString();
    }
    return "<no ClipboardFailure>";
}

// For tables that also expect decoding and file errors: the ClipboardFailure message, or the
// kind of the other error, or "(no failure)".
inline QString failureOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const DecodeError&) {
        return QStringLiteral("(decode error)");
    } catch (const FileError&) {
        return QStringLiteral("(file error)");
    }
    return QStringLiteral("(no failure)");
}

// The permission bits of path; 0 when it cannot be read.
inline mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

} // namespace tavrin::test

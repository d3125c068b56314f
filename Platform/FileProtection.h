// Files of the shared container: owner-only permissions and atomic replacement,
// the stand-in for the phone's complete file protection.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace tavrin {

class FileError : public std::runtime_error {
public:
    FileError(const QString& message, int code = 0);
    int code() const { return code_; }

private:
    int code_;
};

namespace FileProtection {

// Creates the directory (and any missing parents) and gives the directory itself mode 0700;
// parents keep the umask's mode, since they may be the user's own folders.
void ensureDirectory(const QString& path);
// Writes through a temporary file renamed into place, mode 0600; the old content
// stays whole when anything fails.
void writeAtomically(const QString& path, const QByteArray& bytes);
QByteArray readAll(const QString& path);
bool exists(const QString& path);

} // namespace FileProtection
} // namespace tavrin

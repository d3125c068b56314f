// Files of the shared container: owner-only permissions and atomic replacement,
// the stand-in for the phone's complete file protection.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace tavrin {

// A file system failure; the message says in words what happened to which file.
class FileError : public std::runtime_error {
public:
    FileError(const QString& message, int code = 0);
    // The errno behind the failure; 0 when there is none.
    int code() const { return code_; }
    const QString& message() const { return message_; }

private:
    int code_;
    QString message_;
};

namespace FileProtection {

// What a failed call did to a file, for messages.
enum class Action { read, write, remove, createDirectory, protectDirectory };

// "磁盘空间已满…", "…只读…", … naming path: the words a user can act on for errno `error`.
QString describe(Action action, const QString& path, int error);
// True for the errors that mean no more bytes fit (a full disk, a quota, a file size limit).
bool isNoSpace(int error);

// Creates the directory and any missing parents, each with mode 0700, and gives the directory
// itself mode 0700; parents that exist keep theirs, since they may be the user's own folders. An existing
// directory on a read-only file system is accepted as it is, so it can still be read.
void ensureDirectory(const QString& path);
// Writes a temporary file beside path, checks every write, flushes it to the disk and renames it
// into place, then flushes the directory; mode 0600. On any failure the old content stays whole,
// the temporary file is removed and FileError says why.
void writeAtomically(const QString& path, const QByteArray& bytes);
// The same without the flushes: atomic for every reader and across a killed process, but the file
// may be missing or damaged after a power cut. Only for files whose loss costs work, not data.
void writeReplaceable(const QString& path, const QByteArray& bytes);
// What this process has asked of the disk so far: files written by writeAtomically and fsync calls.
struct Counts {
    std::uint64_t durableWrites = 0;
    std::uint64_t fsyncs = 0;
};
Counts counts();
// Removes temporary files that writeAtomically left beside path when its process was killed.
// Only a caller that excludes every other writer of path (by a lock) may call it.
void removeLeftovers(const QString& path);
QByteArray readAll(const QString& path);
// The same into buffer, whose room is used again when it is large enough: a store that reads its
// file again and again maps no fresh pages for it.
void readAll(const QString& path, QByteArray& buffer);
// Removes a file; one that is already gone is no failure. Throws FileError.
void remove(const QString& path);
bool exists(const QString& path);

} // namespace FileProtection
} // namespace tavrin

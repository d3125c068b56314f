// Store locks: the users' messages are thrown, the cause goes to the log beside them.
#include "Shared/Model/History/StoreLock.h"

#include "Platform/Files/FileProtection.h"
#include "Platform/Core/Log.h"
#include "Shared/Model/ClipboardFailure.h"

#include <cstring>

namespace tavrin {

StoreLock::StoreLock(const QString& path, const QString& openFailure) : path_(path)
{
    // A read-only file system still lets a store be read under its lock.
    if (const int error = file_.open(path, LockFile::OnReadOnlyFileSystem::openReadOnly)) {
        qCWarning(lcStorage).noquote() << Log::line(
            "lock.open.failed",
            {{"file", path}, {"reason", FileProtection::describe(FileProtection::Action::write, path, error)}});
        throw ClipboardFailure::unavailable(openFailure);
    }
}

void StoreLock::lock(LockFile::Mode mode, const QString& failure)
{
    if (const int error = file_.lock(mode)) {
        qCWarning(lcStorage).noquote()
            << Log::line("lock.failed", {{"file", path_}, {"reason", QString::fromLocal8Bit(std::strerror(error))}});
        throw ClipboardFailure::unavailable(failure);
    }
}

} // namespace tavrin

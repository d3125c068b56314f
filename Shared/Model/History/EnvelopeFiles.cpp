// Pending upload envelopes in files of their own: written, checked against the history and removed.
#include "Shared/Model/History/EnvelopeFiles.h"

#include "Platform/Core/Uuid.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistorySealing.h"
#include "Shared/Model/History/SealedFile.h"

#include <QDir>
#include <QSet>
#include <cerrno>

namespace tavrin {

namespace {

using HistorySealing::logFailure;

// An envelope file is bound to its name, so no file can stand in for another.
QString envelopeAad(const QString& name)
{
    return HistorySealing::historyLabel() + QStringLiteral("/pending/") + name;
}

} // namespace

EnvelopeFiles::EnvelopeFiles(const QString& directory, const QByteArray& key) : directory_(directory), key_(key) {}

QString EnvelopeFiles::path(const QString& name) const
{
    if (!Uuid::parse(name))
        throw DecodeError("pending envelope name is not a UUID");
    return directory_ + QLatin1Char('/') + name + QStringLiteral(".enc");
}

void EnvelopeFiles::moveOut(HistoryState& state, std::vector<QString>& written) const
{
    for (PendingCapture& entry : state.pending) {
        if (!entry.envelope)
            continue;
        const QByteArray sealed = entry.envelope->toBytes();
        HistorySealing::checkSealable(sealed);
        const QString name = Uuid::lowerText(Uuid::random());
        const QString file = path(name);
        try {
            FileProtection::ensureDirectory(directory_);
            // Not flushed: the history names the file by size and digest, and a kept form that a
            // power cut lost or damaged is sealed again from the record (sealed()).
            SealedFile::writeReplaceable(file, sealed, key_, envelopeAad(name));
        } catch (const FileError& e) {
            // Kept inline, as older files hold it: nothing is lost, and the next write tries again.
            logFailure("history.envelope.unwritten", file, e.message());
            continue;
        }
        written.push_back(file);
        entry.envelopeFile = PendingCapture::EnvelopeFile{name, sealed.size(), PendingCapture::EnvelopeFile::digest(sealed)};
        entry.envelope.reset();
    }
}

void EnvelopeFiles::removeWritten(const std::vector<QString>& written) const
{
    // The history on the disk names what it named before; the files just written name nothing.
    for (const QString& file : written) {
        try {
            FileProtection::remove(file);
        } catch (const FileError& e) {
            logFailure("history.envelope.unremoved", file, e.message());
        }
    }
}

void EnvelopeFiles::removeUnnamed(const HistoryState& state) const
{
    // Whatever the new state does not name is an acknowledged or dropped upload's, or a killed writer's.
    const QDir directory(directory_);
    if (!directory.exists())
        return;
    QSet<QString> named;
    for (const PendingCapture& entry : state.pending) {
        if (entry.envelopeFile)
            named.insert(entry.envelopeFile->name + QStringLiteral(".enc"));
    }
    for (const QString& file : directory.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (named.contains(file))
            continue;
        try {
            FileProtection::remove(directory.filePath(file));
        } catch (const FileError& e) {
            logFailure("history.envelope.unremoved", directory.filePath(file), e.message());
        }
    }
}

std::optional<QByteArray> EnvelopeFiles::sealed(const PendingCapture& entry) const
{
    if (entry.envelope)
        return entry.envelope->toBytes();
    if (!entry.envelopeFile)
        return std::nullopt;
    const PendingCapture::EnvelopeFile& file = *entry.envelopeFile;
    try {
        const QString filePath = path(file.name);
        QByteArray sealed = HistorySealing::open(filePath, key_, envelopeAad(file.name));
        if (sealed.size() != file.size || PendingCapture::EnvelopeFile::digest(sealed) != file.sha256) {
            logFailure("history.envelope.mismatch", filePath, QStringLiteral("size or digest differs from the history's"));
            return std::nullopt;
        }
        return sealed;
    } catch (const FileError& e) {
        if (e.code() != ENOENT)
            throw;
        logFailure("history.envelope.missing", directory_, e.message());
    } catch (const DecodeError&) {
    } catch (const AuthenticationFailure&) {
    } catch (const ClipboardFailure&) {
        // The envelope's own format message: the open logged which file.
    }
    return std::nullopt;
}

} // namespace tavrin

// The history store's sealed reads and writes, with the messages and log lines of its files.
#include "Shared/Model/History/HistorySealing.h"

#include "BuildConstants.h"
#include "Platform/Core/Log.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/SealedFile.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QDir>
#include <utility>

namespace tavrin::HistorySealing {

// Supplies the label that the history's files are sealed under, and turns a failure to open one
// into a log line and an exception of the same type. open logs before it throws, so the technical
// cause stays in the log while damage and authentication messages name the file. checkSealable
// guards the writing side and has to run before sealing.
const QString& historyLabel()
{
    // Built on first use and kept until the process ends, so the returned reference stays valid.
    static const QString label = QString::fromLatin1(BuildConstants::historyFileLabel.data(),
                                                     qsizetype(BuildConstants::historyFileLabel.size()));
    return label;
}

void logFailure(const char* event, const QString& path, const QString& reason)
{
    qCWarning(lcHistory).noquote() << Log::line(event, {{"file", path}, {"reason", reason}});
}

// The envelope's own format message is kept as it is, with the file in the log.
QByteArray open(const QString& path, const QByteArray& key, const QString& aad, QByteArray&& buffer)
{
    const QString file = QDir::toNativeSeparators(path);
    try {
        return SealedFile::read(path, key, aad, std::move(buffer));
    } catch (const DecodeError& e) {
        logFailure("history.file.damaged", path, QString::fromUtf8(e.what()));
        throw DecodeError(QStringLiteral("“%1”已损坏，无法读取；文件未被改动。").arg(file).toStdString());
    } catch (const AuthenticationFailure&) {
        logFailure("history.file.unopenable", path, QStringLiteral("authentication failure"));
        throw AuthenticationFailure(
            QStringLiteral("“%1”无法用本机的历史密钥打开：它已损坏，或由另一把密钥加密；文件未被改动。").arg(file).toStdString());
    } catch (const ClipboardFailure& e) {
        logFailure("history.file.unopenable", path, e.errorDescription());
        throw;
    }
}

void checkSealable(const QByteArray& plaintext)
{
    // Sealing adds the authentication tag, so the plaintext limit is lower by the tag's size; a
    // plaintext of exactly that reduced size still passes.
    if (plaintext.size() > CipherEnvelope::maximumSealedSize - Crypto::aesGcmTagSize)
        throw ClipboardFailure::unavailable(QStringLiteral("本地记录已超出可保存的大小，本次更改未保存"));
}

} // namespace tavrin::HistorySealing

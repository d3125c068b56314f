// Response reading as a step function over the buffer, so partial reads resume where they stopped.
#include "Shared/Mail/MailIMAPResponseReader.h"

#include "Shared/Model/ClipboardFailure.h"

#include <limits>
#include <utility>

namespace tavrin {

namespace {

// An optional sign and decimal digits that fit a 64-bit integer.
std::optional<qint64> decimal(QStringView text)
{
    const qsizetype start = (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) ? 1 : 0;
    if (text.size() == start)
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

// The limit holds for what is buffered of a line, whether or not its CR LF came in the same read.
void checkLineLength(const QByteArray& buffer, qsizetype end)
{
    const qsizetype length = end >= 0 ? end : buffer.size() - (buffer.endsWith('\r') ? 1 : 0);
    if (length > MailIMAPResponseReader::lineLimit)
        throw ClipboardFailure("邮箱响应行过长");
}

bool startsWithSearch(const QByteArray& buffer)
{
    return buffer.size() >= 8 && QByteArrayView(buffer).first(8).compare("* SEARCH", Qt::CaseInsensitive) == 0;
}

// Decimal digits that fit 32 bits.
std::optional<quint32> uid(QByteArrayView piece)
{
    if (piece.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + quint64(c - '0');
        if (value > std::numeric_limits<quint32>::max())
            return std::nullopt;
    }
    return quint32(value);
}

} // namespace

std::optional<QString> MailIMAPResponseReader::takeLine(QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf("\r\n");
    checkLineLength(buffer, end);
    if (end < 0)
        return std::nullopt;
    QString text = QString::fromUtf8(buffer.constData(), end);
    buffer.remove(0, end + 2);
    return text;
}

void MailIMAPResponseReader::readSearch(quint32 after, qsizetype keep)
{
    search_.emplace(after, keep);
}

QList<quint32> MailIMAPResponseReader::searchUIDs() const
{
    return search_ ? QList<quint32>(search_->found.begin(), search_->found.end()) : QList<quint32>();
}

bool MailIMAPResponseReader::takeSearchPieces(QByteArray& buffer)
{
    Search& search = *search_;
    if (!search.open) {
        // "* " goes; the rest of the "SEARCH" word is the first piece, which is skipped.
        buffer.remove(0, 2);
        search.open = true;
        search.skip = true;
    }
    const qsizetype end = buffer.indexOf("\r\n");
    const qsizetype upto = end >= 0 ? end : buffer.lastIndexOf(' ');
    if (upto < 0) {
        checkLineLength(buffer, end);
        return false;
    }
    const QByteArrayView pieces = QByteArrayView(buffer).first(upto);
    for (qsizetype start = 0; start <= pieces.size();) {
        qsizetype stop = pieces.indexOf(' ', start);
        if (stop < 0)
            stop = pieces.size();
        const QByteArrayView piece = pieces.sliced(start, stop - start);
        start = stop + 1;
        if (piece.isEmpty())
            continue;
        if (std::exchange(search.skip, false))
            continue;
        if (++search.pieces > searchPieceLimit)
            throw ClipboardFailure("邮箱响应过大");
        const auto value = uid(piece);
        if (!value || *value <= search.after)
            continue;
        search.found.insert(*value);
        if (qsizetype(search.found.size()) > search.keep)
            search.found.erase(search.found.begin());
    }
    buffer.remove(0, end >= 0 ? end + 2 : upto + 1);
    search.open = end < 0;
    return end >= 0;
}

MailIMAPResponseReader::MailIMAPResponseReader(QString tag)
    : tagged_(tag + u' '), accepted_(tag.toUpper() + QStringLiteral(" OK"))
{
}

bool MailIMAPResponseReader::read(QByteArray& buffer)
{
    while (true) {
        if (literal_) {
            if (buffer.size() < *literal_)
                return false;
            literals.append(buffer.left(*literal_));
            buffer.remove(0, *literal_);
            total_ += *literal_;
            literal_.reset();
        }
        if (search_ && (search_->open || startsWithSearch(buffer))) {
            if (!takeSearchPieces(buffer))
                return false;
            continue;
        }
        auto current = takeLine(buffer);
        if (!current)
            return false;
        total_ += current->toUtf8().size();
        if (total_ > responseLimit)
            throw ClipboardFailure("邮箱响应过大");
        if (current->startsWith(tagged_)) {
            if (current->toUpper().startsWith(accepted_))
                return true;
            throw ClipboardFailure("邮箱命令被拒绝");
        }
        if (current->toUpper().startsWith(QStringLiteral("* BYE")))
            throw ClipboardFailure("邮箱连接已结束");
        std::optional<qint64> size;
        if (current->endsWith(u'}')) {
            const qsizetype open = current->lastIndexOf(u'{');
            if (open >= 0)
                size = decimal(QStringView(*current).mid(open + 1, current->size() - open - 2));
        }
        lines.append(std::move(*current));
        if (!size)
            continue;
        if (*size > literalLimit || *size < 0 || total_ + *size > responseLimit)
            throw ClipboardFailure("邮件正文过大");
        literal_ = qsizetype(*size);
    }
}

} // namespace tavrin

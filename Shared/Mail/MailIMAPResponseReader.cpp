// Response reading as a step function over the buffer, so partial reads resume where they stopped.
#include "Shared/Mail/MailIMAPResponseReader.h"

#include "Shared/Model/ClipboardFailure.h"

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

} // namespace

std::optional<QString> MailIMAPResponseReader::takeLine(QByteArray& buffer)
{
    const qsizetype end = buffer.indexOf("\r\n");
    if (end >= 0) {
        QString text = QString::fromUtf8(buffer.constData(), end);
        buffer.remove(0, end + 2);
        return text;
    }
    if (buffer.size() > lineLimit)
        throw ClipboardFailure("邮箱响应行过长");
    return std::nullopt;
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

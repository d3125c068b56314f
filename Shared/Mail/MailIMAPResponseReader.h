// Reads IMAP server answers out of received bytes: lines, and the lines and literals of one tagged
// command's response, within the client's size limits. It owns no socket, so it can be fed anything.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavrin {

class MailIMAPResponseReader {
public:
    static constexpr qsizetype lineLimit = 16384;
    static constexpr qsizetype literalLimit = 131072;
    static constexpr qsizetype responseLimit = 196608;

    // The next line without its CR LF (invalid UTF-8 replaced), taken off the front of `buffer`;
    // nothing while no CR LF is buffered. Throws "邮箱响应行过长" when more than lineLimit bytes
    // wait without one.
    static std::optional<QString> takeLine(QByteArray& buffer);

    // Starts reading the response to the command tagged `tag`.
    explicit MailIMAPResponseReader(QString tag);

    // Consumes what it can of `buffer`; true once the tagged OK completion has been read, false
    // while it needs more bytes. Throws ClipboardFailure for a refusal ("邮箱命令被拒绝"), a BYE
    // ("邮箱连接已结束"), a response above its limit ("邮箱响应过大") or a literal above its
    // limits ("邮件正文过大"); `closes()` then tells whether the connection must be dropped.
    bool read(QByteArray& buffer);

    QStringList lines;
    QList<QByteArray> literals;

private:
    QString tagged_;
    QString accepted_;
    qsizetype total_ = 0;
    // Size of the literal being waited for.
    std::optional<qsizetype> literal_;
};

} // namespace tavrin

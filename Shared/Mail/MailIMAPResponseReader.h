// Reads IMAP server answers out of received bytes: lines, and the lines and literals of one tagged
// command's response, within the client's size limits. It owns no socket, so it can be fed anything.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>

namespace tavrin {

class MailIMAPResponseReader {
public:
    static constexpr qsizetype lineLimit = 16384;
    static constexpr qsizetype literalLimit = 131072;
    static constexpr qsizetype responseLimit = 196608;

    // Pieces of one streamed SEARCH answer at most, a bound on a server that never ends it.
    static constexpr qint64 searchPieceLimit = 16'777'216;

    // The next line without its CR LF (invalid UTF-8 replaced), taken off the front of `buffer`;
    // nothing while no CR LF is buffered. Throws "邮箱响应行过长" for a line of more than
    // lineLimit bytes, however its bytes arrive.
    static std::optional<QString> takeLine(QByteArray& buffer);

    // Starts reading the response to the command tagged `tag`.
    explicit MailIMAPResponseReader(QString tag);

    // Consumes what it can of `buffer`; true once the tagged OK completion has been read, false
    // while it needs more bytes. Throws ClipboardFailure for a refusal ("邮箱命令被拒绝"), a BYE
    // ("邮箱连接已结束"), a response above its limit ("邮箱响应过大") or a literal above its
    // limits ("邮件正文过大"); `closes()` then tells whether the connection must be dropped.
    bool read(QByteArray& buffer);

    // Reads "* SEARCH" data as a stream of UIDs as it arrives instead of as lines, keeping the
    // `keep` largest above `after`: a mailbox's size then bounds nothing but the count read
    // ("邮箱响应过大" past searchPieceLimit pieces). One piece may not exceed lineLimit bytes.
    void readSearch(quint32 after, qsizetype keep);
    // The UIDs kept, ascending and distinct.
    QList<quint32> searchUIDs() const;

    QStringList lines;
    QList<QByteArray> literals;

private:
    struct Search {
        Search(quint32 after, qsizetype keep) : after(after), keep(keep) {}
        quint32 after;
        qsizetype keep;
        std::set<quint32> found;
        qint64 pieces = 0;
        // Inside a SEARCH line whose end has not arrived; the next piece is the "SEARCH" word.
        bool open = false;
        bool skip = false;
    };
    // Takes the complete pieces of a SEARCH line off `buffer`; true once its CR LF is taken.
    bool takeSearchPieces(QByteArray& buffer);

    std::optional<Search> search_;
    QString tagged_;
    QString accepted_;
    qsizetype total_ = 0;
    // Size of the literal being waited for.
    std::optional<qsizetype> literal_;
};

} // namespace tavrin

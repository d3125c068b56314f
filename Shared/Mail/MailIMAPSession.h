// What a mail worker says on an open IMAP connection and how the answers read: the greeting and
// login with the NetEase identification, the read-only INBOX, the UID search and the peeking fetch
// of a message's beginning with its receipt time.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Mail/MailIMAPConnection.h"

#include <QString>

#include <optional>

namespace tavrin::MailIMAPSession {

// Throws "邮箱问候响应无效" unless the server's first line is an OK greeting.
void checkGreeting(const QString& greeting);
// The LOGIN command; throws "邮箱凭证格式无效" for an address or secret that cannot be quoted.
QString login(const QString& email, const QString& secret);
// The ID command NetEase servers want after the login, naming the app and its version.
QString identification();

QString examineInbox();
// The UIDVALIDITY digits of the EXAMINE answer; throws "邮箱未返回 UIDVALIDITY".
QString validity(const MailIMAPConnection::Reply& reply);

// The UID SEARCH for the UIDs above `after`; with 0, for the messages since today (UTC) at `now`.
QString search(quint32 after, Date now);
// The peeking fetch of a message's first 128 KiB with its internal date.
QString fetch(quint32 uid);
// The message of the fetch answer; throws "邮件内容不完整" or "邮件接收时间无效".
MailIMAPConnection::Message message(const MailIMAPConnection::Reply& reply);

// An IMAP quoted string; throws "邮箱凭证格式无效" for control or format characters.
QString quoted(const QString& text);
// INTERNALDATE "dd-MMM-yyyy HH:mm:ss Z"; a blank-padded day is accepted as IMAP allows.
std::optional<Date> internalDate(const QString& text);

} // namespace tavrin::MailIMAPSession

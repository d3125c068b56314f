// The mail providers whose mailboxes can be collected: their address domains and IMAP servers.
#pragma once

#include <QString>
#include <optional>

namespace tavrin::MailProviders {

// The IMAP server of an address domain (exact, case-sensitive match), or nothing.
std::optional<QString> imapHost(const QString& domain);
bool isSupported(const QString& domain);
// NetEase 126 and 163 mail, which want the client to identify itself after login.
bool isNetEase(const QString& domain);
// Gmail's two domains, whose app passwords are shown in groups separated by blanks.
bool isGmail(const QString& domain);

} // namespace tavrin::MailProviders

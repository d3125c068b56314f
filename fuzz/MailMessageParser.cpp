// Any bytes given to the mail parser end in a text, a label, an identity and at most one code;
// nothing throws or hangs.
#include "Shared/Mail/MailMessageParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace P = tavrin::MailMessageParser;
    const QByteArray message(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = P::fullText(message);
    (void)P::recogniserText(text);
    (void)P::serviceName(text, P::headerFields(P::messageText(message)));
    (void)P::recordID(P::emailIdentity(message, QStringLiteral("user@qq.com")));
    // The whole way a worker takes, recogniser included, for mail inside the age window.
    const tavrin::Date now = tavrin::Date::fromUnixSeconds(1767225600);
    (void)P::code(message, now.addingSeconds(-1), QStringLiteral("user@qq.com"), now);
    return 0;
}

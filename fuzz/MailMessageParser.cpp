// Any bytes given to the mail parser end in a text, a label and an identity; nothing throws or hangs.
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
    return 0;
}

// Any bytes handed to `tavrin sms` as its message or its received time either give a text and a
// time or are refused with ClipboardFailure; a refused message never reaches the recogniser.
#include "Tavrin/Sms/SyncSMSVerificationIntent.h"

#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Verification/VerificationCode.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    using namespace tavrin;
    (void)SmsCommand::parseReceivedAt(QString::fromUtf8(bytes.left(64)));
    try {
        const QString text = SmsCommand::messageFrom(bytes);
        if (text.contains(QChar(u'\0')))
            __builtin_trap();
        (void)VerificationCode::extract(text, Date::now(), Date::now());
    } catch (const ClipboardFailure&) {
    }
    return 0;
}

// Any bytes read as a scanned pairing code or as a pairing server's answer either pass the checks
// or are refused with a decoding error or a ClipboardFailure; nothing else happens to the process.
#include "Platform/Json/Json.h"
#include "Shared/Cloud/Pairing/CloudPairing.h"
#include "Shared/Cloud/Pairing/PhonePairing.h"
#include "Shared/Model/ClipboardFailure.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        (void)tavrin::PhonePairing::scan(QString::fromUtf8(bytes), 1'735'689'600'000);
    } catch (const tavrin::DecodeError&) {
    } catch (const tavrin::ClipboardFailure&) {
    }
    try {
        const tavrin::PairingRecord record = tavrin::CloudPairing::readRecord(tavrin::Json::parse(bytes));
        (void)tavrin::Json::dump(record.toJson());
    } catch (const tavrin::DecodeError&) {
    } catch (const tavrin::ClipboardFailure&) {
    }
    return 0;
}

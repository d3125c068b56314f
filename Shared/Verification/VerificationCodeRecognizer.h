// The recogniser behind VerificationCode::extract: fixed patterns, a scan of the lines below each
// keyword, and a decision that takes a code only when exactly one distinct candidate is found.
#pragma once

#include "Platform/Core/Date.h"
#include "Shared/Verification/VerificationCode.h"

#include <QString>

namespace tavrin {

class VerificationCodeRecognizer {
public:
    // The one code in an SMS or mail text, as a new SMS record, or ClipboardFailure with the
    // reason none was taken. Reads no store and keeps nothing between calls.
    static VerificationCode extract(const QString& text, Date receivedAt, Date now);
};

} // namespace tavrin

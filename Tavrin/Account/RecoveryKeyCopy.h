// Copies the recovery key for the user: as an own copy (never captured into the history), marked
// as a secret for other clipboard managers, and cleared after 60 s if the clipboard still holds it.
// It lives as long as the devices tab, so the clearing happens even after the key sheet closed.
#pragma once

#include "Platform/Core/Clock.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace tavrin {

class RecoveryKeyCopy {
public:
    static constexpr std::chrono::seconds lifetime{60};

    explicit RecoveryKeyCopy(Clock& clock = Clock::system()) : clock_(clock) {}

    // Nothing for an empty key.
    void copy(const QString& key);

private:
    Clock& clock_;
    std::unique_ptr<Clock::Alarm> clear_;
};

} // namespace tavrin

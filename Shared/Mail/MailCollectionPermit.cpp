// Lease bookkeeping under the permit's own lock; connections are cancelled after it is released.
#include "Shared/Mail/MailCollectionPermit.h"

#include <cmath>

namespace tavrin {

void MailCollectionPermit::update(const json& entry, Clock::Duration elapsed)
{
    std::optional<MailIMAPConnection::Handle> cut;
    {
        const std::lock_guard guard(lock_);
        const json* acquired = entry.is_object() ? Json::member(entry, "acquired") : nullptr;
        const json* validFor = entry.is_object() ? Json::member(entry, "validForMs") : nullptr;
        const json* fence = entry.is_object() ? Json::member(entry, "fence") : nullptr;
        const bool granted = acquired && acquired->is_boolean() && acquired->get<bool>() && validFor
                             && validFor->is_number() && fence && fence->is_number_integer()
                             && (fence->is_number_unsigned() ? fence->get<std::uint64_t>() <= std::uint64_t(INT64_MAX) : true);
        if (granted) {
            fence_ = fence->get<qint64>();
            double seconds = validFor->get<double>() / 1000.0 - std::chrono::duration<double>(elapsed).count();
            if (!std::isfinite(seconds) || seconds < 0)
                seconds = 0;
            // Longer than any lease a server gives; keeps the addition below from overflowing.
            seconds = std::min(seconds, 86400.0 * 365);
            until_ = clock_.steadyNow() + std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
        } else {
            until_ = {};
            fence_.reset();
        }
        if (!(until_ > clock_.steadyNow()))
            cut = connection_;
    }
    if (cut)
        cut->cancel();
}

void MailCollectionPermit::stop()
{
    std::optional<MailIMAPConnection::Handle> cut;
    {
        const std::lock_guard guard(lock_);
        until_ = {};
        fence_.reset();
        cut = std::exchange(connection_, std::nullopt);
    }
    if (cut)
        cut->cancel();
}

bool MailCollectionPermit::valid() const
{
    const std::lock_guard guard(lock_);
    return until_ > clock_.steadyNow() && fence_.has_value();
}

std::optional<qint64> MailCollectionPermit::fence() const
{
    const std::lock_guard guard(lock_);
    if (until_ > clock_.steadyNow())
        return fence_;
    return std::nullopt;
}

void MailCollectionPermit::setConnection(std::optional<MailIMAPConnection::Handle> connection)
{
    const std::lock_guard guard(lock_);
    connection_ = std::move(connection);
}

} // namespace tavrin

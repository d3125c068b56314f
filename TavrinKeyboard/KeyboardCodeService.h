// The keyboard's seam to the code exchange: one run of a device's code service, without mail
// collection of the account's list, until the stop is requested.
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <stop_token>

namespace tavrin {

using KeyboardCodeService = std::function<QCoro::Task<void>(QString deviceID, std::stop_token stop)>;

} // namespace tavrin

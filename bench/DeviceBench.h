// What the benchmarks that run devices as the tests' device processes share: signing a device in
// to the local cloud and the percentiles they report.
#pragma once

#include "Backend/Database.h"
#include "support/DeviceProcess.h"

#include <algorithm>
#include <vector>

namespace tavrin::bench {

inline void skipCooldown(const test::CloudProcess& cloud)
{
    Database::open(cloud.databaseLocation())->exec(QStringLiteral("UPDATE auth_codes SET sent_at = sent_at - 600000"));
}

// Signs a device process in and switches sync on; returns the recovery key ("" on failure).
inline QString join(test::DeviceProcess& device, const test::CloudProcess& cloud, const QString& email,
                    const QString& key = {})
{
    skipCooldown(cloud);
    if (device.command("sendcode " + email) != "ok")
        return {};
    const auto code = cloud.latestCode(email);
    if (!code || device.command("login " + email + " " + *code) != "ok")
        return {};
    const QString answer = device.command("enable " + key);
    if (!answer.startsWith("key ") || device.command("foreground 1") != "ok" || !device.await("status", "status 已连接"))
        return {};
    return answer.mid(4);
}

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace tavrin::bench

// Resident memory of another process, read from outside, and the bare list window it is held to.
#pragma once

#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tavrin::bench {

// A "Field:   123 kB" line of a /proc/<pid> file in MB, 0 when it cannot be read.
inline double procFieldMB(qint64 pid, const char* file, const char* field)
{
    QFile status(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (pid == 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// VmRSS, VmHWM from /proc/<pid>/status.
inline double statusMB(qint64 pid, const char* field)
{
    return procFieldMB(pid, "status", field);
}

// What a process holds: resident size, and its proportional share (shared library pages divided
// among the processes that map them).
struct Resident {
    double rss = 0;
    double pss = 0;
};

inline Resident resident(qint64 pid)
{
    return {statusMB(pid, "VmRSS:"), procFieldMB(pid, "smaps_rollup", "Pss:")};
}

// The largest resident size over `ms` of running the event loop, sampled every 100 ms: what the
// process settles at once it has drawn.
inline Resident settledResident(qint64 pid, int ms)
{
    Resident most;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        test::waitUntil([] { return false; }, 100);
        const Resident now = resident(pid);
        most.rss = std::max(most.rss, now.rss);
        most.pss = std::max(most.pss, now.pss);
    }
    return most;
}

// The floor: a bare Qt Quick window with a list of `rows` rows of text (bench_bare_list, beside this
// program), on env's display and backend, settled as the measured process is.
inline std::optional<Resident> bareListResident(const QProcessEnvironment& env, int rows, int width, int height, int settleMs)
{
    QProcess list;
    list.setProcessEnvironment(env);
    list.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_bare_list"),
               {QString::number(rows), QString::number(width), QString::number(height)});
    if (!list.waitForStarted(30'000))
        return std::nullopt;
    const bool shown = test::waitUntil([&] { return list.canReadLine() || list.state() != QProcess::Running; }, 60'000)
        && list.readLine().trimmed() == "shown";
    std::optional<Resident> out;
    if (shown)
        out = settledResident(list.processId(), settleMs);
    list.terminate();
    if (!list.waitForFinished(10'000))
        list.kill();
    list.waitForFinished(5'000);
    return out;
}

} // namespace tavrin::bench

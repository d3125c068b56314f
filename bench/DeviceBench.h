// What the benchmarks that run devices as the tests' device processes share: two devices signed in
// to one account of a local cloud, the percentiles they report and their main().
#pragma once

#include "Platform/Core/Uuid.h"
#include "support/DeviceProcess.h"
#include "support/FileKeychain.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tavrin::bench {

// A fresh local cloud and two device processes signed in to one new account with sync on.
struct TwoDevices {
    TwoDevices()
    {
        if (!cloud.start()) {
            error = "tavrin-cloud did not start";
            return;
        }
        a = std::make_unique<test::DeviceProcess>(cloud, homeA.path(), QStringLiteral("设备甲"));
        b = std::make_unique<test::DeviceProcess>(cloud, homeB.path(), QStringLiteral("设备乙"));
        const QString email = QStringLiteral("bench-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
        const QString key = a->started() && b->started() ? test::joinAccount(*a, cloud, email) : QString();
        if (key.isEmpty() || test::joinAccount(*b, cloud, email, key).isEmpty())
            error = "devices did not join";
    }

    // Marks the benchmark skipped and says why when the devices are not both connected.
    bool ready(benchmark::State& state) const
    {
        if (error)
            state.SkipWithError(error);
        return !error;
    }

    const char* error = nullptr;
    test::CloudProcess cloud;
    QTemporaryDir homeA, homeB;
    std::unique_ptr<test::DeviceProcess> a, b;
};

inline double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

// The benchmarks' main(): an application for the device helpers' event loop, offscreen unless told.
inline int runBenchmarks(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::chooseFileKeychain();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace tavrin::bench

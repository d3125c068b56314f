// A large image from one device to another over the local cloud.
//   BM_LargeImageToOtherDevice: two devices of one account as real processes; a 20 MiB image (a
//     noisy PNG, some 80 sealed parts) captured on A and kept by the account (a favourite), so B
//     fetches it past the automatic-receive limit. From the capture on A to B holding the same
//     image bytes; also until A's queue is empty. Reports the median in seconds.
// Needs tavrin-cloud and tavrin_sync_device beside the program (built into the same directory).
#include "DeviceBench.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::bench;

namespace {

void BM_LargeImageToOtherDevice(benchmark::State& state)
{
    TwoDevices devices;
    if (!devices.ready(state))
        return;
    DeviceProcess& a = *devices.a;
    DeviceProcess& b = *devices.b;
    std::vector<double> toB, uploaded;
    double imageBytes = 0;
    for (auto _ : state) {
        const QStringList made = a.command(QStringLiteral("image 27262976"), std::chrono::seconds(120)).split(u' ');
        if (made.size() != 3 || made[0] != "ok") {
            state.SkipWithError("the image was not captured");
            return;
        }
        QElapsedTimer timer;
        timer.start();
        const QString fingerprint = made[1];
        imageBytes = made[2].toDouble();
        const QString sha = a.command("blobsha " + fingerprint);
        if (a.command("favorite 1 " + fingerprint, std::chrono::seconds(120)) != "ok") {
            state.SkipWithError("the image was not kept");
            return;
        }
        double aDone = -1;
        bool arrived = false;
        while (!arrived && timer.elapsed() < 600'000) {
            if (aDone < 0 && a.command("pending") == "pending 0")
                aDone = double(timer.nsecsElapsed()) / 1e9;
            arrived = b.command("blobsha " + fingerprint) == sha;
            if (!arrived)
                pump(std::chrono::milliseconds(50));
        }
        if (!arrived) {
            state.SkipWithError("the image did not arrive");
            return;
        }
        toB.push_back(double(timer.nsecsElapsed()) / 1e9);
        uploaded.push_back(aDone >= 0 ? aDone : toB.back());
        state.SetIterationTime(toB.back());
    }
    state.counters["a_to_b_s"] = percentile(toB, 0.5);
    state.counters["a_uploaded_s"] = percentile(uploaded, 0.5);
    state.counters["image_MiB"] = imageBytes / (1024.0 * 1024.0);
}
BENCHMARK(BM_LargeImageToOtherDevice)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return tavrin::bench::runBenchmarks(argc, argv);
}

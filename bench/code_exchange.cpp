// Code exchange cost over the local cloud with its relay on.
//   BM_CodeToOtherInbox: two devices of one account as real processes, each running the code
//     exchange as the app does while active; from a code taken in on A to its row in B's inbox.
//     Reports the median and the 90th percentile in milliseconds.
//   BM_IdlePass: one pass of a service when nothing changed: its requests (from the transport's
//     log) and the bytes on the wire both ways (TLS included, through a counting link).
// Needs tavrin-cloud and tavrin_sync_device beside the program (built into the same directory).
#include "DeviceBench.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/CodeExchange/VerificationCloudService.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/CloudClientFixture.h"
#include "support/DeviceProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/ThrottledLink.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::bench;

namespace {

void BM_CodeToOtherInbox(benchmark::State& state)
{
    TwoDevices devices;
    if (!devices.ready(state))
        return;
    DeviceProcess& a = *devices.a;
    DeviceProcess& b = *devices.b;
    if (a.command("codes 1") != "ok" || b.command("codes 1") != "ok"
        || !b.await("codestatus", "codestatus 云同步已连接", std::chrono::seconds(30))) {
        state.SkipWithError("devices did not join");
        return;
    }
    std::vector<double> delays;
    int n = 0;
    for (auto _ : state) {
        const QString code = QString::number(500000 + (n++ * 7919) % 499999);
        QElapsedTimer timer;
        timer.start();
        if (!a.command("sms 您的验证码是 " + code + "，5分钟内有效。").startsWith("ok ")) {
            state.SkipWithError("the code was not taken in");
            return;
        }
        bool arrived = false;
        while (!arrived && timer.elapsed() < 60'000) {
            arrived = b.command("inbox").contains(code);
            if (!arrived)
                pump(std::chrono::milliseconds(5));
        }
        if (!arrived) {
            state.SkipWithError("the code did not arrive");
            return;
        }
        delays.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["median_ms"] = percentile(delays, 0.5);
    state.counters["p90_ms"] = percentile(delays, 0.9);
}
BENCHMARK(BM_CodeToOtherInbox)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_IdlePass(benchmark::State& state)
{
    CloudProcess cloud;
    if (!cloud.start()) {
        state.SkipWithError("tavrin-cloud did not start");
        return;
    }
    TemporaryHome home;
    ScopedEnvironment ca("TAVRIN_CA_FILE", QFile::encodeName(cloud.caFile()));
    ThrottledLink rest(cloud.restBase());
    ThrottledLink relay(cloud.relayBase());

    // Sign in with the app's kind of client, which keeps the session in the shared keychain.
    CloudAPI::Options options;
    options.endpoints = CloudEndpoints::at(cloud.restBase(), cloud.relayBase());
    CloudAPI app(options);
    const QString email = QStringLiteral("idle-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
    try {
        settle(app.sendCode(email));
        settle(app.login(email, cloud.latestCode(email).value_or(QString())));
        settle(app.enable(std::nullopt));
    } catch (...) {
        state.SkipWithError("sign-in failed");
        return;
    }
    SecureKeychain::set(Uuid::upperText(Uuid::random()).toUtf8(), VerificationCloudService::deviceAccount, false);
    VerificationInboxStore::read();

    MobileMailCollector collector;
    VerificationCloudService::Options serviceOptions;
    serviceOptions.endpoints = CloudEndpoints::at(rest.base(), relay.base());
    serviceOptions.collector = &collector;
    VerificationCloudService service(std::nullopt, serviceOptions);
    // Registration and the first read happen once; then nothing changes.
    settle(service.synchronize(true, true));
    settle(service.synchronize(true, true));

    double requests = 0, up = 0, down = 0;
    int passes = 0;
    for (auto _ : state) {
        LogCapture log;
        const qint64 before = rest.bytesUp() + relay.bytesUp();
        const qint64 beforeDown = rest.bytesDown() + relay.bytesDown();
        if (!settle(service.synchronize(true, true))) {
            state.SkipWithError("the pass failed");
            return;
        }
        requests += log.count(QStringLiteral("cloud operation="));
        up += double(rest.bytesUp() + relay.bytesUp() - before);
        down += double(rest.bytesDown() + relay.bytesDown() - beforeDown);
        ++passes;
    }
    state.counters["requests"] = requests / passes;
    state.counters["bytes_up"] = up / passes;
    state.counters["bytes_down"] = down / passes;
}
BENCHMARK(BM_IdlePass)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return tavrin::bench::runBenchmarks(argc, argv);
}

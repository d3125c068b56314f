// Cost of the history store's capture and snapshot on histories of 100, 1,000 and 10,000 text
// records, against sealing and opening the same state bytes with the envelope alone.
#include "BuildConstants.h"
#include "Platform/Crypto.h"
#include "Shared/Model/CipherEnvelope.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/HistoryStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <vector>

using namespace tavrin;

namespace {

// The history file's associated data, so the raw figures seal exactly what the store seals.
QString historyAad()
{
    return QString::fromLatin1(BuildConstants::historyFileLabel.data(), qsizetype(BuildConstants::historyFileLabel.size()));
}

Clip textClip(const QString& text, Date capturedAt)
{
    Clip clip(text.left(40), text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
              QStringLiteral("iphone"));
    clip.fingerprint = QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
    clip.capturedAt = capturedAt;
    clip.originCapturedAt = capturedAt;
    return clip;
}

// One store per history size, filled once and kept for all benchmarks of that size.
struct History {
    QTemporaryDir home;
    std::unique_ptr<HistoryStore> store;
    QByteArray sealedFile;
    QByteArray plaintext;
};

History& history(int records)
{
    static std::map<int, std::unique_ptr<History>> histories;
    auto& h = histories[records];
    if (h)
        return *h;
    h = std::make_unique<History>();
    qputenv("TAVRIN_HOME", h->home.path().toUtf8());
    h->store = HistoryStore::open(h->home.path() + QStringLiteral("/History-v1"));
    const Date now = Date::now();
    h->store->transaction([&](HistoryState& s) {
        for (int i = 0; i < records; ++i) {
            const QString text = QStringLiteral("记录 %1：会议纪要与待办事项，https://example.com/item/%1 以及一段普通文字。").arg(i);
            s.records.push_back(textClip(text, now.addingSeconds(-i)));
        }
        HistoryStore::sortRecords(s);
    });
    QFile file(h->store->historyPath());
    file.open(QIODevice::ReadOnly);
    h->sealedFile = file.readAll();
    h->plaintext = h->store->snapshot().encode();
    return *h;
}

void restore(History& h)
{
    QFile file(h.store->historyPath());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(h.sealedFile);
}

void BM_Capture(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    int n = 0;
    for (auto _ : state) {
        // Every iteration captures into a history of exactly the benchmark's size.
        state.PauseTiming();
        restore(h);
        const Clip clip = textClip(QStringLiteral("新复制的内容 %1").arg(++n), Date::now());
        state.ResumeTiming();
        h.store->capture(clip);
    }
    state.counters["plaintext_bytes"] = double(h.plaintext.size());
}

void BM_Snapshot(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    restore(h);
    for (auto _ : state)
        benchmark::DoNotOptimize(h.store->snapshot());
}

// The envelope alone on the same bytes: seal once and open once, as a transaction does.
void BM_SealAndOpenRaw(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    const QByteArray key = Crypto::randomBytes(32);
    const QString aad = historyAad();
    for (auto _ : state) {
        const CipherEnvelope envelope = CipherEnvelope::seal(h.plaintext, key, aad);
        benchmark::DoNotOptimize(envelope.open(key, aad));
    }
}

// The same with the envelope's JSON form written and read back, as the history file holds it.
void BM_SealAndOpenEnvelopeFile(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    const QByteArray key = Crypto::randomBytes(32);
    const QString aad = historyAad();
    for (auto _ : state) {
        const QByteArray file = CipherEnvelope::seal(h.plaintext, key, aad).toBytes();
        benchmark::DoNotOptimize(CipherEnvelope::fromBytes(file).open(key, aad));
    }
}

void BM_OpenRaw(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    const QByteArray key = Crypto::randomBytes(32);
    const QString aad = historyAad();
    const CipherEnvelope envelope = CipherEnvelope::seal(h.plaintext, key, aad);
    for (auto _ : state)
        benchmark::DoNotOptimize(envelope.open(key, aad));
}

// The machine is shared: with repetitions, the fastest run is the least disturbed one.
double fastest(const std::vector<double>& runs)
{
    return *std::min_element(runs.begin(), runs.end());
}

// Every benchmark runs on the three history sizes, in milliseconds, with the fastest run reported.
void historySizes(benchmark::internal::Benchmark* b)
{
    b->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
}

} // namespace

BENCHMARK(BM_Capture)->Apply(historySizes);
BENCHMARK(BM_Snapshot)->Apply(historySizes);
BENCHMARK(BM_SealAndOpenRaw)->Apply(historySizes);
BENCHMARK(BM_SealAndOpenEnvelopeFile)->Apply(historySizes);
BENCHMARK(BM_OpenRaw)->Apply(historySizes);

BENCHMARK_MAIN();

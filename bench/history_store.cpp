// Cost of the history store's capture and snapshot on histories of 100, 1,000, 10,000 and 50,000
// text records, against sealing and opening the same state bytes with the envelope alone. At the end
// the run prints, per size, snapshot / raw open and capture / raw seal plus open, from the fastest
// repetition of each (the machine is shared): run with --benchmark_repetitions=5 or so; and a
// snapshot's time per record and page faults. BM_SnapshotMemory gives the resident memory around one
// snapshot and one transaction.
#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/History/SealedFile.h"
#include "support/FileKeychain.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sys/resource.h>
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

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Also counts the page faults of each snapshot: fresh pages for buffers that are not used again.
void BM_Snapshot(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    restore(h);
    const long faultsBefore = minorFaults();
    for (auto _ : state)
        benchmark::DoNotOptimize(h.store->snapshot());
    state.counters["faults_per_snapshot"] = double(minorFaults() - faultsBefore) / double(state.iterations());
    state.counters["us_per_record"] = benchmark::Counter(double(state.iterations()) * double(state.range(0)),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A status field of this process in MB (VmRSS, VmHWM).
double statusMB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toDouble() / 1024;
    }
    return 0;
}

// Starts the peak over from the current resident size.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Resident memory around one snapshot and one transaction, in MB over what the process held before:
// while the snapshot is held, its peak, what stays once it is gone, and the peak of a transaction.
void BM_SnapshotMemory(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    restore(h);
    for (auto _ : state) {
        state.PauseTiming();
        HistoryStore::releaseMemory();
        const double before = statusMB("VmRSS:");
        resetPeak();
        state.ResumeTiming();
        {
            const HistoryState held = h.store->snapshot();
            state.counters["held_MB"] = statusMB("VmRSS:") - before;
            state.counters["peak_MB"] = statusMB("VmHWM:") - before;
            HistoryStore::releaseMemory();
            state.counters["state_MB"] = statusMB("VmRSS:") - before;
            benchmark::DoNotOptimize(held);
        }
        state.counters["after_MB"] = statusMB("VmRSS:") - before;
        resetPeak();
        h.store->transaction([](HistoryState&) {});
        state.counters["transaction_peak_MB"] = statusMB("VmHWM:") - before;
        state.PauseTiming();
        restore(h);
        HistoryStore::releaseMemory();
        state.counters["released_MB"] = statusMB("VmRSS:") - before;
        state.ResumeTiming();
    }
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

// The history file as it lies on the disk, read and opened without decoding the state.
void BM_ReadAndOpenFile(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    restore(h);
    const QByteArray key = Crypto::randomBytes(32);
    const QString path = h.home.path() + QStringLiteral("/raw.enc");
    SealedFile::write(path, h.plaintext, key, historyAad());
    for (auto _ : state)
        benchmark::DoNotOptimize(SealedFile::read(path, key, historyAad()));
}

// Sealing the same bytes and writing them as the store does: a temporary file flushed to the disk and
// renamed into place. The part of a capture that durability costs, whatever the parser.
void BM_SealAndWriteFile(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    const QByteArray key = Crypto::randomBytes(32);
    const QString path = h.home.path() + QStringLiteral("/raw.enc");
    for (auto _ : state)
        SealedFile::write(path, h.plaintext, key, historyAad());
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

// Every benchmark runs on the four history sizes, in milliseconds, with the fastest run reported.
void historySizes(benchmark::internal::Benchmark* b)
{
    b->Arg(100)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
}

} // namespace

BENCHMARK(BM_Capture)->Apply(historySizes);
BENCHMARK(BM_Snapshot)->Apply(historySizes);
BENCHMARK(BM_SealAndOpenRaw)->Apply(historySizes);
BENCHMARK(BM_SealAndOpenEnvelopeFile)->Apply(historySizes);
BENCHMARK(BM_OpenRaw)->Apply(historySizes);
BENCHMARK(BM_ReadAndOpenFile)->Apply(historySizes);
BENCHMARK(BM_SealAndWriteFile)->Apply(historySizes);
BENCHMARK(BM_SnapshotMemory)->Arg(10'000)->Arg(50'000)->Iterations(3)->Unit(benchmark::kMillisecond);

namespace {

// Prints as usual and keeps each benchmark's fastest real time, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Single runs, or the "min" of repetitions when only aggregates are reported.
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min"))
                continue;
            const std::string name = run.run_name.str();
            const double ms = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            auto [it, added] = fastest_.emplace(name, ms);
            if (!added)
                it->second = std::min(it->second, ms);
            if (const auto faults = run.counters.find("faults_per_snapshot"); faults != run.counters.end()) {
                auto [f, fresh] = faults_.emplace(name, faults->second.value);
                if (!fresh)
                    f->second = std::min(f->second, double(faults->second.value));
            }
        }
    }

    void printRatios() const
    {
        std::printf("\nratios (fastest real time of each, this run):\n");
        for (const char* size : {"100", "1000", "10000", "50000"}) {
            const auto at = [&](const char* bench) {
                auto it = fastest_.find(std::string(bench) + "/" + size);
                return it == fastest_.end() ? 0.0 : it->second;
            };
            const double snapshot = at("BM_Snapshot"), open = at("BM_OpenRaw"), capture = at("BM_Capture"),
                         sealOpen = at("BM_SealAndOpenRaw"), fileOpen = at("BM_ReadAndOpenFile"),
                         write = at("BM_SealAndWriteFile");
            if (open <= 0 || sealOpen <= 0)
                continue;
            std::printf("  %5s records: snapshot %.2f ms / raw open %.2f ms = %.2fx; capture %.2f ms / raw seal+open "
                        "%.2f ms = %.2fx\n",
                        size, snapshot, open, snapshot / open, capture, sealOpen, capture / sealOpen);
            if (snapshot > 0) {
                const auto faults = faults_.find(std::string("BM_Snapshot/") + size);
                std::printf("  %5s records: snapshot %.2f us per record, %.0f page faults per snapshot\n", size,
                            snapshot * 1e3 / std::atof(size), faults == faults_.end() ? 0.0 : faults->second);
            }
            if (fileOpen > 0 && write > 0)
                std::printf("  %5s records: raw file read+open %.2f ms, raw seal+durable write %.2f ms\n", size,
                            fileOpen, write);
        }
    }

private:
    std::map<std::string, double> fastest_;
    std::map<std::string, double> faults_;
};

} // namespace

int main(int argc, char** argv)
{
    tavrin::test::chooseFileKeychain();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}

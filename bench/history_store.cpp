// Cost of the history store's capture and snapshot on histories of 100, 1,000, 10,000 and 50,000
// text records, each against its floor timed in the same iterations, turn about:
//   snapshot ÷ the fastest read and open of the same file: one read(2) into a buffer kept from the
//     last time, the Base64 decoded over its own text and the AES-GCM opened where it lies;
//   capture ÷ that read and open plus sealing the same bytes in place and writing them durably as the
//     store does (temporary file, fsync, rename, directory fsync).
// The run ends with one line per size: both figures, their floors and the ratios, from the fastest
// and the median sample of each (the machine is shared; the fastest is the least disturbed). The other
// benchmarks break the floor down; BM_SnapshotMemory gives the resident memory around one snapshot
// and one transaction.
#include "BuildConstants.h"
#include "Platform/Core/Base64.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Files/FileProtection.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/History/SealedFile.h"
#include "support/FileKeychain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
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

// The envelope sealed to its JSON form and read back from it, as the history file holds it.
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

// The fastest way this machine reads and opens a sealed file of the form the store writes
// ({"ciphertext":"…","nonce":"…","v":1}): one read(2) into a buffer kept from the last call, so no
// allocation and no fresh pages; the Base64 decoded over its own text and opened in place.
class FloorFile {
public:
    FloorFile(QString path, QByteArray key, const QString& aad)
        : path_(QFile::encodeName(path)), key_(std::move(key)), aad_(aad.toUtf8())
    {
    }

    // The plaintext, valid until the next call.
    QByteArrayView readAndOpen()
    {
        const int fd = ::open(path_.constData(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0)
            throw std::runtime_error("floor: cannot open the file");
        if (buffer_.size() < qsizetype(st.st_size))
            buffer_.resize(qsizetype(st.st_size));
        qsizetype used = 0;
        while (used < qsizetype(st.st_size)) {
            const ssize_t n = ::read(fd, buffer_.data() + used, size_t(st.st_size - used));
            if (n <= 0)
                break;
            used += n;
        }
        ::close(fd);
        char* const data = buffer_.data();
        const QByteArrayView text(data, used);
        constexpr QByteArrayView head("{\"ciphertext\":\"");
        constexpr QByteArrayView nonceKey("\",\"nonce\":\"");
        if (!text.startsWith(head))
            throw std::runtime_error("floor: not the store's form");
        const auto* end = static_cast<const char*>(std::memchr(data + head.size(), '"', size_t(used - head.size())));
        const qsizetype textEnd = end ? end - data : -1;
        const qsizetype nonceStart = textEnd + nonceKey.size();
        if (textEnd < 0 || nonceStart >= used || text.sliced(textEnd, nonceKey.size()) != nonceKey)
            throw std::runtime_error("floor: not the store's form");
        const auto* nonceEnd = static_cast<const char*>(std::memchr(data + nonceStart, '"', size_t(used - nonceStart)));
        if (!nonceEnd)
            throw std::runtime_error("floor: not the store's form");
        const auto nonce = Base64::decode(text.sliced(nonceStart, nonceEnd - data - nonceStart));
        const auto sealed = Base64::decodeInto(text.sliced(head.size(), textEnd - head.size()), data);
        if (!nonce || !sealed || *sealed < Crypto::aesGcmTagSize)
            throw std::runtime_error("floor: not Base64");
        const qsizetype body = *sealed - Crypto::aesGcmTagSize;
        Crypto::aesGcmOpenInPlace(key_, *nonce, data, body, QByteArray(data + body, Crypto::aesGcmTagSize), aad_);
        return QByteArrayView(data, body);
    }

    // The opened bytes sealed where they lie with a fresh nonce and written as the store writes.
    void sealAndWriteDurably(QByteArrayView plaintext)
    {
        const QByteArray nonce = Crypto::randomBytes(Crypto::aesGcmNonceSize);
        char* const data = const_cast<char*>(plaintext.data());
        const QByteArray tag = Crypto::aesGcmSealInPlace(key_, nonce, data, plaintext.size(), aad_);
        // The tag goes after the body in the read buffer, which the file's longer text left room for.
        std::memcpy(data + plaintext.size(), tag.constData(), size_t(tag.size()));
        out_.resize(0);
        out_.append("{\"ciphertext\":\"");
        Base64::appendEncoded(out_, QByteArray::fromRawData(data, plaintext.size() + tag.size()));
        out_.append("\",\"nonce\":\"");
        Base64::appendEncoded(out_, nonce);
        out_.append("\",\"v\":1}");
        FileProtection::writeAtomically(QFile::decodeName(path_), out_);
    }

private:
    QByteArray path_;
    QByteArray key_;
    QByteArray aad_;
    QByteArray buffer_;
    QByteArray out_;
};

// The store's history file as a floor file: the same path's bytes, under a key of the floor's own.
FloorFile floorFor(History& h, const QString& name)
{
    const QByteArray key = Crypto::randomBytes(32);
    const QString path = h.home.path() + u'/' + name;
    SealedFile::write(path, h.plaintext, key, historyAad());
    return FloorFile(path, key, historyAad());
}

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Samples of a figure and of its floor, taken turn about in the same iterations.
struct Pair {
    std::vector<double> figure;
    std::vector<double> floor;

    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    static double least(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

    void report(benchmark::State& state) const
    {
        state.counters["figure_min_ms"] = least(figure);
        state.counters["floor_min_ms"] = least(floor);
        state.counters["ratio_min"] = least(figure) / least(floor);
        state.counters["ratio_median"] = median(figure) / median(floor);
    }
};

// A snapshot against the fastest read and open of a file of the same bytes, turn about.
void BM_SnapshotVsFloor(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    restore(h);
    FloorFile floor = floorFor(h, QStringLiteral("floor.enc"));
    Pair pair;
    bool floorFirst = false;
    for (auto _ : state) {
        const auto timeFloor = [&] {
            QElapsedTimer t;
            t.start();
            benchmark::DoNotOptimize(floor.readAndOpen().data());
            pair.floor.push_back(elapsedMs(t));
        };
        if (floorFirst)
            timeFloor();
        QElapsedTimer t;
        t.start();
        benchmark::DoNotOptimize(h.store->snapshot());
        pair.figure.push_back(elapsedMs(t));
        if (!floorFirst)
            timeFloor();
        floorFirst = !floorFirst;
    }
    pair.report(state);
}

// A capture against the floor read and open plus sealing and writing the same bytes durably.
void BM_CaptureVsFloor(benchmark::State& state)
{
    History& h = history(int(state.range(0)));
    FloorFile floor = floorFor(h, QStringLiteral("floor.enc"));
    Pair pair;
    bool floorFirst = false;
    int n = 0;
    for (auto _ : state) {
        const auto timeFloor = [&] {
            QElapsedTimer t;
            t.start();
            floor.sealAndWriteDurably(floor.readAndOpen());
            pair.floor.push_back(elapsedMs(t));
        };
        if (floorFirst)
            timeFloor();
        state.PauseTiming();
        restore(h);
        const Clip clip = textClip(QStringLiteral("新复制的内容 %1").arg(++n), Date::now());
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        h.store->capture(clip);
        pair.figure.push_back(elapsedMs(t));
        if (!floorFirst)
            timeFloor();
        floorFirst = !floorFirst;
    }
    pair.report(state);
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
BENCHMARK(BM_SealAndOpenEnvelopeFile)->Apply(historySizes);
BENCHMARK(BM_ReadAndOpenFile)->Apply(historySizes);
BENCHMARK(BM_SealAndWriteFile)->Apply(historySizes);
BENCHMARK(BM_SnapshotVsFloor)->Apply(historySizes);
BENCHMARK(BM_CaptureVsFloor)->Apply(historySizes);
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
            if (run.counters.count("ratio_min") && run.run_type != Run::RT_Aggregate) {
                const auto value = [&](const char* key) { return double(run.counters.at(key).value); };
                Paired p{value("figure_min_ms"), value("floor_min_ms"), value("ratio_min"), value("ratio_median")};
                auto [it, fresh] = paired_.emplace(name, p);
                if (!fresh && p.ratio < it->second.ratio)
                    it->second = p;
            }
            if (const auto faults = run.counters.find("faults_per_snapshot"); faults != run.counters.end()) {
                auto [f, fresh] = faults_.emplace(name, faults->second.value);
                if (!fresh)
                    f->second = std::min(f->second, double(faults->second.value));
            }
        }
    }

    void printRatios() const
    {
        std::printf("\nfigure ÷ floor, timed turn about in the same iterations (fastest samples; median ratio beside):\n");
        for (const char* size : {"100", "1000", "10000", "50000"}) {
            const auto pair = [&](const char* bench) {
                auto it = paired_.find(std::string(bench) + "/" + size);
                return it == paired_.end() ? Paired{} : it->second;
            };
            const Paired snapshot = pair("BM_SnapshotVsFloor"), capture = pair("BM_CaptureVsFloor");
            if (snapshot.floor > 0)
                std::printf("  %5s records: snapshot %.2f ms / fastest read+open %.2f ms = %.2fx (median %.2fx)\n", size,
                            snapshot.figure, snapshot.floor, snapshot.ratio, snapshot.medianRatio);
            if (capture.floor > 0)
                std::printf("  %5s records: capture %.2f ms / fastest read+open+seal+durable write %.2f ms = %.2fx (median %.2fx)\n",
                            size, capture.figure, capture.floor, capture.ratio, capture.medianRatio);
            const auto at = [&](const char* bench) {
                auto it = fastest_.find(std::string(bench) + "/" + size);
                return it == fastest_.end() ? 0.0 : it->second;
            };
            if (const double alone = at("BM_Snapshot"); alone > 0) {
                const auto faults = faults_.find(std::string("BM_Snapshot/") + size);
                std::printf("  %5s records: snapshot alone %.2f us per record, %.0f page faults per snapshot\n", size,
                            alone * 1e3 / std::atof(size), faults == faults_.end() ? 0.0 : faults->second);
            }
        }
    }

private:
    struct Paired {
        double figure = 0, floor = 0, ratio = 0, medianRatio = 0;
    };
    std::map<std::string, Paired> paired_;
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

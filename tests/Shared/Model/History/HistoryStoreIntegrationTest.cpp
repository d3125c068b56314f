// Several real processes writing one history at once, and one of them killed mid-write.
#include "support/HistoryTestSupport.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <csignal>
#include <memory>

using namespace tavrin;
using namespace tavrin::test;

namespace {

// What one writer reported as committed.
struct Committed {
    // These hold record texts, not ids, because text is what expectAllPresent looks records up by.
    QStringList captured, favorites, expired;
    QList<QPair<QString, QString>> grouped; // group name, record text
    // Stays false unless the writer printed its closing line, so a report cut short by a kill is
    // still usable but not marked complete.
    bool done = false;
};

// Reads the helper's standard output, one report per line: a keyword, then its words separated by
// single spaces. Lines with an unknown keyword are ignored. A text or group name must therefore
// hold no space, or only its first part would be compared.
Committed parse(const QByteArray& output)
{
    Committed c;
    // Output that ends in a newline gives an empty last piece. Splitting that still yields one
    // empty word, so reading words[0] is valid and matches nothing.
    for (const QByteArray& raw : output.split('\n')) {
        const QStringList words = QString::fromUtf8(raw).split(QLatin1Char(' '));
        if (words[0] == "captured")
            c.captured.append(words[1]);
        else if (words[0] == "favorite")
            c.favorites.append(words[1]);
        else if (words[0] == "expired")
            c.expired.append(words[1]);
        else if (words[0] == "group")
            c.grouped.append({words[1], words[2]});
        else if (words[0] == "done")
            c.done = true;
    }
    return c;
}

class HistoryProcesses : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no process is started without a
    // home to write in.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    // Runs the ordinary writer loop: start(1, 40) passes "1" and "40" on the helper's command
    // line.
    std::unique_ptr<QProcess> start(int worker, int iterations)
    {
        return start({QString::number(worker), QString::number(iterations)});
    }

    // Starts the helper with any arguments and hands the process to the caller. Destroying a
    // QProcess kills a child that is still running, so a test that stops early on a failed
    // assertion leaves no writer behind.
    std::unique_ptr<QProcess> start(const QStringList& args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the child's environment is changed here. Since every child of one test gets the
        // same directory, they all compete for one history.
        env.insert("TAVRIN_HOME", home.path());
        p->setProcessEnvironment(env);
        // The child's errors appear in the test's own error output, while standard output stays
        // separate and holds nothing but the lines parse expects.
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_history_helper"), args);
        // An ASSERT needs a function that returns void, so a failed start is only recorded here
        // and the process is returned anyway.
        EXPECT_TRUE(p->waitForStarted(10'000));
        return p;
    }

    HistoryState openedState()
    {
        return openedStore()->snapshot();
    }

    // Opens the history from the test process itself. TAVRIN_HOME has to point at the shared home
    // while open runs, as it did for the writers, and the value read beforehand is put back before
    // returning.
    std::unique_ptr<HistoryStore> openedStore()
    {
        const QByteArray previous = qgetenv("TAVRIN_HOME");
        qputenv("TAVRIN_HOME", home.path().toUtf8());
        auto store = HistoryStore::open(home.path() + "/History-v1");
        qputenv("TAVRIN_HOME", previous);
        return store;
    }

    // Every committed change is in the history exactly once.
    void expectAllPresent(const HistoryState& s, const Committed& c)
    {
        // Counting by text lets one comparison catch both errors: a lost change gives 0 and a
        // doubled one gives 2, where 1 is expected.
        QHash<QString, int> counts;
        for (const Clip& r : s.records)
            ++counts[r.text];
        for (const QString& t : c.captured)
            EXPECT_EQ(counts.value(t), 1) << t.toStdString();
        for (const QString& t : c.favorites)
            EXPECT_TRUE(findByText(s, t) && findByText(s, t)->favorite) << t.toStdString();
        // An expired record must have left the live list and still be found among the deleted
        // ones. A text can't pass as both captured and expired, since one wants a count of 1 and
        // the other 0.
        for (const QString& t : c.expired) {
            EXPECT_EQ(counts.value(t), 0) << t.toStdString();
            const bool kept = std::any_of(s.deletedRecords.begin(), s.deletedRecords.end(),
                                          [&](const auto& item) { return item.second.text == t; });
            EXPECT_TRUE(kept) << t.toStdString();
        }
        // A group made by a writer must exist once under its name, and the record must refer to it
        // by the id that the final history holds.
        for (const auto& [name, text] : c.grouped) {
            const auto group = std::find_if(s.groups.begin(), s.groups.end(), [&](const ClipGroup& g) { return g.name == name; });
            // Guards the dereference of the iterator below. It returns from this helper only, so
            // the calling test continues with its next check.
            ASSERT_NE(group, s.groups.end()) << name.toStdString();
            EXPECT_EQ(std::count_if(s.groups.begin(), s.groups.end(), [&](const ClipGroup& g) { return g.name == name; }), 1);
            const Clip* r = findByText(s, text);
            ASSERT_TRUE(r);
            EXPECT_TRUE(r->groupIDs && r->groupIDs->contains(group->id)) << text.toStdString();
        }
    }

    // GoogleTest builds a new fixture for each test, so each one starts with an empty home, which
    // is deleted with the fixture.
    QTemporaryDir home;
};

} // namespace

TEST_F(HistoryProcesses, ConcurrentWritersLoseNothing)
{
    constexpr int writers = 4, iterations = 40;
    std::vector<std::unique_ptr<QProcess>> processes;
    // All writers are started before the first wait, so that their loops overlap instead of
    // running one after another.
    for (int w = 0; w < writers; ++w)
        processes.push_back(start(w, iterations));

    std::vector<Committed> reports;
    for (auto& p : processes) {
        ASSERT_TRUE(p->waitForFinished(240'000));
        const QByteArray out = p->readAllStandardOutput();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << out.toStdString();
        reports.push_back(parse(out));
        EXPECT_TRUE(reports.back().done);
        EXPECT_EQ(reports.back().captured.size(), iterations);
    }

    const HistoryState s = openedState();
    for (const Committed& c : reports)
        expectAllPresent(s, c);
    // 4 writers times 40 iterations gives 160 records. The exact total also catches records that
    // no writer reported.
    EXPECT_EQ(s.records.size(), size_t(writers * iterations));
    // Rounds up to one group for every five iterations: (40 + 4) / 5 is 8 for each writer, 32 in
    // all.
    EXPECT_EQ(s.groups.size(), size_t(writers * ((iterations + 4) / 5)));
}

TEST_F(HistoryProcesses, KilledWriterLeavesEverythingCommittedBeforeTheKill)
{
    // The iteration count is far beyond what can finish before the kill, so the victim is still in
    // its loop when the signal comes.
    auto victim = start(0, 1'000'000);
    auto survivor = start(1, 40);

    // Let the victim commit a fair number of changes, then kill it wherever it is.
    QByteArray victimOut;
    // A read can end in the middle of a line, so the output is gathered and parsed again from the
    // start each time.
    while (parse(victimOut).captured.size() < 25) {
        ASSERT_TRUE(victim->waitForReadyRead(60'000)) << victimOut.toStdString();
        victimOut += victim->readAllStandardOutput();
    }
    ::kill(pid_t(victim->processId()), SIGKILL);
    ASSERT_TRUE(victim->waitForFinished(30'000));
    // Collects lines printed between the last read and the kill. They were reported as committed
    // too, so the history is held to them as well.
    victimOut += victim->readAllStandardOutput();
    EXPECT_EQ(victim->exitStatus(), QProcess::CrashExit);

    // The other writer is not blocked by the dead one's lock and finishes its loop.
    ASSERT_TRUE(survivor->waitForFinished(240'000));
    const QByteArray survivorOut = survivor->readAllStandardOutput();
    EXPECT_EQ(survivor->exitCode(), 0) << survivorOut.toStdString();

    // Only reported changes are demanded. The change in progress at the kill may or may not have
    // landed, which is why no total is checked here.
    const HistoryState s = openedState();
    expectAllPresent(s, parse(victimOut));
    expectAllPresent(s, parse(survivorOut));
    EXPECT_TRUE(parse(survivorOut).done);
}

TEST_F(HistoryProcesses, AKilledUploadWriterLosesNoKeptFormAndLeavesNoFileUnnamed)
{
    // Kept forms go to files of their own before the history names them; the kill lands anywhere.
    auto victim = start({"uploads", "1000000"});
    // An ordinary writer works on the same history meanwhile, and must come through the kill with
    // all its records.
    auto writer = start(1, 40);
    QByteArray victimOut;
    while (victimOut.count("kept ") < 30) {
        ASSERT_TRUE(victim->waitForReadyRead(60'000)) << victimOut.toStdString();
        victimOut += victim->readAllStandardOutput();
    }
    ::kill(pid_t(victim->processId()), SIGKILL);
    ASSERT_TRUE(victim->waitForFinished(30'000));
    victimOut += victim->readAllStandardOutput();
    ASSERT_TRUE(writer->waitForFinished(240'000));
    const QByteArray writerOut = writer->readAllStandardOutput();
    EXPECT_EQ(writer->exitCode(), 0) << writerOut.toStdString();

    // Ids by how far the victim said it got: form kept, removal announced, removal done.
    QSet<QString> kept, acking, acked;
    for (const QByteArray& line : victimOut.split('\n')) {
        const QStringList words = QString::fromUtf8(line).split(u' ');
        if (words.size() == 2)
            (words[0] == "kept" ? kept : words[0] == "acking" ? acking : acked).insert(words[1]);
    }

    // The next write of any program sweeps what the dead one left unnamed.
    const std::unique_ptr<HistoryStore> store = openedStore();
    store->transaction([](HistoryState&) {});
    const HistoryState s = store->snapshot();
    QSet<QString> pending;
    QStringList named;
    for (const PendingCapture& p : s.pending) {
        pending.insert(p.id);
        // An entry that was never reported as kept may lack a file, because the kill can fall
        // before that point. A reported one must have it.
        EXPECT_TRUE(p.envelopeFile || !kept.contains(p.id)) << p.id.toStdString();
        if (!p.envelopeFile)
            continue;
        named.append(p.envelopeFile->name + ".enc");
        EXPECT_TRUE(store->sealedUpload(p).has_value()) << p.id.toStdString();
    }
    // A kept id may be missing from the pending list only if its removal had been announced, since
    // the kill can land between removing it and reporting that.
    for (const QString& id : kept)
        EXPECT_TRUE(acking.contains(id) || pending.contains(id)) << "kept and never taken out: " << id.toStdString();
    for (const QString& id : acked)
        EXPECT_FALSE(pending.contains(id)) << id.toStdString();
    named.sort();
    // Equality checks both directions: no file without an entry naming it, and no entry without
    // its file. Hidden and system files are listed too, so that a leftover under an unusual name
    // can't slip by. Both lists are sorted by name.
    EXPECT_EQ(QDir(store->envelopeDirectory()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), named);
    expectAllPresent(s, parse(writerOut));
}

// A writer of the shared history run as its own process by the history tests: it captures,
// favourites, groups and prunes in a loop and reports each committed change on stdout.
//
// Usage: tavrin_history_helper <worker> <iterations>   (the container comes from $TAVRIN_HOME)
// Lines: "captured T", "favorite T", "group G T", "expired T", then "done"; "error ..." and exit 1
// when any store call fails, exit 2 when a committed change of this worker went missing.
//        tavrin_history_helper rewrite <count>: that many transactions that change nothing, each
// rewriting the history file with the same content (so the same size), then "done".
//        tavrin_history_helper uploads <count>: queues uploads of the scope "env:owner" with a sealed
// form of 100 to 400 KB each, as the sync engine keeps them, and takes every other one out again:
// "kept ID" once the form is committed, "acking ID" before and "acked ID" after its removal.
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/Clip.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <exception>

using namespace tavrin;

namespace {

void report(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Clip textClip(const QString& text, Date capturedAt)
{
    Clip clip(text, text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
              QStringLiteral("iphone"));
    clip.fingerprint = QString::fromLatin1(Crypto::sha256(text.toUtf8()).toHex());
    clip.capturedAt = capturedAt;
    return clip;
}

std::optional<Clip> recordWithText(const HistoryState& state, const QString& text)
{
    for (const Clip& r : state.records) {
        if (r.text == text)
            return r;
    }
    return std::nullopt;
}

int run(int worker, int iterations)
{
    HistoryStore& store = HistoryStore::shared();
    QStringList committed;
    for (int i = 0; i < iterations; ++i) {
        const QString text = QStringLiteral("w%1-%2").arg(worker).arg(i);
        store.capture(textClip(text, Date::now()));
        committed.append(text);
        report(QStringLiteral("captured ") + text);

        if (i % 3 == 0) {
            const HistoryState state = store.snapshot();
            if (auto previous = recordWithText(state, text)) {
                Clip edited = *previous;
                edited.favorite = true;
                store.update({edited}, {*previous});
                report(QStringLiteral("favorite ") + text);
            }
        }
        if (i % 5 == 0) {
            const QString name = QStringLiteral("g%1-%2").arg(worker).arg(i);
            store.createGroup(name);
            const HistoryState state = store.snapshot();
            for (const ClipGroup& g : state.groups) {
                if (g.name != name)
                    continue;
                if (auto previous = recordWithText(state, text)) {
                    Clip edited = *previous;
                    edited.groupIDs = QList<QUuid>{g.id};
                    store.update({edited}, {*previous});
                    report(QStringLiteral("group ") + name + QLatin1Char(' ') + text);
                }
            }
        }
        if (i % 7 == 0) {
            // Captured long before the retention period: pruned on the way in.
            const QString old = QStringLiteral("x%1-%2").arg(worker).arg(i);
            store.capture(textClip(old, Date::now().addingSeconds(-40 * 86'400)));
            report(QStringLiteral("expired ") + old);
        }
        if (i % 4 == 0)
            store.transaction([](HistoryState& s) { HistoryStore::prune(s); });
        if (i % 10 == 9) {
            // No transaction of another process may have lost a change of ours.
            const bool complete = store.transaction([&](HistoryState& s) {
                for (const QString& t : committed) {
                    if (!recordWithText(s, t))
                        return false;
                }
                return true;
            });
            if (!complete) {
                report(QStringLiteral("error lost update"));
                return 2;
            }
        }
    }
    report(QStringLiteral("done"));
    return 0;
}

int uploads(int count)
{
    HistoryStore& store = HistoryStore::shared();
    const QString owner = QStringLiteral("env:owner");
    store.transaction([&](HistoryState& s) { s.activeOwner = owner; });
    QStringList queued;
    for (int i = 0; i < count; ++i) {
        const PendingCapture entry = PendingCapture::make(owner, textClip(QStringLiteral("u-%1").arg(i), Date::now()), true);
        const CipherEnvelope sealed =
            CipherEnvelope::seal(Crypto::randomBytes(100'000 + (i % 4) * 100'000), Crypto::randomBytes(32), "aad");
        store.transaction([&](HistoryState& s) {
            s.pending.push_back(entry);
            s.pending.back().envelope = sealed;
        });
        queued.append(entry.id);
        report(QStringLiteral("kept ") + entry.id);
        if (i % 2 == 1) {
            const QString id = queued.takeFirst();
            report(QStringLiteral("acking ") + id);
            store.transaction([&](HistoryState& s) {
                std::erase_if(s.pending, [&](const PendingCapture& p) { return p.id == id; });
            });
            report(QStringLiteral("acked ") + id);
        }
    }
    report(QStringLiteral("done"));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fputs("usage: tavrin_history_helper <worker> <iterations>\n", stderr);
        return 64;
    }
    try {
        if (args[1] == QLatin1String("rewrite")) {
            for (int i = 0; i < args[2].toInt(); ++i)
                HistoryStore::shared().transaction([](HistoryState&) {});
            report(QStringLiteral("done"));
            return 0;
        }
        if (args[1] == QLatin1String("uploads"))
            return uploads(args[2].toInt());
        return run(args[1].toInt(), args[2].toInt());
    } catch (const ClipboardFailure& e) {
        report(QStringLiteral("error ") + e.errorDescription());
    } catch (const std::exception& e) {
        report(QStringLiteral("error ") + QString::fromUtf8(e.what()));
    }
    return 1;
}

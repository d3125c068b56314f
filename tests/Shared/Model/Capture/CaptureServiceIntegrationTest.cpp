// Pasteboard capture across real programs on one X display (Xvfb): the program that copies and the
// programs that scan read one change count, so a copy is captured once, and neither another program nor
// a restart brings back a record the user deleted.
#include "Shared/Model/History/HistoryStore.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Readable failures: gtest finds this next to QString.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace tavrin {
namespace {

const QString helper = QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_pasteboard_helper");

class DesktopClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(home.isValid() && runtime.isValid());
        // -displayfd picks a free display and writes its number to our end of the pipe.
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("320x240x24")});
        ASSERT_TRUE(xvfb.waitForStarted(5000));
        QByteArray display;
        while (!display.contains('\n') && xvfb.waitForReadyRead(10000))
            display += xvfb.readAllStandardOutput();
        ASSERT_TRUE(display.contains('\n')) << "Xvfb gave no display";

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + QString::fromLatin1(display.trimmed()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("TAVRIN_HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    }

    void TearDown() override
    {
        for (QProcess* program : copiers) {
            program->closeWriteChannel();
            if (!program->waitForFinished(5000))
                program->kill();
            program->waitForFinished(1000);
            delete program;
        }
        if (xvfb.state() != QProcess::NotRunning) {
            xvfb.terminate();
            xvfb.waitForFinished(5000);
        }
    }

    // Another application copies and keeps its copy on offer; returns the count it read.
    QString copy(const QString& text)
    {
        auto* program = new QProcess;
        copiers.push_back(program);
        program->setProcessEnvironment(environment);
        program->start(helper, {QStringLiteral("copy"), text});
        if (!program->waitForReadyRead(30000))
            return QStringLiteral("(no answer)");
        return QString::fromUtf8(program->readLine()).trimmed();
    }

    // One program's scan, in a process of its own; returns the count it read.
    QString scan()
    {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(helper, {QStringLiteral("scan")});
        if (!program.waitForFinished(30000))
            return QStringLiteral("(scan did not finish)");
        return QString::fromUtf8(program.readAllStandardOutput()).trimmed();
    }

    HistoryState history()
    {
        qputenv("TAVRIN_HOME", QFile::encodeName(home.path()));
        return HistoryStore::open(home.path() + QStringLiteral("/History-v1"))->snapshot();
    }

    void clearRecords()
    {
        qputenv("TAVRIN_HOME", QFile::encodeName(home.path()));
        HistoryStore::open(home.path() + QStringLiteral("/History-v1"))->transaction([](HistoryState& state) {
            state.records.clear();
        });
    }

    QTemporaryDir home;
    QTemporaryDir runtime;
    QProcess xvfb;
    QProcessEnvironment environment;
    std::vector<QProcess*> copiers;
};

TEST_F(DesktopClipboard, ACopyIsCapturedOnceAndADeletedRecordStaysDeleted)
{
    const QString first = copy(QStringLiteral("跨程序复制的文字"));
    ASSERT_TRUE(first.startsWith(QStringLiteral("count "))) << first.toStdString();

    // The app scans: the same count as the program that copied, and one record.
    EXPECT_EQ(scan(), first);
    HistoryState state = history();
    ASSERT_EQ(state.records.size(), 1u);
    EXPECT_EQ(state.records[0].text, QStringLiteral("跨程序复制的文字"));

    // The user deletes it; the keyboard and the app after a restart scan the unchanged clipboard.
    clearRecords();
    EXPECT_EQ(scan(), first);
    EXPECT_EQ(scan(), first);
    EXPECT_TRUE(history().records.empty());

    // A new copy by another application moves the count for everyone and is captured.
    const QString second = copy(QStringLiteral("https://example.com/next"));
    ASSERT_TRUE(second.startsWith(QStringLiteral("count "))) << second.toStdString();
    EXPECT_NE(second, first);
    EXPECT_EQ(scan(), second);
    state = history();
    ASSERT_EQ(state.records.size(), 1u);
    EXPECT_EQ(state.records[0].kind, Clip::Kind::link);
}

} // namespace
} // namespace tavrin

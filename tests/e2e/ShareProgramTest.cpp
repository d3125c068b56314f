// The real `tavrin-share` program on its own X server with the real store of a private container,
// its window clicked as a user would (xdotool): how many attachments it takes, which record each
// kind becomes, a run with a failure and its summary, cancelling part-way, a second "添加", hostile
// paths and argument lists, and a picture shared while the app runs reaching the app's list and,
// through the app's sync, a second device.
#include "Platform/System/Info.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Model/History/HistoryStore.h"
#include "support/AppFixture.h"
#include "support/CloudProcess.h"
#include "support/PrivateContainer.h"
#include "support/SamplePicture.h"
#include "support/Sanitizer.h"
#include "support/VirtualDisplay.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QProcess>
#include <cstdio>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin {
namespace {

using test::LineProgram;
using test::run;
using test::LoggedProgram;
using test::waitUntil;

// Runs during static initialisation, before the first test. The test process and the programs it
// starts then share one store, so what `tavrin-share` writes can be read back here through
// LocalHistory::store().
[[maybe_unused]] auto* container = test::addPrivateContainer();

const QString binDir = QStringLiteral(TAVRIN_TEST_BIN_DIR);
// The literal and the macro are joined by the compiler, so TAVRIN_TEST_BIN_DIR has to expand to a
// string literal.
const QString shotDir = QStringLiteral(TAVRIN_TEST_BIN_DIR "/../screenshots");

// Where ShareWindow.qml puts its buttons (fixed row heights, 24-point margins): centres of
// "添加", "取消" and "关闭" inside the 420-point-wide window.
constexpr int buttonX = 210;
// Heights count from the window's top edge, as click() hands them to xdotool with --window. The
// buttons are 60 points apart; a layout change in the QML has to be repeated here, or the clicks
// land beside them.
constexpr int addY = 182;
constexpr int cancelY = 242;
constexpr int closeY = 302;

// The message for an attachment whose content can't be read. A broken picture and a refused text
// have their own messages in ImageImport and CaptureService.
const QString unreadable = QStringLiteral("内容无法读取");

QByteArray pngBytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The seed changes the green channel alone: seed 1 gives 37, seed 7 gives 259 & 0xff = 3. As 37 is
// odd, 256 seeds in a row give 256 different colours.
QByteArray png(int width, int height, int seed)
{
    return test::samplePicture(width, height, QColor(255, (seed * 37) & 0xff, 0));
}

// A picture whose decoding and re-encoding take a noticeable while: noise does not compress.
QByteArray slowPng(int seed)
{
    // Nine million pixels of four bytes, about 36 MB before compression. The same seed gives the
    // same picture.
    QImage image(3000, 3000, QImage::Format_RGB32);
    quint32 state = 2463534242u + quint32(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // An xorshift step: a state of zero would stay zero and paint the picture black, while
            // a non-zero state never turns into zero.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Format_RGB32 expects the top byte to be 0xff; the low 24 bits are the noise.
            line[x] = 0xff000000u | (state & 0xffffffu);
        }
    }
    return pngBytes(image);
}

// Reads the kernel's high-water mark of resident memory, so a peak that has already passed still
// counts. The process must still be running: once it is gone its /proc entry is too, and the
// result is -1.
qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // A line such as "VmHWM:   51200 kB" loses its six-character label and the blanks around
        // it, and the first word left, 51200, is the number.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// One run of tavrin-share, its window found by its process and clicked where a user would.
class Share : public LoggedProgram {
public:
    Share(const QStringList& arguments, const QProcessEnvironment& env, bool closeInput = true)
        : LoggedProgram(binDir + QStringLiteral("/tavrin-share"), arguments, env), env_(env)
    {
        // The parameter hides the member function of the same name, hence the qualified call. A
        // test that wants to write to the program passes false and closes the input itself.
        if (closeInput)
            LoggedProgram::closeInput();
    }
    // Standard input is what `feeder` writes, as `feeder | tavrin-share` gives it.
    Share(QProcess& feeder, const QProcessEnvironment& env)
        : LoggedProgram(binDir + QStringLiteral("/tavrin-share"), {}, env, &feeder), env_(env)
    {
        // The feeder starts last, after the base class has been given it, because QProcess accepts
        // redirections only before a process starts. It still belongs to the caller, who has to
        // stop it.
        feeder.start();
    }
    // Waits until the window is on screen.
    bool shown()
    {
        // Has to succeed before click() is used, since it is what fills window_. The log line
        // comes first, so the window search begins when the program itself says it is ready.
        if (!waitForLog(QStringLiteral("share_ready"), 60'000))
            return false;
        // With --sync xdotool blocks until a visible window of this process exists. It prints one
        // id per line and the first is kept.
        window_ = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                                                   QStringLiteral("--pid"), QString::number(pid())},
                      env_, 60'000)
                      .section(QLatin1Char('\n'), 0, 0);
        return !window_.isEmpty();
    }
    void click(int y, int repeat = 1)
    {
        // Pointer move and click go in one xdotool command, so no other command gets between them.
        // The result isn't checked: a click that hits nothing shows up later, as a log line or an
        // exit that doesn't come.
        run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QStringLiteral("--window"), window_, QString::number(buttonX),
                                        QString::number(y), QStringLiteral("click"), QStringLiteral("--repeat"),
                                        QString::number(repeat), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("1")},
            env_);
    }
    // Clicks until the program ends: on a loaded machine a click can land before the button is drawn.
    std::optional<int> clickUntilExit(int y, int timeoutMs = 60'000)
    {
        QElapsedTimer timer;
        timer.start();
        // The time is checked between rounds, and each round may wait 10 seconds, so a 60-second
        // limit can take about 70. On a timeout the empty optional equals no exit status, so a
        // comparison with 0 or 1 fails.
        while (timer.elapsed() < timeoutMs) {
            click(y);
            if (const auto status = waitForExit(10'000))
                return status;
        }
        return std::nullopt;
    }
    // The summary or limit message the window shows now, as the program logged it.
    QString status() const
    {
        // The pattern steps over escaped characters, so a \" inside the message doesn't end it.
        // The log holds every status so far and the loop keeps the last; with none logged the
        // result is empty.
        const auto matches = QRegularExpression(QStringLiteral("share_status text=\"((?:[^\"\\\\]|\\\\.)*)\"")).globalMatch(log());
        QString last;
        for (auto it = matches; it.hasNext();)
            last = it.next().captured(1);
        // The log writes a line break as the two characters \n; they become a real one again, so
        // tests can compare with the text as the user sees it.
        return last.replace(QStringLiteral("\\n"), QStringLiteral("\n")).replace(QStringLiteral("\\\""), QStringLiteral("\""));
    }
    int failedAttachments() const { return int(log().count(QStringLiteral("result=failed"))); }

private:
    // Kept for xdotool, which must talk to the same DISPLAY as the program.
    QProcessEnvironment env_;
    QString window_;
};

// The X server is shared by the suite, while the files and the environment belong to one test.
// SetUp() is also called by hand inside tests, to empty the store between cases; the files written
// so far stay.
class ShareProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        display = new test::VirtualDisplay;
        ASSERT_TRUE(display->start()) << "Xvfb did not start";
        QDir().mkpath(shotDir);
    }
    static void TearDownTestSuite()
    {
        delete display;
        display = nullptr;
    }
    void SetUp() override
    {
        // Real windows and pictures: one plain pass is enough, and ASan distorts the memory figures.
        if (test::underAddressSanitizer)
            GTEST_SKIP() << "runs in the plain pass";
        ASSERT_TRUE(files.isValid());
        // Built anew on each call, so variables a test added are dropped. It starts from the test
        // process's own environment, which carries the TAVRIN_HOME of the container.
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display->name());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt Quick draws without a GPU, which a virtual X server doesn't offer.
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        LocalHistory::store().transaction([](HistoryState& state) {
            state.records.clear();
            state.legacyMigrated = true;
        });
    }
    void TearDown() override { ImageImport::waitForTitles(); }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        // The file is closed when this function returns, so its bytes are on disk before a program
        // gets the path. An existing file of that name is overwritten.
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    void grab(const QString& name)
    {
        const QString file = shotDir + QStringLiteral("/share-") + name + QStringLiteral(".png");
        // The helper gets the test's environment and so photographs the test's X server, not the
        // desktop of whoever runs the suite.
        EXPECT_EQ(run(binDir + QStringLiteral("/tavrin_app_helper"), {QStringLiteral("grab"), file}, env), QStringLiteral("ok"));
    }
    // Returns a copy of the records as they are at this moment; call it again after a program has
    // written.
    static std::vector<Clip> stored() { return LocalHistory::store().snapshot().records; }
    static std::optional<Clip> storedWithText(const QString& text)
    {
        for (const Clip& r : stored())
            if (r.text == text)
                return r;
        return std::nullopt;
    }

    static test::VirtualDisplay* display;
    QTemporaryDir files;
    QProcessEnvironment env;
};

test::VirtualDisplay* ShareProgramTest::display = nullptr;

TEST_F(ShareProgramTest, TakesOneToTwentyAttachmentsAndRefusesNoneOrMore)
{
    struct Case {
        int count;
        bool refused;
    };
    // Both sides of both limits: 0 and 21 are refused, 1 and 20 are taken.
    for (const Case c : {Case{0, true}, Case{1, false}, Case{20, false}, Case{21, true}}) {
        SCOPED_TRACE(c.count);
        // Without emptying the store, the case of 20 would find 21 records, one of them left from
        // the case before.
        SetUp();
        QStringList paths;
        // The count in the file name keeps the cases apart, and the texts within a case differ, so
        // the number of records doesn't depend on how equal texts are stored.
        for (int i = 0; i < c.count; ++i)
            paths.append(writeFile(QStringLiteral("note-%1-%2.txt").arg(c.count).arg(i), QStringLiteral("分享的第 %1 条").arg(i).toUtf8()));
        Share share(paths, env);
        ASSERT_TRUE(share.shown()) << share.log().toStdString();
        share.click(addY);
        if (c.refused) {
            ASSERT_TRUE(share.waitForLog(QStringLiteral("share_status"), 30'000)) << share.log().toStdString();
            EXPECT_EQ(share.status(), QStringLiteral("没有可导入的内容，或超过一次 20 条的限制。"));
            // The refused press has logged one import run already. This one must not add a second,
            // which is checked after the exit, when the log is complete.
            share.click(addY);
            share.click(cancelY);
            EXPECT_EQ(share.waitForExit(30'000), 0) << share.log().toStdString();
            EXPECT_EQ(share.log().count(QStringLiteral("share_import run=")), 1) << "添加 stays disabled";
            EXPECT_TRUE(stored().empty());
        } else {
            EXPECT_EQ(share.waitForExit(120'000), 0) << "all added: the program ends by itself\n" << share.log().toStdString();
            const std::vector<Clip> records = stored();
            ASSERT_EQ(int(records.size()), c.count);
            for (const Clip& r : records) {
                EXPECT_EQ(r.source, QStringLiteral("系统分享"));
                EXPECT_EQ(r.kind, Clip::Kind::text);
            }
        }
    }
}

TEST_F(ShareProgramTest, EachKindOfAttachmentTakesItsRoute)
{
    const QByteArray picture = png(40, 30, 1);
    const QString image = writeFile(QStringLiteral("photo.png"), picture);
    const QString text = writeFile(QStringLiteral("note.txt"), QByteArray("一段纯文本"));
    const QString html = writeFile(QStringLiteral("page.html"), QByteArray("<p><b>加粗</b></p>"));
    const QString rtf = writeFile(QStringLiteral("letter.rtf"), QByteArray("{\\rtf1\\ansi hello}"));
    // Nine bytes of header and 64 control characters: recognised as a PDF by its type, but not
    // usable as text.
    QByteArray pdf("%PDF-1.4\n");
    pdf.append(QByteArray(64, '\x01'));
    const QString binary = writeFile(QStringLiteral("report.pdf"), pdf);
    // A picture handed over as a file URL; a web link, never fetched (nothing listens there).
    Share share({QUrl::fromLocalFile(image).toString(), QStringLiteral("https://127.0.0.1:9/never-fetched?x=1"), text, binary, html, rtf},
                env);
    ASSERT_TRUE(share.shown()) << share.log().toStdString();
    share.click(addY);
    ASSERT_TRUE(share.waitForLog(QStringLiteral("share_status"), 120'000)) << share.log().toStdString();
    EXPECT_EQ(share.status(), QStringLiteral("已添加 5 条，1 条未添加。\n内容无法读取")) << "the non-text file";
    // Indexes count from 0 in argument order: picture, link, text, PDF, HTML, RTF. The PDF is
    // number 3, and the two after it are still imported.
    EXPECT_TRUE(share.log().contains(QStringLiteral("share_attachment index=3 types=application/pdf result=failed")))
        << share.log().toStdString();

    std::optional<Clip> picked;
    for (const Clip& r : stored())
        if (r.kind == Clip::Kind::image)
            picked = r;
    ASSERT_TRUE(picked.has_value());
    EXPECT_EQ(picked->source, QStringLiteral("系统分享"));
    // The stored picture is the normalised one, so the fingerprint is compared with that of the
    // normalised bytes, not with that of the file.
    EXPECT_EQ(picked->fingerprint, ImageImport::fingerprint(ImageImport::normalize(picture).data));

    const auto link = storedWithText(QStringLiteral("https://127.0.0.1:9/never-fetched?x=1"));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->kind, Clip::Kind::link);
    const auto plain = storedWithText(QStringLiteral("一段纯文本"));
    ASSERT_TRUE(plain.has_value());
    // A missing map and an empty one both mean plain text.
    EXPECT_TRUE(plain->formats.value_or(std::map<QString, QByteArray>()).empty());
    const auto rich = storedWithText(QStringLiteral("<p><b>加粗</b></p>"));
    ASSERT_TRUE(rich.has_value());
    // On a missing key, operator[] on the temporary map yields empty bytes, so the comparison
    // fails with a readable message instead of an exception.
    EXPECT_EQ(rich->formats.value_or(std::map<QString, QByteArray>())[CaptureService::htmlFormat], QByteArray("<p><b>加粗</b></p>"));
    const auto letter = storedWithText(QStringLiteral("{\\rtf1\\ansi hello}"));
    ASSERT_TRUE(letter.has_value());
    EXPECT_EQ(letter->formats.value_or(std::map<QString, QByteArray>())[CaptureService::rtfFormat], QByteArray("{\\rtf1\\ansi hello}"));
    // One failure is enough for exit status 1, although five of the six were stored.
    EXPECT_EQ(share.clickUntilExit(closeY), 1) << "some were not added";
}

TEST_F(ShareProgramTest, StandardInputGivesALinkListOrOneText)
{
    struct Case {
        QByteArray input;
        QStringList texts;
    };
    // The first input skips the "#" line, drops the carriage returns and gives two links. In the
    // second, one line is more than a link, so the whole input stays a single text, final line
    // break included.
    const std::vector<Case> cases{
        {"# from a script\r\nhttps://example.com/a\r\nhttp://example.com/b\r\n", {"https://example.com/a", "http://example.com/b"}},
        {"第一行\nhttps://example.com 不是链接列表\n", {"第一行\nhttps://example.com 不是链接列表\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        SetUp();
        // The input stays open for write() and is closed right after, which is how the program
        // learns that the list is complete.
        Share share({}, env, false);
        share.write(c.input);
        share.closeInput();
        ASSERT_TRUE(share.shown()) << share.log().toStdString();
        share.click(addY);
        EXPECT_EQ(share.waitForExit(60'000), 0) << share.log().toStdString();
        QStringList texts;
        // The store lists the newest record first; prepending restores the order of the input.
        for (const Clip& r : stored())
            texts.prepend(r.text);
        EXPECT_EQ(texts, c.texts);
    }
}

TEST_F(ShareProgramTest, StandardInputOfEndlessShortLinesStaysSmall)
{
    // `yes | tavrin-share` and an endless link list: read as far as the items are known, then no more.
    struct Case {
        QString line;
        QString status;
    };
    // Endless "y" lines make one text, which is refused for itself, so the summary counts one
    // failure. Endless links make a list longer than 20, which is refused as a whole before any
    // item is tried.
    const std::vector<Case> cases{
        {QStringLiteral("y"), QStringLiteral("已添加 0 条，1 条未添加。\n") + CaptureService::textRefusedMessage},
        {QStringLiteral("https://example.com/again"), QStringLiteral("没有可导入的内容，或超过一次 20 条的限制。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        SetUp();
        QProcess yes;
        yes.setProgram(QStringLiteral("yes"));
        yes.setArguments({c.line});
        Share share(yes, env);
        ASSERT_TRUE(share.shown()) << share.log().toStdString();
        const qint64 peak = peakResidentKiB(share.pid());
        // A failed reading is -1 and would pass the upper bound below.
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak, 300 * 1024) << "what is read of an endless input is bounded";
        // `yes` is still alive because it is blocked on a full pipe. Had the program closed its
        // end, `yes` would have been ended by SIGPIPE.
        EXPECT_TRUE(yes.state() == QProcess::Running) << "the rest of the input is never read";
        std::printf("yes %s | tavrin-share: peak resident %lld KiB\n", qPrintable(c.line), static_cast<long long>(peak));
        // Each case has its own key, since a second value under the same key would replace the
        // first.
        RecordProperty(c.line == u"y" ? "share_yes_peak_kib" : "share_yes_links_peak_kib", int(peak));
        share.click(addY);
        ASSERT_TRUE(share.waitForLog(QStringLiteral("share_status"), 60'000)) << share.log().toStdString();
        EXPECT_EQ(share.status(), c.status);
        EXPECT_TRUE(stored().empty());
        // Leaving through "取消" gives status 0, even after the run that refused its one text; "关闭"
        // gives 1 after failures in the other tests.
        share.click(cancelY);
        EXPECT_EQ(share.waitForExit(30'000), 0) << share.log().toStdString();
        // `yes` doesn't stop by itself, and the destructor of a QProcess that is still running
        // would kill it with a warning.
        yes.kill();
        yes.waitForFinished(10'000);
    }
}

TEST_F(ShareProgramTest, AFileThatGrowsOrReportsNoSizeIsReadWhole)
{
    // Files under /proc report a size of 0 and hold more; this one stays the same between reads.
    const QString reportsNoSize = QStringLiteral("/proc/version");
    struct stat info {};
    ASSERT_EQ(::stat("/proc/version", &info), 0);
    // The case depends on this: with a real size reported, the test would prove nothing about
    // files without one.
    ASSERT_EQ(info.st_size, 0);
    const QByteArray version = test::fileBytes(reportsNoSize);
    // With a single byte, the whole text and its first byte would be the same.
    ASSERT_GT(version.size(), 1);

    // A log that is written to while the program reads it: every stored line is whole, and what
    // the file held when "添加" was pressed is all there.
    const QString log = writeFile(QStringLiteral("growing.log"), QByteArray());
    QFile writer(log);
    // Unbuffered, so each write() reaches the file as one system call; a buffer could flush half a
    // line.
    ASSERT_TRUE(writer.open(QIODevice::Append | QIODevice::Unbuffered));
    int lines = 0;
    // Lines of 64 bytes, one write each: none crosses a page, so a reader sees each whole or not at all.
    const auto appendLine = [&] {
        // The text takes 32 bytes in UTF-8, 31 dots bring it to 63 and the line break to 64. A
        // page of 4096 bytes thus holds exactly 64 lines.
        QByteArray line = QStringLiteral("第 %1 行日志，写入中").arg(++lines, 6, 10, QLatin1Char('0')).toUtf8();
        line.append(63 - line.size(), '.');
        writer.write(line + '\n');
    };
    for (int i = 0; i < 2'000; ++i)
        appendLine();
    QTimer growing;
    // The timer fires while this thread runs its event loop, that is, during the waits below. Each
    // tick adds at most 20 lines, and growth ends at 512 KiB, or 8192 lines, so the file can't
    // outrun the reader for ever.
    QObject::connect(&growing, &QTimer::timeout, &writer, [&] {
        for (int i = 0; i < 20 && writer.size() < 512 * 1024; ++i)
            appendLine();
    });

    Share share({reportsNoSize, log}, env);
    ASSERT_TRUE(share.shown()) << share.log().toStdString();
    growing.start(1);
    // No event loop has run since the timer started, so this is the 2000 lines written above: 128
    // 000 bytes.
    const qint64 heldAtAdd = writer.size();
    share.click(addY);
    EXPECT_EQ(share.waitForExit(60'000), 0) << share.log().toStdString();
    growing.stop();

    const auto proc = storedWithText(QString::fromUtf8(version));
    EXPECT_TRUE(proc.has_value()) << "the whole of /proc/version, not its first byte";
    std::optional<Clip> grown;
    for (const Clip& r : stored())
        if (r.text.startsWith(QStringLiteral("第 000001 行")))
            grown = r;
    ASSERT_TRUE(grown.has_value()) << share.log().toStdString();
    const QByteArray text = grown->text.toUtf8();
    EXPECT_GE(text.size(), heldAtAdd);
    EXPECT_TRUE(text.endsWith('\n')) << "no line is cut";
    // The stored text must be a prefix of the final file, which rules out lost, repeated or
    // reordered pieces.
    EXPECT_TRUE(test::fileBytes(log).startsWith(text));
}

TEST_F(ShareProgramTest, ASecondItemThatFailsLeavesTheOthersStoredAndTheSummary)
{
    const QString first = writeFile(QStringLiteral("first.txt"), QByteArray("第一条"));
    const QString third = writeFile(QStringLiteral("third.txt"), QByteArray("第三条"));
    // missing.txt is never created; it sits between two good files, so the third shows that the
    // run goes on after a failure.
    Share share({first, files.filePath(QStringLiteral("missing.txt")), third}, env);
    ASSERT_TRUE(share.shown()) << share.log().toStdString();
    grab(QStringLiteral("before"));
    EXPECT_TRUE(stored().empty()) << "nothing is stored until 添加";
    share.click(addY);
    ASSERT_TRUE(share.waitForLog(QStringLiteral("share_status"), 60'000)) << share.log().toStdString();
    EXPECT_EQ(share.status(), QStringLiteral("已添加 2 条，1 条未添加。\n") + unreadable);
    ASSERT_EQ(stored().size(), 2u);
    EXPECT_TRUE(storedWithText(QStringLiteral("第一条")).has_value());
    EXPECT_TRUE(storedWithText(QStringLiteral("第三条")).has_value());
    // A frame with the summary and "关闭".
    QElapsedTimer settle;
    settle.start();
    // The condition is just elapsed time: 0.7 seconds for the window to draw its final state
    // before the picture is taken.
    waitUntil([&] { return settle.elapsed() > 700; }, 2'000);
    grab(QStringLiteral("after-failure"));
    // Pressed again after a finished run; the count of import runs below must still be 1.
    share.click(addY);
    EXPECT_EQ(share.clickUntilExit(closeY), 1) << share.log().toStdString();
    EXPECT_EQ(share.log().count(QStringLiteral("share_import run=")), 1);
}

TEST_F(ShareProgramTest, CancellingPartWayKeepsWhatWasStoredAndASecondAddIsIgnored)
{
    const QString note = writeFile(QStringLiteral("note.txt"), QByteArray("先存下的文字"));
    // The slow picture stands between the two notes, so that the cancel takes effect before the
    // last one is reached.
    const QString big = writeFile(QStringLiteral("big.png"), slowPng(1));
    const QString later = writeFile(QStringLiteral("later.txt"), QByteArray("取消之后的文字"));
    Share share({note, big, later}, env);
    ASSERT_TRUE(share.shown()) << share.log().toStdString();

    // Another writer holds the history, as the app or the keyboard may: the first record waits
    // for it while the user's clicks queue up.
    const int lock = ::open(QFile::encodeName(LocalHistory::store().root() + QStringLiteral("/history.lock")).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    // A flock belongs to the open file, not to the process, so a store transaction made by this
    // test would block too. The store is left alone until the lock is released.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    // A double click: the second lands on the disabled button while the run goes on.
    share.click(addY, 2);
    // The kernel marks a waiting lock with "->". The blank after the process id keeps 123 from
    // matching 1234.
    const QString waiter = QStringLiteral(" -> FLOCK  ADVISORY  WRITE %1 ").arg(share.pid());
    // Cancelling before this point could hit a run that has stored nothing yet. Once the first
    // capture waits here, it is under way and must complete when the lock is released.
    EXPECT_TRUE(waitUntil([&] { return QString::fromLatin1(test::fileBytes(QStringLiteral("/proc/locks"))).contains(waiter); }, 60'000))
        << "the first capture waits for the lock";
    share.click(cancelY);
    ::flock(lock, LOCK_UN);
    ::close(lock);

    EXPECT_EQ(share.waitForExit(60'000), 0) << share.log().toStdString();
    EXPECT_EQ(share.log().count(QStringLiteral("share_import run=")), 1) << "the second 添加 was ignored";
    EXPECT_TRUE(share.log().contains(QStringLiteral("share_end status=0 reason=cancelled"))) << share.log().toStdString();
    EXPECT_TRUE(storedWithText(QStringLiteral("先存下的文字")).has_value()) << "nothing is rolled back";
    EXPECT_FALSE(storedWithText(QStringLiteral("取消之后的文字")).has_value()) << "nothing is stored after 取消";
    // Just the first note: the picture that was next in line isn't stored either.
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(ShareProgramTest, HostilePathsFailOneByOneWithinBoundedMemory)
{
    QDir(files.path()).mkdir(QStringLiteral("folder"));
    const QString fifo = files.filePath(QStringLiteral("pipe.txt"));
    // Opening a FIFO for reading blocks until someone writes, and nobody does here. A program that
    // simply opened it would hang, and the summary would not come.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString vanishing = writeFile(QStringLiteral("vanishing.html"), QByteArray("<p>马上就没了</p>"));
    auto sparse = [&](const QString& name) {
        QFile file(files.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(qint64(1) << 30)); // 1 GiB of holes: nothing is written
        return file.fileName();
    };
    const QString hugePicture = sparse(QStringLiteral("huge.png"));
    const QString hugeText = sparse(QStringLiteral("huge.txt"));
    const QString good = writeFile(QStringLiteral("good.txt"), QByteArray("唯一完好的文字"));
    // The order fixes the indexes in the failure table below, from 0 for the folder to 4 for the
    // huge text; the good file is last, so it has to survive all five failures.
    Share share({files.filePath(QStringLiteral("folder")), fifo, vanishing, hugePicture, hugeText, good}, env);
    ASSERT_TRUE(share.shown()) << share.log().toStdString();
    // Removed between start and "添加": the path was good when the program received it and is gone
    // when it is read.
    ASSERT_TRUE(QFile::remove(vanishing));
    share.click(addY);
    ASSERT_TRUE(share.waitForLog(QStringLiteral("share_status"), 120'000)) << share.log().toStdString();
    // The summary carries one message, though items 3 and 4 fail with messages of their own; those
    // are checked in the log.
    EXPECT_EQ(share.status(), QStringLiteral("已添加 1 条，5 条未添加。\n") + unreadable);
    const std::vector<std::pair<int, QString>> failures{{0, unreadable},
                                                        {1, unreadable},
                                                        {2, unreadable},
                                                        {3, ImageImport::unreadableMessage},
                                                        {4, CaptureService::textRefusedMessage}};
    for (const auto& [index, message] : failures) {
        // The message is matched with or without quotes and escaped, so punctuation in it isn't
        // taken as a pattern. The blank or end after it rejects a longer message that merely
        // begins the same way.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("share_attachment index=%1 types=\\S+ result=failed message=\"?%2\"?(\\s|$)")
                                           .arg(index)
                                           .arg(QRegularExpression::escape(message)))
                        .match(share.log())
                        .hasMatch())
            << index << "\n" << share.log().toStdString();
    }
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].text, QStringLiteral("唯一完好的文字"));
    // Has to be read while the window is still open, before "关闭" ends the process.
    const qint64 peak = peakResidentKiB(share.pid());
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 400 * 1024) << "the 1 GiB files were never read";
    RecordProperty("share_hostile_peak_kib", int(peak));
    std::printf("tavrin-share with two 1 GiB files, a folder, a FIFO and a vanished file: peak resident %lld KiB\n",
                static_cast<long long>(peak));
    EXPECT_EQ(share.clickUntilExit(closeY), 1);

    // Ten thousand arguments: refused as a whole, and none of them is opened.
    SetUp();
    // These files don't exist. Had the program tried them one by one, the status would count
    // failures instead of naming the limit.
    QStringList many;
    for (int i = 0; i < 10'000; ++i)
        many.append(files.filePath(QStringLiteral("many-%1.txt").arg(i)));
    Share crowd(many, env);
    ASSERT_TRUE(crowd.shown()) << crowd.log().toStdString();
    EXPECT_TRUE(crowd.log().contains(QStringLiteral("share_ready attachments=10000")));
    crowd.click(addY);
    ASSERT_TRUE(crowd.waitForLog(QStringLiteral("share_status"), 30'000)) << crowd.log().toStdString();
    EXPECT_EQ(crowd.status(), QStringLiteral("没有可导入的内容，或超过一次 20 条的限制。"));
    const qint64 crowdPeak = peakResidentKiB(crowd.pid());
    EXPECT_LT(crowdPeak, 400 * 1024);
    std::printf("tavrin-share with 10000 arguments: peak resident %lld KiB\n", static_cast<long long>(crowdPeak));
    crowd.click(cancelY);
    EXPECT_EQ(crowd.waitForExit(30'000), 0);
    EXPECT_TRUE(stored().empty());
}

TEST_F(ShareProgramTest, APictureSharedWhileTheAppRunsReachesItsListAndASecondDevice)
{
    test::CloudProcess cloud;
    ASSERT_TRUE(cloud.start()) << cloud.errorText().toStdString();
    env.insert(QStringLiteral("TAVRIN_CA_FILE"), cloud.caFile());
    env.insert(QStringLiteral("TAVRIN_CLOUD_ORIGIN"), cloud.restBase().toString());
    env.insert(QStringLiteral("TAVRIN_RELAY_ORIGIN"), cloud.relayBase().toString());
    QTemporaryDir userHome;
    env.insert(QStringLiteral("HOME"), userHome.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), userHome.path() + QStringLiteral("/.config"));

    // A second device signs in and switches sync on; the app's container gets the same session.
    const QString email = QStringLiteral("share-program@example.test");
    QTemporaryDir otherHome;
    // Copied after the server addresses were added, so the second device reaches the same cloud;
    // its own TAVRIN_HOME keeps its data apart from the app's.
    QProcessEnvironment other = env;
    other.insert(QStringLiteral("TAVRIN_HOME"), otherHome.path());
    other.insert(QStringLiteral("TAVRIN_DEVICE_NAME"), QStringLiteral("第二台设备"));
    LineProgram second(binDir + QStringLiteral("/tavrin_sync_device"), {cloud.restBase().toString(), cloud.relayBase().toString()}, other);
    // The greeting has to be read first, or each later ask() would receive the answer to the one
    // before.
    ASSERT_EQ(second.reply(), QStringLiteral("ok"));
    ASSERT_EQ(second.ask(QStringLiteral("sendcode ") + email), QStringLiteral("ok"));
    const auto code = cloud.latestCode(email, 20'000);
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(second.ask(QStringLiteral("login ") + email + u' ' + *code), QStringLiteral("ok"));
    ASSERT_TRUE(second.ask(QStringLiteral("enable ")).startsWith(QStringLiteral("key ")));
    EXPECT_EQ(second.ask(QStringLiteral("foreground 1")), QStringLiteral("ok"));
    const QString group = QStringLiteral("/Keychain/shared/") + Info::value(Info::sharedKeychainAccessGroupKey);
    QDir().mkpath(qEnvironmentVariable("TAVRIN_HOME") + group);
    // The session items; this container's own history key stays.
    for (const QString& item : QDir(otherHome.path() + group).entryList({QStringLiteral("*.item")}, QDir::Files)) {
        const QString target = qEnvironmentVariable("TAVRIN_HOME") + group + u'/' + item;
        // QFile::copy doesn't overwrite and returns false when the target exists, so an item
        // already present is skipped rather than failing the test.
        if (!QFile::exists(target)) {
            ASSERT_TRUE(QFile::copy(otherHome.path() + group + u'/' + item, target));
        }
    }

    LoggedProgram app(binDir + QStringLiteral("/tavrin"), {}, env);
    // The first list has to be loaded before the picture is shared; otherwise the app might simply
    // find it at start, and the live update would go untested.
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();

    const QByteArray picture = png(64, 48, 7);
    Share share({writeFile(QStringLiteral("shared.png"), picture)}, env);
    ASSERT_TRUE(share.shown()) << share.log().toStdString();
    share.click(addY);
    ASSERT_EQ(share.waitForExit(60'000), 0) << share.log().toStdString();

    // The app's one-second reload shows it; its sync uploads it and the second device receives it.
    ASSERT_TRUE(app.waitForLog(QRegularExpression(QStringLiteral("history_list reason=(reload|stored) count=1 ")), 30'000))
        << app.log().toStdString();
    const QString fingerprint = ImageImport::fingerprint(ImageImport::normalize(picture).data);
    // The second device is asked again and again, since the upload and the download both take
    // time. It looks for the fingerprint of the normalised picture, the form in which the share
    // program stores it.
    EXPECT_TRUE(waitUntil([&] { return second.ask(QStringLiteral("has ") + fingerprint) == QStringLiteral("yes"); }, 120'000))
        << app.log().toStdString();
    second.ask(QStringLiteral("quit"), 5'000);
}

} // namespace
} // namespace tavrin

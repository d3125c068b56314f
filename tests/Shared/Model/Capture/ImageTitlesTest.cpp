// The image-title worker on a real store with real Tesseract: titles found, nothing found, failures
// retried only after the delay, and the title text rule.
#include "support/HistoryTestSupport.h"
#include "support/Doubles/ManualClock.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "support/TextImage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <chrono>

using namespace tavrin;
using namespace std::chrono_literals;
using tavrin::test::textImage;

// Readable failures: gtest finds this next to QString.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return bytes;
}

QByteArray blankImage()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 90));
    return png(image);
}

class ImageTitles : public test::HistoryStoreFixture {
protected:
    // An image record as a photo import makes it, its blob stored unless told otherwise. The worker only
    // compares fingerprints, so any stable value serves.
    Clip addImage(const QByteArray& bytes, bool storeBlob = true, std::optional<std::int64_t> version = std::nullopt)
    {
        const QString name = Uuid::upperText(Uuid::random()) + ".png";
        if (storeBlob)
            store->putBlob(bytes, name);
        Clip clip("图片 · 1 × 1", "图片 · 1 × 1", Clip::Kind::image, "照片", "刚刚", "iphone", false, name);
        clip.fingerprint = ImageImport::digest(bytes, ImageImport::imagePrefix);
        clip.imageTitleVersion = version;
        store->transaction([&](HistoryState& state) { state.records.push_back(clip); });
        return clip;
    }

    Clip current(const Clip& clip)
    {
        for (const Clip& record : store->snapshot().records)
            if (record.id == clip.id)
                return record;
        ADD_FAILURE() << "record gone";
        return clip;
    }

    // The worker gets a store of its own on the same files, as a program's load() hands it one.
    void runWorker()
    {
        ImageImport::scheduleTitles(HistoryStore::open(directory), clock);
        ImageImport::waitForTitles();
    }

    void TearDown() override
    {
        // Nothing of a worker may outlive the clock and the container of the test.
        ImageImport::waitForTitles();
        test::HistoryStoreFixture::TearDown();
    }

    ManualClock clock;
};

} // namespace

TEST(ImageTitleText, CollapsesWhiteSpaceAndKeepsSixtyCharacters)
{
    struct Case {
        QStringList lines;
        QString title;
    };
    const QString sixty = QString(59, 'a') + QString::fromUtf8("é");
    const Case cases[] = {
        {{}, ""},
        {{"  ", "\n"}, ""},
        {{"第一行", "second line"}, "第一行 second line"},
        {{"  a \t\n b  ", "c\u3000d"}, "a b c d"},
        {{QString(70, 'x')}, QString(60, 'x')},
        // A letter with a combining accent is one character.
        {{sixty + "bcd"}, sixty},
        {{QString(58, 'x'), "yz"}, QString(58, 'x') + " y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join('|').toStdString());
        EXPECT_EQ(ImageImport::imageTitle(c.lines), c.title) << ImageImport::imageTitle(c.lines).toStdString();
    }
}

TEST_F(ImageTitles, TitlesImagesOnceAndLeavesOthersAlone)
{
    const Clip twoLines = addImage(textImage({"剪贴板历史记录", "Hello Tavrin"}));
    const Clip blank = addImage(blankImage());
    const Clip versionTwo = addImage(textImage({"你好世界 Hello"}), true, 2);
    const Clip done = addImage(textImage({"Already titled"}), true, 1);
    Clip text = test::textClip("plain text");
    store->transaction([&](HistoryState& state) { state.records.push_back(text); });

    runWorker();

    const Clip titled = current(twoLines);
    EXPECT_EQ(titled.title, "剪贴板历史记录 Hello Tavrin");
    EXPECT_EQ(titled.text, titled.title);
    EXPECT_EQ(titled.imageTitleVersion, 1);
    // Nothing found: the placeholder stays, and the record is done.
    const Clip untitled = current(blank);
    EXPECT_EQ(untitled.title, "图片 · 1 × 1");
    EXPECT_EQ(untitled.text, "图片 · 1 × 1");
    EXPECT_EQ(untitled.imageTitleVersion, 1);
    EXPECT_EQ(current(versionTwo).title, "你好世界 Hello");
    EXPECT_EQ(current(versionTwo).imageTitleVersion, 1);
    EXPECT_EQ(current(done).title, "图片 · 1 × 1");
    EXPECT_EQ(current(text), text);
    // Only the three records changed, and only their titles, texts and versions.
    Clip expected = twoLines;
    expected.title = expected.text = titled.title;
    expected.imageTitleVersion = 1;
    EXPECT_EQ(titled, expected);
}

TEST_F(ImageTitles, AFailedImageWaitsSixtySecondsBeforeAnotherRun)
{
    const QByteArray bytes = textImage({"Hello Tavrin"});
    const Clip missing = addImage(bytes, false);
    const Clip fine = addImage(textImage({"你好世界 Hello"}));

    runWorker();
    // The missing blob did not stop the worker from titling the next image.
    EXPECT_EQ(current(fine).title, "你好世界 Hello");
    EXPECT_FALSE(current(missing).imageTitleVersion.has_value());

    store->putBlob(bytes, *missing.imageFile);
    runWorker();
    EXPECT_FALSE(current(missing).imageTitleVersion.has_value());
    clock.advance(59s);
    runWorker();
    EXPECT_FALSE(current(missing).imageTitleVersion.has_value());
    clock.advance(1s);
    runWorker();
    EXPECT_EQ(current(missing).title, "Hello Tavrin");
    EXPECT_EQ(current(missing).imageTitleVersion, 1);
}

// Threads of this process named like the worker; threads it started would carry its name too.
int workerThreads()
{
    int count = 0;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks + '/' + task + QStringLiteral("/comm"));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "tavrin-titles")
            ++count;
    }
    return count;
}

TEST_F(ImageTitles, TheWorkerHoldsItsStoreUntilItEndsAndLeavesNoThreadBehind)
{
    const Clip record = addImage(textImage({"Hello Tavrin"}));
    std::weak_ptr<HistoryStore> watched;
    {
        std::shared_ptr<HistoryStore> handle = HistoryStore::open(directory);
        watched = handle;
        ImageImport::scheduleTitles(std::move(handle), clock);
    }
    // The caller's handle is gone; the worker's keeps the store alive for as long as it reads.
    EXPECT_FALSE(watched.expired());
    ImageImport::waitForTitles();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(current(record).title, "Hello Tavrin");
    EXPECT_EQ(workerThreads(), 0);
}

TEST_F(ImageTitles, AnUndecodableBlobIsAFailureToo)
{
    const Clip broken = addImage("not an image");
    runWorker();
    EXPECT_FALSE(current(broken).imageTitleVersion.has_value());
    EXPECT_EQ(current(broken).title, "图片 · 1 × 1");
}

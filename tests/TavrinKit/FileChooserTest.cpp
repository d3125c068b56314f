// The file dialog's state on real folders: where it opens, what it lists, which names a save
// takes, the question before a file is replaced, and several files chosen at once.
#include "TavrinKit/FileChooser.h"
#include "support/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Drives a FileChooser the way a dialog would and checks the state it shows and the URLs it hands
// back. The fixture builds a small Pictures folder in a temporary home and points the environment
// there, so the chooser's default folder is under the test's control. Tests call start() before
// they choose, name or accept anything, then read the rows through this helper, which marks
// folders with a trailing slash. A QSignalSpy on accepted tells a refused or waiting accept() from
// a completed one. The size texts are checked without the fixture.
QStringList names(const FileChooser& chooser)
{
    QStringList out;
    for (const QVariant& entry : chooser.entries())
        out << entry.toMap().value(QStringLiteral("name")).toString() + (entry.toMap().value(QStringLiteral("folder")).toBool() ? "/" : "");
    return out;
}

// ASSERT_TRUE needs a function returning void, and its failure leaves this helper without stopping
// the caller. The file is closed, and its bytes flushed, when the QFile goes out of scope.
void touch(const QString& path, const QByteArray& bytes = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

class FileChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath(QStringLiteral("Pictures/假期"));
        // A dot folder that must stay out of the listing.
        QDir(home.path()).mkpath(QStringLiteral("Pictures/.hidden"));
        touch(home.filePath(QStringLiteral("Pictures/b.png")));
        // The upper-case suffix must still match the "*.png" filter, and the 2048 bytes give the
        // "2.0 KB" read from its row.
        touch(home.filePath(QStringLiteral("Pictures/A.PNG")), QByteArray(2048, 'x'));
        touch(home.filePath(QStringLiteral("Pictures/notes.txt")));
        chooser.setNameFilters({QStringLiteral("*.png")});
    }
    QString pictures() const { return home.filePath(QStringLiteral("Pictures")); }

    // Members are constructed in this order: both variables need home's path, and the chooser
    // comes last, once the environment is set. Destruction runs in reverse, so the directory
    // outlives the rest.
    QTemporaryDir home;
    test::ScopedEnvironment homeVariable{"HOME", QFile::encodeName(home.path())};
    // Qt reads user-dirs.dirs under XDG_CONFIG_HOME, where a desktop may have moved Pictures. The
    // directory has no such file, so the location falls back to Pictures under HOME.
    test::ScopedEnvironment configVariable{"XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config")};
    FileChooser chooser;
};

TEST_F(FileChooserTest, OpensInPicturesWithFoldersFirstAndOnlyTheFilesTheFilterTakes)
{
    chooser.start();
    EXPECT_EQ(chooser.folder(), pictures());
    EXPECT_EQ(chooser.folderTitle(), "Pictures");
    EXPECT_EQ(names(chooser), (QStringList{"假期/", "A.PNG", "b.png"}));
    // Row 1 is A.PNG, after the one folder. The size is the part of the detail before the first "
    // · ".
    EXPECT_EQ(chooser.entries().at(1).toMap().value("detail").toString().section(" · ", 0, 0), "2.0 KB");
    EXPECT_EQ(chooser.acceptTitle(), "打开");
    EXPECT_FALSE(chooser.canAccept());

    // A folder that is gone opens Pictures too; one that exists opens as given, by path or URL.
    chooser.start(QUrl::fromLocalFile(home.filePath("gone")));
    EXPECT_EQ(chooser.folder(), pictures());
    chooser.start(QUrl::fromLocalFile(home.filePath("Pictures/假期")));
    EXPECT_EQ(chooser.folderTitle(), "假期");
    EXPECT_EQ(names(chooser), QStringList());
    chooser.goUp();
    EXPECT_EQ(chooser.folder(), pictures());
    chooser.enter(home.filePath("Pictures/b.png")); // not a folder
    EXPECT_EQ(chooser.folder(), pictures());
}

TEST_F(FileChooserTest, ASaveTakesOnlyANameThatCanBeAFileAndAsksBeforeReplacing)
{
    chooser.setMode(FileChooser::Mode::SaveFile);
    chooser.setDefaultSuffix(QStringLiteral("png"));
    QSignalSpy accepted(&chooser, &FileChooser::accepted);
    chooser.start({}, QStringLiteral("图片.png"));
    EXPECT_EQ(chooser.acceptTitle(), "保存");
    EXPECT_EQ(chooser.fileName(), "图片.png");

    // Empty, blank, containing a separator, or naming the folder itself or its parent: none of
    // these can name a file in the current folder.
    for (const char* refused : {"", "   ", "a/b", ".", ".."}) {
        chooser.setFileName(QString::fromUtf8(refused));
        EXPECT_FALSE(chooser.canAccept()) << refused;
        // Called although canAccept() is false, because accept() has to refuse by itself, not rely
        // on a disabled button.
        chooser.accept();
    }
    EXPECT_EQ(accepted.count(), 0);

    // A new name, given its suffix.
    chooser.setFileName(QStringLiteral("海港"));
    ASSERT_TRUE(chooser.canAccept());
    chooser.accept();
    ASSERT_EQ(accepted.count(), 1);
    // takeFirst() also empties the spy, so the counts below start again from zero.
    EXPECT_EQ(accepted.takeFirst().at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile(pictures() + "/海港.png")});

    // An existing file's row fills the name; saving asks, and only "替换" goes on.
    chooser.choose(home.filePath("Pictures/b.png"));
    EXPECT_EQ(chooser.fileName(), "b.png");
    chooser.accept();
    EXPECT_EQ(chooser.replaceQuestion(), "“b.png”已存在，要替换它吗？");
    EXPECT_EQ(accepted.count(), 0);
    chooser.cancelReplace();
    EXPECT_EQ(chooser.replaceQuestion(), "");
    // The cancel dropped the pending save, so a late confirmation must not emit accepted.
    chooser.confirmReplace(); // nothing is waiting any more
    EXPECT_EQ(accepted.count(), 0);
    // Asks the question afresh, which gives the confirmation something to act on.
    chooser.accept();
    chooser.confirmReplace();
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.takeFirst().at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile(pictures() + "/b.png")});

    // A folder's name opens the folder instead.
    chooser.setFileName(QStringLiteral("假期"));
    // Without a suffix the typed name stays exactly the folder's name.
    chooser.setDefaultSuffix(QString());
    chooser.accept();
    EXPECT_EQ(chooser.folderTitle(), "假期");
    EXPECT_EQ(chooser.fileName(), "");
    EXPECT_EQ(accepted.count(), 0);
}

TEST_F(FileChooserTest, OneOrSeveralFilesAreChosenFromTheirRows)
{
    QSignalSpy accepted(&chooser, &FileChooser::accepted);
    const QString a = home.filePath("Pictures/A.PNG");
    const QString b = home.filePath("Pictures/b.png");
    chooser.start();
    chooser.choose(a);
    chooser.choose(b);
    EXPECT_TRUE(chooser.canAccept());
    chooser.accept();
    ASSERT_EQ(accepted.count(), 1);
    // With no mode set, choosing b replaces a instead of adding to it.
    EXPECT_EQ(accepted.takeFirst().at(0).value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile(b)}) << "one file: the last row chosen";

    chooser.setMode(FileChooser::Mode::OpenFiles);
    chooser.start();
    chooser.choose(a);
    chooser.choose(b);
    // Choosing a row again toggles it: a, b gives {a, b}, the next a leaves {b}, and the last a
    // gives {b, a}. The URLs therefore come in the order of choosing, not the order of the rows.
    chooser.choose(a);
    chooser.choose(a);
    EXPECT_TRUE(chooser.entries().at(1).toMap().value("selected").toBool());
    chooser.accept();
    ASSERT_EQ(accepted.count(), 1);
    EXPECT_EQ(accepted.takeFirst().at(0).value<QList<QUrl>>(), (QList<QUrl>{QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}));
    // Entering another folder lets go of what was chosen.
    chooser.enter(home.filePath("Pictures/假期"));
    EXPECT_FALSE(chooser.canAccept());
}

TEST(FileChooserSizes, AreWrittenAsTheInterfaceWritesThem)
{
    // Units step by 1024, and whole bytes are written up to 1023. For example, 353894 / 1024 is
    // 345.5996, which rounds to 345.6 KB.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 字节"}, {1023, "1023 字节"}, {1024, "1.0 KB"}, {353'894, "345.6 KB"}, {5 * 1024 * 1024 + 512 * 1024, "5.5 MB"},
        {3LL * 1024 * 1024 * 1024, "3.0 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(FileChooser::sizeText(bytes), QString::fromUtf8(text)) << bytes;
}

} // namespace

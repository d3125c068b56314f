// The Pictures folder as the photo library: made when missing, never overwriting, and a place that
// cannot hold a folder counts as restricted.
#include "Platform/Photos/PicturesFolder.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Saves small pictures into a folder under a temporary home and checks the files on disk, then
// does the same where no folder can be made. Authorization is asked for first, and that request
// already creates the folder.
TEST(PicturesFolder, AddsNewPicturesWithoutReplacingAny)
{
    QTemporaryDir home;
    const QString folder = home.filePath("Pictures/Tavrin");
    PicturesFolder pictures(folder);
    EXPECT_EQ(pictures.requestAddOnlyAuthorization(), PhotoLibrary::Authorization::authorized);
    EXPECT_TRUE(QFileInfo(folder).isDir());

    QImage image(7, 5, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pictures.add(image));
    const QStringList saved = QDir(folder).entryList({"*.png"}, QDir::Files);
    ASSERT_EQ(saved.size(), 3) << "three saves within the same second are three files";
    for (const QString& name : saved) {
        EXPECT_TRUE(name.startsWith("Tavrin ")) << name.toStdString();
        // Reads the size from the file itself, so a file with the right name but no valid picture
        // fails.
        EXPECT_EQ(QImageReader(folder + "/" + name).size(), QSize(7, 5));
    }
    // A null image has nothing to encode and is refused.
    EXPECT_FALSE(pictures.add(QImage()));
    EXPECT_EQ(pictures.settingsUrl(), QUrl::fromLocalFile(folder));
}

TEST(PicturesFolder, AFolderThatCannotBeMadeIsRestricted)
{
    QTemporaryDir home;
    // A plain file stands where a parent folder is needed. No folder can be made below it whatever
    // the user's rights, so this also works when the tests run as root.
    QFile blocker(home.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PicturesFolder pictures(home.filePath("file/Pictures"));
    EXPECT_EQ(pictures.requestAddOnlyAuthorization(), PhotoLibrary::Authorization::restricted);
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::blue);
    EXPECT_FALSE(pictures.add(image));
    EXPECT_EQ(pictures.settingsUrl(), QUrl::fromLocalFile(home.path())) << "the nearest folder that exists";
}

} // namespace
} // namespace tavrin

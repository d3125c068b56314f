// The local history facade on the process's real shared store: previews, photo import, load and save,
// and the one-time import of the older plain history from a fixture of its files.
#include "Platform/Files/AppDirectories.h"
#include "Platform/Files/FileProtection.h"
#include "Platform/Json/Json.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "support/Probes.h"
#include "support/PrivateContainer.h"
#include "support/ScopedEnvironment.h"
#include "support/TextImage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;
using test::failureOf;

namespace {

// The shared store is made once per process, so the whole program runs in one container.
class ContainerEnvironment : public test::PrivateContainer {
public:
    void SetUp() override
    {
        // The base class prepares the container first. The variable set after it goes into the
        // process environment, from which runInNewProcess passes it on to the helper.
        test::PrivateContainer::SetUp();
        // One program identifier for this test and its helper, so both find the same legacy folder.
        qputenv("TAVRIN_INFO_BundleIdentifier", "app.tavrin.tests.local-history");
    }
};

// Registered while statics are initialised, before any test runs. Tests use the pointer to find
// the container's runtime folder.
auto* const container = test::addPrivateContainer<ContainerEnvironment>();

const QString fixtureDirectory = QStringLiteral(TAVRIN_SOURCE_DIR "/tests/fixtures/legacy-history");
// These two names occur both as files of the fixture and inside its history.json. The failure
// cases search the JSON for the first one, so fixture and constants must change together.
const QString firstImage = QStringLiteral("5B0C7C2E-3D1A-4E8B-9F60-1A2B3C4D5E6F.png");
const QString secondImage = QStringLiteral("C3D4E5F6-A7B8-4C9D-8E0F-112233445566.png");

const QString helperProgram = QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_local_history_helper");

// A new start of a program, in a process of its own: the helper, or a copy of it under another name.
QString runInNewProcess(const QString& mode, const QString& program = helperProgram)
{
    QProcess helper;
    // The child inherits the variables of this process, including those set for the container, and
    // therefore opens the same store and legacy folder.
    helper.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    helper.start(program, {mode});
    // Text recognition in a fresh process loads its language data first: slow on a busy machine.
    if (!helper.waitForFinished(240000))
        return QStringLiteral("(helper did not finish: %1)").arg(helper.errorString());
    // The caller compares this text with "ok". The exit code is not looked at, so a helper that
    // fails has to show it by printing something else or nothing.
    return QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
}

// Runs the import as a separate program start, while other tests call migrateLegacy directly in
// this process.
QString migrateInNewProcess()
{
    return runInNewProcess(QStringLiteral("migrate"));
}

// Uses lstat, so a link is reported itself and not its target. When the path does not exist st
// stays zeroed and the result is 0, which matches none of the expected modes.
int modeOf(const QString& path)
{
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return int(st.st_mode & 0777);
}

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(30, 144, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList idsOf(const std::vector<Clip>& records)
{
    QStringList ids;
    for (const Clip& r : records)
        ids.append(Uuid::upperText(r.id));
    return ids;
}

// Reads the list from the source tree and not from the legacy folder, so the expected records do
// not depend on files the import removes. They keep the order of the list, which the tests index
// into.
std::vector<Clip> fixtureRecords()
{
    std::vector<Clip> records;
    for (const json& r : Json::parse(FileProtection::readAll(fixtureDirectory + QStringLiteral("/history.json"))))
        records.push_back(Clip::fromJson(r));
    return records;
}

// The store lives as long as the process, so each test starts by clearing what an earlier one
// left: records, flags, blobs, the plain legacy files and the decrypted previews.
class LocalHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = &LocalHistory::store();
        // Replaces the whole state and not just the records, so the migration flag and the list of
        // deleted records are reset as well.
        store->transaction([](HistoryState& state) { state = HistoryState(); });
        // The history file matches the same pattern as the blobs and must be left in place, since
        // the open store keeps using it.
        for (const QString& name : QDir(store->root()).entryList({QStringLiteral("*.enc")}, QDir::Files)) {
            if (name != HistoryStore::historyFileName)
                QFile::remove(store->root() + QLatin1Char('/') + name);
        }
        legacy = AppDirectories::applicationSupport() + QStringLiteral("/Clipboard");
        QDir(legacy).removeRecursively();
        // Asking for the directory creates it, so it is removed again at once. Tests that expect
        // no preview folder rely on this.
        QDir(LocalHistory::directory()).removeRecursively();
    }

    // Can be called again over existing files: QFile::copy refuses to overwrite, hence the removal
    // first. An ASSERT that fails here leaves only this helper, not the test that called it.
    void installFixture() const
    {
        ASSERT_TRUE(QDir().mkpath(legacy));
        for (const QString& name : QDir(fixtureDirectory).entryList(QDir::Files)) {
            QFile::remove(legacy + QLatin1Char('/') + name);
            ASSERT_TRUE(QFile::copy(fixtureDirectory + QLatin1Char('/') + name, legacy + QLatin1Char('/') + name));
        }
    }

    // Replaces only the list, so images placed by installFixture stay beside it.
    void writeLegacyList(const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(legacy));
        FileProtection::writeAtomically(legacy + QStringLiteral("/history.json"), bytes);
    }

    // The history file shares the .enc ending and is taken out, leaving the blobs alone.
    QStringList blobNames() const
    {
        QStringList names = QDir(store->root()).entryList({QStringLiteral("*.enc")}, QDir::Files);
        names.removeAll(HistoryStore::historyFileName);
        return names;
    }

    // A record already in the history, to show that nothing stored is lost.
    Clip storeExisting(const QString& text) const
    {
        Clip clip(text, text, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
                  QStringLiteral("iphone"));
        // Computed the same way as for captured text, because records are matched by fingerprint
        // when histories are merged.
        clip.fingerprint = ImageImport::textFingerprint(text);
        store->transaction([&](HistoryState& state) { state.records.push_back(clip); });
        return clip;
    }

    // Borrowed from LocalHistory::store(), never deleted here.
    HistoryStore* store = nullptr;
    QString legacy;
};

TEST_F(LocalHistoryTest, ImageURLRefusesNamesThatAreNotBlobNamesBeforeTouchingAnything)
{
    const QString uuid = Uuid::upperText(Uuid::random());
    // Each name breaks one rule: no UUID, a path in front, a second extension, a UUID cut to 35 of
    // its 36 characters, a slash or backslash within the extension, and an empty name.
    const QStringList names{QStringLiteral("photo.png"), QStringLiteral("../") + uuid + QStringLiteral(".png"),
                            uuid + QStringLiteral(".png.enc"), uuid.left(35) + QStringLiteral(".png"),
                            uuid + QStringLiteral(".p/ng"), uuid + QStringLiteral(".a\\b"), QString()};
    // The path is put together by hand because calling LocalHistory::directory() would create the
    // folder whose absence is being checked.
    const QString preview = AppDirectories::temporary() + QStringLiteral("/ProtectedPreview");
    for (const QString& name : names) {
        EXPECT_EQ(failureOf([&] { LocalHistory::imageURL(name); }), QStringLiteral("图片标识无效")) << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(preview)) << name.toStdString();
    }
}

TEST_F(LocalHistoryTest, ImageURLDecryptsOnceIntoThePrivatePreviewFolderAndAgainAfterItWasDeleted)
{
    // The identifier is in lower case here and in upper case elsewhere in these tests; both are
    // accepted as blob names.
    const QString name = Uuid::lowerText(Uuid::random()) + QStringLiteral(".png");
    store->putBlob("first picture", name);

    const QString url = LocalHistory::imageURL(name);
    // The process number is part of the path, so each running program has a preview folder of its
    // own.
    const QString folder = container->runtime.path() + QStringLiteral("/tavrin/")
        + QString::number(QCoreApplication::applicationPid()) + QStringLiteral("/ProtectedPreview");
    EXPECT_EQ(url, folder + QLatin1Char('/') + name);
    EXPECT_EQ(FileProtection::readAll(url), "first picture");
    EXPECT_EQ(modeOf(url), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    // The parent, named after the process, must be closed to other users too, not just the folder
    // inside it.
    EXPECT_EQ(modeOf(QFileInfo(folder).path()), 0700);

    // The copy is reused while the folder lives, so a rewritten blob is not read again.
    store->putBlob("second picture", name);
    EXPECT_EQ(LocalHistory::imageURL(name), url);
    EXPECT_EQ(FileProtection::readAll(url), "first picture");

    // Deleting the folder is what makes the next call decrypt again, and the second picture then
    // appears under the same path.
    ASSERT_TRUE(QDir(LocalHistory::directory()).removeRecursively());
    EXPECT_EQ(LocalHistory::imageURL(name), url);
    EXPECT_EQ(FileProtection::readAll(url), "second picture");
}

TEST_F(LocalHistoryTest, ImageURLOfAMissingOrDamagedBlobFailsAndLeavesNoPreviewFile)
{
    // A well-formed name without a blob passes the name check and fails on the file, so the error
    // differs from that for an invalid identifier.
    const QString missing = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    EXPECT_EQ(failureOf([&] { LocalHistory::imageURL(missing); }), QStringLiteral("(file error)"));

    const QString damaged = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    // Written past putBlob, straight to the blob's path, so the file exists and holds valid JSON
    // but not the fields of a sealed blob.
    FileProtection::writeAtomically(store->blobURL(damaged), "{\"v\":1}");
    EXPECT_EQ(failureOf([&] { LocalHistory::imageURL(damaged); }), QStringLiteral("(decode error)"));

    // Hidden files are listed as well, so a leftover with a leading dot would be noticed.
    EXPECT_TRUE(QDir(LocalHistory::directory()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(LocalHistoryTest, PreviewFolderFallsBackToAPrivateTempFolderAndRefusesOneSomebodyPlanted)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Without a runtime directory the preview path has to come from TMPDIR, which points to a
    // fresh folder for this test alone.
    const test::ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    const test::ScopedEnvironment tmp("TMPDIR", QFile::encodeName(temp.path()));
    // A temporary folder is shared between users, so the fallback puts the user number into the
    // name.
    const QString user = temp.path() + QStringLiteral("/tavrin-") + QString::number(::geteuid());

    const QString folder = LocalHistory::directory();
    EXPECT_EQ(folder, user + QLatin1Char('/') + QString::number(QCoreApplication::applicationPid())
                          + QStringLiteral("/ProtectedPreview"));
    EXPECT_EQ(modeOf(user), 0700);

    // A link put where the per-user folder belongs is never followed.
    ASSERT_TRUE(QDir(user).removeRecursively());
    QTemporaryDir elsewhere;
    // Simulates the name being taken by a link before the program gets there. The call must fail,
    // and the target must stay empty, which shows that nothing was created through the link.
    ASSERT_TRUE(QFile::link(elsewhere.path(), user));
    EXPECT_EQ(failureOf([] { LocalHistory::directory(); }), QStringLiteral("(file error)"));
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST_F(LocalHistoryTest, PreviewFoldersOfProcessesThatEndedAreRemovedWhenAProcessMakesItsOwn)
{
    // Creates the per-user folder, so that the neighbours below can be placed next to this
    // process's own.
    LocalHistory::directory();
    const QString user = container->runtime.path() + QStringLiteral("/tavrin");
    // Beyond the largest process number the system allows: a process that can no longer be running.
    const QString ended = user + QStringLiteral("/4194305");
    // The parent process is a handy number for a process that is not this one but is certainly
    // running during the test.
    const QString living = user + QLatin1Char('/') + QString::number(::getppid());
    // A name that is not a number belongs to no process, so the clean-up must leave it alone.
    const QString other = user + QStringLiteral("/notes");
    for (const QString& folder : {ended, living, other}) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/ProtectedPreview")));
        FileProtection::writeAtomically(folder + QStringLiteral("/ProtectedPreview/") + firstImage, "decrypted");
    }

    // This process makes its folder again, as after the app deleted its previews.
    ASSERT_TRUE(QDir(AppDirectories::temporary()).removeRecursively());
    // The clean-up happens when the folder is created. Had it still been there, this call would
    // not have shown whether anything is removed.
    LocalHistory::directory();
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_TRUE(QFileInfo::exists(living + QStringLiteral("/ProtectedPreview/") + firstImage));
    EXPECT_TRUE(QFileInfo::exists(other + QStringLiteral("/ProtectedPreview/") + firstImage));
    // The runtime folder is shared by all tests of this program, so what the clean-up rightly
    // spared is removed by hand.
    QDir(living).removeRecursively();
    QDir(other).removeRecursively();
}

TEST_F(LocalHistoryTest, ImportPhotoStoresTheNormalisedBlobAndBuildsARecordWithoutTouchingTheHistory)
{
    const QByteArray screenshot = png(1170, 2532);
    // The raw bytes of the history file are kept, so that any write shows up at the end, even one
    // that leaves the records equal.
    const QByteArray before = FileProtection::readAll(store->historyPath());

    const Clip clip = LocalHistory::importPhoto(screenshot);

    // The size in the title is that of the normalised image; an upright picture keeps its own 1170
    // × 2532.
    const QString title = QStringLiteral("图片 · 1170 × 2532");
    EXPECT_EQ(clip.title, title);
    EXPECT_EQ(clip.text, title);
    EXPECT_EQ(clip.kind, Clip::Kind::image);
    EXPECT_EQ(clip.source, QStringLiteral("照片"));
    EXPECT_EQ(clip.time, QStringLiteral("刚刚"));
    EXPECT_EQ(clip.device, QStringLiteral("iphone"));
    EXPECT_FALSE(clip.favorite);
    EXPECT_TRUE(clip.capturedAt.has_value());
    // These two are ASSERTs because the lines after them dereference the name and cut off its last
    // four characters.
    ASSERT_TRUE(clip.imageFile);
    ASSERT_TRUE(clip.imageFile->endsWith(QStringLiteral(".png")));
    const QString stem = clip.imageFile->chopped(4);
    // The part before the extension must be a UUID in upper case, the spelling importPhoto uses
    // for new blobs.
    EXPECT_TRUE(Uuid::parse(stem));
    EXPECT_EQ(stem, stem.toUpper());

    // Normalising the same input a second time has to give identical bytes, so this comparison
    // relies on the PNG encoding being repeatable.
    const ImageImport::Normalized normalized = ImageImport::normalize(screenshot);
    EXPECT_EQ(store->blob(*clip.imageFile), normalized.data);
    EXPECT_EQ(clip.fingerprint, ImageImport::fingerprint(normalized.data));
    EXPECT_EQ(FileProtection::readAll(store->historyPath()), before);
}

TEST_F(LocalHistoryTest, ImportPhotoOfUnusableDataFailsWithTheImageMessageAndWritesNoBlob)
{
    // 40 MiB is over the 32 MiB limit. The bytes are no picture either, but the next check shows
    // that short nonsense gets the very same message.
    const QString tooLarge = failureOf([] { LocalHistory::importPhoto(QByteArray(40 * 1024 * 1024, '\x7f')); });
    EXPECT_EQ(tooLarge, QStringLiteral("图片无法读取或超过 32 MiB / 1600 万像素限制"));
    EXPECT_EQ(failureOf([] { LocalHistory::importPhoto("not a picture"); }), tooLarge);
    // Refusal has to come before the blob is written, or a failed import would leave a file that
    // no record refers to.
    EXPECT_TRUE(blobNames().isEmpty());
}

TEST_F(LocalHistoryTest, LoadReturnsTheStoredRecordsAndSaveAppliesTheUsersEdit)
{
    const Clip a = storeExisting(QStringLiteral("甲"));
    const Clip b = storeExisting(QStringLiteral("乙"));
    const std::vector<Clip> loaded = LocalHistory::load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], a);
    EXPECT_EQ(loaded[1], b);

    // save gets the edited list together with the list it was made from, so the difference between
    // the two is the user's edit. The edit here is one record marked and the other removed.
    std::vector<Clip> edited = loaded;
    // The mark is set before the erase because erasing moves the second record to index 0.
    edited[1].favorite = true;
    edited.erase(edited.begin());
    LocalHistory::save(edited, loaded);

    const std::vector<Clip> after = LocalHistory::load();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, b.id);
    EXPECT_TRUE(after[0].favorite);
    // A removal is also noted under the record's identifier in upper case, so it leaves a trace
    // beyond the missing record.
    EXPECT_TRUE(store->snapshot().deletedRecords.contains(Uuid::upperText(a.id)));
    // load() started the title worker; let it finish before the next test resets the store.
    ImageImport::waitForTitles();
}

TEST_F(LocalHistoryTest, LoadTitlesImagesInTheAppButNeverInTheKeyboardOrTheShareProgram)
{
    const QString name = Uuid::upperText(Uuid::random()) + QStringLiteral(".png");
    const QByteArray picture = test::textImage({QStringLiteral("Hello Tavrin")});
    // The blob is stored before the record that names it, so the title worker finds the image when
    // it reaches the record.
    store->putBlob(picture, name);
    const QString placeholder = ImageImport::placeholderTitle(900, 170);
    Clip image(placeholder, placeholder, Clip::Kind::image, QStringLiteral("照片"), QStringLiteral("刚刚"),
               QStringLiteral("iphone"), false, name);
    image.fingerprint = ImageImport::fingerprint(picture);
    store->transaction([&](HistoryState& state) { state.records.push_back(image); });

    // The same program under the names of the two extensions.
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    // The behaviour depends on the name of the running program, so a renamed copy of the helper is
    // enough to stand for each extension.
    for (const QString& extension : {QStringLiteral("tavrin-keyboard"), QStringLiteral("tavrin-share")}) {
        SCOPED_TRACE(extension.toStdString());
        const QString copy = programs.filePath(extension);
        // The copy keeps the permissions of the original and can therefore be executed.
        ASSERT_TRUE(QFile::copy(helperProgram, copy));
        EXPECT_EQ(runInNewProcess(QStringLiteral("load"), copy), QStringLiteral("ok"));
        // Checked with ASSERT because the next line indexes the list. The snapshot must show what
        // another process has done to the same files.
        ASSERT_EQ(store->snapshot().records.size(), 1u);
        // Comparing the whole record also covers the title version, which must stay unset so that
        // the app can still title the image later.
        EXPECT_EQ(store->snapshot().records[0], image);
    }

    // The counterpart to the loop: under its own name the same helper does title the same record.
    // Without this the checks above would also pass if titling never worked at all.
    EXPECT_EQ(runInNewProcess(QStringLiteral("load")), QStringLiteral("ok"));
    const Clip titled = store->snapshot().records.at(0);
    EXPECT_EQ(titled.title, QStringLiteral("Hello Tavrin"));
    EXPECT_EQ(titled.text, QStringLiteral("Hello Tavrin"));
    EXPECT_EQ(titled.imageTitleVersion, 1);
}

TEST_F(LocalHistoryTest, MigrationWithoutALegacyListOnlySetsTheFlagOnce)
{
    // Shows that setting the flag leaves what is already stored as it was.
    const Clip existing = storeExisting(QStringLiteral("已有"));
    LocalHistory::migrateLegacy();
    const HistoryState state = store->snapshot();
    EXPECT_TRUE(state.legacyMigrated);
    ASSERT_EQ(state.records.size(), 1u);
    EXPECT_EQ(state.records[0], existing);

    // Once done, a list that turns up later is never read.
    const QByteArray written = FileProtection::readAll(store->historyPath());
    // Reading this list would raise a decode error, so a call that returns quietly and leaves the
    // history file byte for byte the same has not looked at it.
    writeLegacyList("not json at all");
    LocalHistory::migrateLegacy();
    EXPECT_EQ(FileProtection::readAll(store->historyPath()), written);
}

TEST_F(LocalHistoryTest, MigrationImportsEveryLegacyRecordAndImageOnceThenRemovesThePlainFiles)
{
    installFixture();
    const std::vector<Clip> legacyRecords = fixtureRecords();
    ASSERT_EQ(legacyRecords.size(), 5u);
    // Both images are read before the import, since it deletes the plain files.
    const QByteArray firstBytes = FileProtection::readAll(legacy + QLatin1Char('/') + firstImage);
    const QByteArray secondBytes = FileProtection::readAll(legacy + QLatin1Char('/') + secondImage);

    // One legacy record is already in the history under its identifier, with other content.
    Clip already = legacyRecords[1];
    // Changing both text and fingerprint leaves the identifier as the only thing in common, so the
    // match below can only come from the identifier.
    already.text = already.title = QStringLiteral("https://example.org/changed");
    already.fingerprint = ImageImport::textFingerprint(already.text);
    store->transaction([&](HistoryState& state) { state.records.push_back(already); });
    const Clip newer = storeExisting(QStringLiteral("新记录"));

    // The app's first start after the update imports the old history.
    ASSERT_EQ(migrateInNewProcess(), QStringLiteral("ok"));

    const HistoryState state = store->snapshot();
    EXPECT_TRUE(state.legacyMigrated);
    // Two records were stored and five are in the list, one of them known already: 2 + 5 - 1 = 6.
    ASSERT_EQ(state.records.size(), 6u);
    // For a known identifier the stored version wins, and the old content does not replace the
    // changed text.
    EXPECT_EQ(state.records[0], already);
    EXPECT_EQ(state.records[1], newer);
    // The others follow in the list's order, exactly as they were stored.
    EXPECT_EQ(state.records[2], legacyRecords[0]);
    EXPECT_EQ(state.records[3], legacyRecords[2]);
    EXPECT_EQ(state.records[4], legacyRecords[3]);
    EXPECT_EQ(state.records[5], legacyRecords[4]);
    // The fields beyond plain text come through as well: the stored formats here and the group
    // membership on the next line.
    EXPECT_EQ(state.records[3].formats->at(QStringLiteral("HTML Format")), QStringLiteral("<b>加粗标题</b>").toUtf8());
    EXPECT_EQ(state.records[5].groupIDs->size(), 1);

    // Images are sealed byte for byte as they were saved.
    EXPECT_EQ(store->blob(firstImage), firstBytes);
    EXPECT_EQ(store->blob(secondImage), secondBytes);
    EXPECT_FALSE(QFileInfo::exists(legacy + QStringLiteral("/history.json")));
    EXPECT_FALSE(QFileInfo::exists(legacy + QLatin1Char('/') + firstImage));
    EXPECT_FALSE(QFileInfo::exists(legacy + QLatin1Char('/') + secondImage));
    // Only the files that were imported go; the folder itself stays.
    EXPECT_TRUE(QFileInfo(legacy).isDir());

    // A second start finds the flag and does nothing, even with the plain files back in place.
    installFixture();
    // Taken after the plain files are put back, so that only the second start can cause a
    // difference.
    const QByteArray written = FileProtection::readAll(store->historyPath());
    EXPECT_EQ(migrateInNewProcess(), QStringLiteral("ok"));
    EXPECT_EQ(FileProtection::readAll(store->historyPath()), written);
    // With the flag set, the plain files are not deleted either: skipping the import skips its
    // clean-up.
    EXPECT_TRUE(QFileInfo::exists(legacy + QStringLiteral("/history.json")));
}

TEST_F(LocalHistoryTest, AFailedMigrationMergesNothingKeepsTheLegacyFilesAndIsRetriedAtTheNextStart)
{
    const QByteArray good = FileProtection::readAll(fixtureDirectory + QStringLiteral("/history.json"));
    // replace() changes the array it is called on, so each variant works on a copy of good. If a
    // search text were not found, the list would stay valid, the import would succeed and its case
    // would fail visibly.
    const QByteArray ordinaryImageName =
        QByteArray(good).replace(firstImage.toUtf8(), "IMG_0001.png");
    const QByteArray withSeparator = QByteArray(good).replace(firstImage.toUtf8(), "../" + firstImage.toUtf8());
    const QByteArray withoutFavorite = QByteArray(good).replace("\"favorite\": false,", "");
    const QByteArray upperKind = QByteArray(good).replace("\"kind\": \"link\"", "\"kind\": \"LINK\"");
    // damage spoils a freshly installed legacy folder, and failure is the text that migrateLegacy
    // must then give.
    struct Case {
        const char* name;
        // Run inside the loop and not while the table is built, so it acts on files that
        // installFixture has just put in place.
        std::function<void()> damage;
        QString failure;
        // Marks the case that relies on file permissions, which do not hold back the super-user.
        bool needsPermissions = false;
    };
    const std::vector<Case> cases{
        {"an image name that is not a UUID", [&] { writeLegacyList(ordinaryImageName); }, "旧图片路径无效"},
        {"an image name with a path", [&] { writeLegacyList(withSeparator); }, "旧图片路径无效"},
        {"a missing image file", [&] { QFile::remove(legacy + QLatin1Char('/') + secondImage); }, "(file error)"},
        {"a truncated list", [&] { writeLegacyList(good.left(good.size() / 2)); }, "(decode error)"},
        {"a list that is not an array", [&] { writeLegacyList("{\"records\": []}"); }, "(decode error)"},
        {"a record without favorite", [&] { writeLegacyList(withoutFavorite); }, "(decode error)"},
        {"a kind in the wrong case", [&] { writeLegacyList(upperKind); }, "(decode error)"},
        {"an unreadable list", [&] { ASSERT_EQ(::chmod(QFile::encodeName(legacy + "/history.json"), 0), 0); },
         "(file error)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPermissions && ::geteuid() == 0)
            continue; // the super-user reads any file
        // Called by hand because gtest runs it once per test and not per case. Without it the
        // migration flag and the records of the case before would carry over.
        SetUp();
        installFixture();
        const Clip existing = storeExisting(QStringLiteral("已有记录"));
        // Has to follow installFixture, which would otherwise overwrite the damage.
        c.damage();
        // Listed after the damage, so for the missing image the expected list already lacks that
        // file.
        const QStringList legacyFiles = QDir(legacy).entryList(QDir::Files);

        EXPECT_EQ(failureOf([] { LocalHistory::migrateLegacy(); }), c.failure);
        // The failure must leave no half-done import: the flag is unset, the earlier record stands
        // alone and no legacy file has been removed. That is what makes a retry possible.
        const HistoryState state = store->snapshot();
        EXPECT_FALSE(state.legacyMigrated);
        ASSERT_EQ(state.records.size(), 1u);
        EXPECT_EQ(state.records[0], existing);
        EXPECT_EQ(QDir(legacy).entryList(QDir::Files), legacyFiles);

        // Mended files are imported by the next start.
        ::chmod(QFile::encodeName(legacy + "/history.json"), 0600);
        installFixture();
        // The retry runs in the same process, so a failed attempt must not be remembered there in
        // a way that blocks the next one.
        LocalHistory::migrateLegacy();
        EXPECT_TRUE(store->snapshot().legacyMigrated);
        // The record stored before and the five legacy ones make six, so nothing was imported
        // twice.
        EXPECT_EQ(idsOf(store->snapshot().records).size(), 6);
    }
}

TEST_F(LocalHistoryTest, ALegacyRecordFoldedIntoStoredContentOfTheSameFingerprintCountsAsMigrated)
{
    installFixture();
    const std::vector<Clip> legacyRecords = fixtureRecords();
    // The same content captured again since the old history was written.
    Clip again(legacyRecords[0].title, legacyRecords[0].text, Clip::Kind::text, QStringLiteral("系统剪贴板"),
               QStringLiteral("刚刚"), QStringLiteral("iphone"));
    // This record has an identifier of its own, so the fingerprint is what links it to the legacy
    // record.
    again.fingerprint = legacyRecords[0].fingerprint;
    // Captured before the old record, so the fold keeps this record's identifier.
    again.capturedAt = again.originCapturedAt = legacyRecords[0].capturedAt->addingSeconds(-60);
    store->transaction([&](HistoryState& state) { state.records.push_back(again); });

    LocalHistory::migrateLegacy();

    const HistoryState state = store->snapshot();
    EXPECT_TRUE(state.legacyMigrated);
    // One stored record and five legacy ones, with two of them folded into one: 1 + 5 - 1 = 5.
    ASSERT_EQ(state.records.size(), 5u);
    int carrying = 0;
    for (const Clip& r : state.records)
        carrying += r.fingerprint == legacyRecords[0].fingerprint ? 1 : 0;
    // Exactly one record may carry the shared fingerprint; two would be a duplicate and none would
    // mean lost content.
    EXPECT_EQ(carrying, 1);
    // One of the two identifiers survives and the other is gone. The check accepts either, so it
    // does not depend on which record the fold keeps.
    EXPECT_EQ(std::count_if(state.records.begin(), state.records.end(),
                            [&](const Clip& r) { return r.id == legacyRecords[0].id || r.id == again.id; }),
              1);
    // The plain list is deleted although one legacy identifier may no longer be in the history. A
    // check that demanded every old identifier would treat this import as incomplete and keep the
    // files.
    EXPECT_FALSE(QFileInfo::exists(legacy + QStringLiteral("/history.json")));
}

} // namespace

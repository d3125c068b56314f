// Display accessors of records: times, device labels and keys, format labels, and image facts read
// through real decrypted previews of the process's shared store.
#include "Platform/System/OperatingSystem.h"
#include "Shared/Model/DeviceKind.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipPresentation.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "support/PrivateContainer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QLocale>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace tavrin;

// GoogleTest finds this by argument-dependent lookup on QString, so it has to stay in the global
// namespace; inside the unnamed namespace below it would not be found. Failed comparisons then
// show the text quoted, as UTF-8.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// The call runs during static initialisation, before the tests start. Nothing here reads the
// pointer, hence maybe_unused.
[[maybe_unused]] auto* const container = test::addPrivateContainer();

// A fixed reference time, passed in wherever an age is shown, so expected texts do not depend on
// the clock.
const Date now = Date::fromUnixSeconds(1'750'000'000);

// Encodes a one-colour picture in memory and returns the bytes of the image file. The buffer
// writes straight into bytes, so bytes is declared first and outlives it.
QByteArray encoded(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has uninitialised pixels; filling it makes the content defined.
    image.fill(QColor(200, 80, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The time "刚刚" makes the Clip constructor set capturedAt to the present moment, and the device
// "iphone" makes it store this device's name. Tests that check an age or a missing name overwrite
// those fields.
Clip textRecord(Clip::Kind kind = Clip::Kind::text)
{
    return Clip("标题", "正文", kind, "系统剪贴板", "刚刚", "iphone");
}

} // namespace

TEST(ClipPresentationTime, RelativeTimeByWholeMinutes)
{
    struct Case {
        double secondsAgo;
        QString shown;
    };
    // Ages are cut down to whole units, not rounded: 59 s is still "刚刚", 3599 s is 59 minutes, and
    // 1439 minutes is 23 hours while 1440 is one day. The negative row is a record dated an hour
    // after now, which also reads "刚刚".
    const Case cases[] = {
        {30, "刚刚"},          {59, "刚刚"},          {60, "1 分钟前"},        {59 * 60 + 59, "59 分钟前"},
        {3600, "1 小时前"},    {1439 * 60, "23 小时前"}, {1440 * 60, "1 天前"}, {10 * 86400, "10 天前"},
        {-3600, "刚刚"},
    };
    Clip clip = textRecord();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        clip.capturedAt = now.addingSeconds(-c.secondsAgo);
        EXPECT_EQ(ClipPresentation::relativeTime(clip, now), c.shown);
    }
    // With no capture time, relativeTime falls back to the stored time text, while copyTimeLabel
    // says that nothing was recorded.
    clip.capturedAt.reset();
    clip.time = "昨天 09:41";
    EXPECT_EQ(ClipPresentation::relativeTime(clip, now), "昨天 09:41");
    EXPECT_EQ(ClipPresentation::copyTimeLabel(clip), "未记录");
    clip.capturedAt = Date::fromUnixSeconds(1'735'732'800); // 2025-01-01 12:00 UTC
    // Written the Chinese way even on a system set to English.
    const QLocale system;
    // The default locale is shared by the whole process, so the previous one is put back as soon
    // as the label has been made.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString label = ClipPresentation::copyTimeLabel(clip);
    QLocale::setDefault(system);
    // Noon UTC falls on 1 January or, in zones twelve or more hours ahead, on 2 January, so the
    // pattern takes either day and any hour.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^2025/1/[12] \\d\\d:\\d\\d:\\d\\d$")).match(label).hasMatch()) << label.toStdString();
}

TEST(ClipPresentationDevice, LabelsKeysAndPlatforms)
{
    Clip local = textRecord();
    local.deviceName.reset();
    EXPECT_EQ(ClipPresentation::sourceDeviceLabel(local), "测试机");
    EXPECT_EQ(ClipPresentation::sourceDeviceKey(local), "local");
    // This computer's system, named: the stored "iOS · 本机" is the phone's word for this device.
    EXPECT_EQ(ClipPresentation::platformLabel(local), OperatingSystem::prettyName() + " · 本机");
    // A platform stored on a local record does not change the label; it still names the running
    // system.
    local.originPlatform = DeviceKind::platform(true);
    EXPECT_EQ(ClipPresentation::platformLabel(local), OperatingSystem::prettyName() + " · 本机");
    EXPECT_EQ(ClipPresentation::symbol(local), "doc.text");

    Clip received = textRecord(Clip::Kind::link);
    received.device = "laptopcomputer";
    received.deviceName = "工作电脑";
    received.originDeviceID = "ABC-123";
    received.originPlatform = "云端设备";
    EXPECT_EQ(ClipPresentation::sourceDeviceLabel(received), "工作电脑");
    // A stored origin device id decides the key; the display name plays no part in it.
    EXPECT_EQ(ClipPresentation::sourceDeviceKey(received), "device:ABC-123");
    EXPECT_EQ(ClipPresentation::platformLabel(received), "云端设备");
    EXPECT_EQ(ClipPresentation::symbol(received), "link");

    Clip legacy = textRecord();
    legacy.device = "desktopcomputer";
    legacy.deviceName.reset();
    EXPECT_EQ(ClipPresentation::sourceDeviceLabel(legacy), "未知设备");
    // Without an origin id the key is "legacy:", the shown label, a colon and the device symbol.
    // The placeholder label therefore becomes part of the key, and an empty name below leaves two
    // colons side by side.
    EXPECT_EQ(ClipPresentation::sourceDeviceKey(legacy), "legacy:未知设备:desktopcomputer");
    EXPECT_EQ(ClipPresentation::platformLabel(legacy), "来源设备");
    // An empty stored name is still the stored name.
    legacy.deviceName = "";
    EXPECT_EQ(ClipPresentation::sourceDeviceLabel(legacy), "");
    EXPECT_EQ(ClipPresentation::sourceDeviceKey(legacy), "legacy::desktopcomputer");
}

TEST(ClipPresentationFormat, RichAndPlainLabels)
{
    using Formats = std::map<QString, QByteArray>;
    struct Case {
        Clip::Kind kind;
        std::optional<Formats> formats;
        QString label;
    };
    // Rich formats outrank the kind: a link with HTML is labelled as rich text, while a link with
    // an empty map gets the link label. HTML is named before RTF, and a plain-text entry does not
    // count as rich.
    const Case cases[] = {
        {Clip::Kind::text, Formats{{"HTML Format", "<b>"}, {"Rich Text Format", "{"}}, "富文本 / HTML · RTF"},
        {Clip::Kind::text, Formats{{"Rich Text Format", "{"}}, "富文本 / RTF"},
        {Clip::Kind::link, Formats{{"HTML Format", "<b>"}}, "富文本 / HTML"},
        {Clip::Kind::link, Formats{}, "链接 / 纯文本"},
        {Clip::Kind::text, std::nullopt, "纯文本"},
        {Clip::Kind::text, Formats{{"public.utf8-plain-text", "x"}}, "纯文本"},
    };
    for (const Case& c : cases) {
        Clip clip = textRecord(c.kind);
        clip.formats = c.formats;
        EXPECT_EQ(ClipPresentation::formatLabel(clip), c.label);
    }
    Clip clip = textRecord();
    // 120 s before now gives the "2 分钟前" below, replacing the time set by the constructor.
    clip.capturedAt = now.addingSeconds(-120);
    // The compact form starts with the device, the full form with the source.
    EXPECT_EQ(ClipPresentation::compactMetadata(clip, now), "测试机 · 系统剪贴板 · 2 分钟前");
    EXPECT_EQ(ClipPresentation::metadata(clip, now), "系统剪贴板 · 测试机 · 2 分钟前");
    EXPECT_FALSE(ClipPresentation::imageInformation(clip));
    EXPECT_FALSE(ClipPresentation::imageURL(clip));
}

TEST(ClipPresentationImage, FactsOfAStoredScreenshot)
{
    Clip clip = LocalHistory::importPhoto(encoded(1170, 2532, "png"));
    // Replaces the import time, so the age is 5 s against the fixed now and reads "刚刚".
    clip.capturedAt = now.addingSeconds(-5);
    const auto info = ClipPresentation::imageInformation(clip);
    ASSERT_TRUE(info);
    const std::optional<QString> path = ClipPresentation::imageURL(clip);
    ASSERT_TRUE(path);
    // The byte count is compared with the size of the file that imageURL points to, not with the
    // size of the stored blob.
    EXPECT_EQ(*info, (ClipPresentation::ImageInformation{"1170 × 2532 px", QFileInfo(*path).size(), "PNG 图片"}));
    EXPECT_GT(info->bytes, 0);
    EXPECT_EQ(ClipPresentation::symbol(clip), "photo");
    EXPECT_EQ(ClipPresentation::formatLabel(clip), "PNG 图片");
    EXPECT_EQ(ClipPresentation::metadata(clip, now), "图片 · 1170 × 2532 · 照片 · 测试机 · 刚刚");
    EXPECT_EQ(ClipPresentation::compactMetadata(clip, now), "测试机 · 1170 × 2532 · 刚刚");
    const auto full = ClipPresentation::image(clip);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->size(), QSize(1170, 2532));
    const auto small = ClipPresentation::thumbnail(clip);
    ASSERT_TRUE(small);
    // The longer side is scaled to 132: 2532 becomes 132, and 1170 × 132 / 2532 is about 61 for
    // the width, well under the limit.
    EXPECT_EQ(small->height(), 132);
    EXPECT_LE(small->width(), 132);
}

TEST(ClipPresentationImage, FormatComesFromTheFileType)
{
    const QString name = Uuid::upperText(Uuid::random()) + ".jpg";
    // Puts the blob into the store directly, without importPhoto; the record below refers to it
    // just by name.
    LocalHistory::store().putBlob(encoded(40, 30, "jpeg"), name);
    Clip clip("图片", "图片", Clip::Kind::image, "照片", "刚刚", "iphone", false, name);
    EXPECT_EQ(ClipPresentation::formatLabel(clip), "JPEG 图片");
    EXPECT_EQ(ClipPresentation::imageInformation(clip)->dimensions, "40 × 30 px");
    // A small image is not enlarged.
    EXPECT_EQ(ClipPresentation::thumbnail(clip)->size(), QSize(40, 30));
}

TEST(ClipPresentationImage, AnUnreadableBlobFallsBack)
{
    // The random name was never stored, so there is no picture behind the record.
    Clip clip("图片", "图片", Clip::Kind::image, "照片", "刚刚", "iphone", false,
              Uuid::upperText(Uuid::random()) + ".png");
    clip.capturedAt = now.addingSeconds(-5);
    EXPECT_FALSE(ClipPresentation::imageInformation(clip));
    EXPECT_EQ(ClipPresentation::formatLabel(clip), "图片");
    // The compact form normally shows dimensions and no source; with no dimensions to show, the
    // source takes their place. The full form simply drops them.
    EXPECT_EQ(ClipPresentation::compactMetadata(clip, now), "测试机 · 照片 · 刚刚");
    EXPECT_EQ(ClipPresentation::metadata(clip, now), "图片 · 照片 · 测试机 · 刚刚");
    EXPECT_FALSE(ClipPresentation::image(clip));
    EXPECT_FALSE(ClipPresentation::thumbnail(clip));
    // A path-like name is refused rather than read.
    clip.imageFile = "../" + Uuid::upperText(Uuid::random()) + ".png";
    EXPECT_FALSE(ClipPresentation::imageURL(clip));
}

TEST(ClipPresentationImage, AnImageRecordWithoutFileShowsThePlaceholderPicture)
{
    Clip clip("图片", "图片", Clip::Kind::image, "照片", "刚刚", "iphone");
    const QString placeholder = QCoreApplication::applicationDirPath() + "/landscape.jpg";
    // A copy left by an interrupted run would make the next expectation fail.
    QFile::remove(placeholder);
    EXPECT_FALSE(ClipPresentation::imageURL(clip));
    QFile file(placeholder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(encoded(64, 48, "jpeg"));
    // Closing flushes the data, so the accessors below read a complete file.
    file.close();
    // The same record was asked before the file existed, so an earlier miss must not be
    // remembered.
    EXPECT_EQ(ClipPresentation::imageURL(clip), placeholder);
    EXPECT_EQ(ClipPresentation::image(clip)->size(), QSize(64, 48));
    EXPECT_EQ(ClipPresentation::formatLabel(clip), "JPEG 图片");
    QFile::remove(placeholder);
}

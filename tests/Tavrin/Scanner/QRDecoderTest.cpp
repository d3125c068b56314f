// The scanner's decoder fed with generated QR frames: several sizes and rotations, noise and a
// frame without a code; frames offered while it is busy are dropped, the first text is delivered
// once, and stopping twice is harmless. Pictures from files go the same way.
#include "support/CloudClientFixture.h"
#include "support/QRImage.h"

#include "Tavrin/Scanner/QRDecoder.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTransform>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

const QString pairingText = QStringLiteral(R"({"v":2,"env":"tavrin-test","pairId":"abc","pk":"BFx","boot":"k3y","exp":1700000000000})");

// A grey camera-like frame with the code somewhere on it, turned and with noise when asked.
QImage frame(const QString& text, int codeSide, double degrees, int noise)
{
    QImage scene(900, 700, QImage::Format_RGB32);
    scene.fill(QColor(120, 124, 130));
    QPainter painter(&scene);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(scene.width() / 2.0, scene.height() / 2.0);
    painter.rotate(degrees);
    if (!text.isEmpty()) {
        const QImage code = qrImage(text, codeSide);
        painter.drawImage(QPointF(-code.width() / 2.0, -code.height() / 2.0), code);
    }
    painter.end();
    QRandomGenerator random(7);
    for (int y = 0; y < scene.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(scene.scanLine(y));
        for (int x = 0; x < scene.width(); ++x) {
            const int shift = noise ? int(random.bounded(2 * noise + 1)) - noise : 0;
            const int g = std::clamp(qGray(line[x]) + shift, 0, 255);
            line[x] = qRgb(g, g, g);
        }
    }
    return scene;
}

TEST(QRDecoder, ReadsCodesOfSeveralSizesAndTurnsThroughNoise)
{
    struct Case {
        int side;
        double degrees;
        int noise;
    };
    for (const Case c : {Case{160, 0, 0}, Case{320, 0, 0}, Case{600, 0, 0}, Case{320, 90, 0}, Case{320, 180, 0},
                         Case{320, 270, 0}, Case{320, 12, 0}, Case{320, 0, 40}, Case{240, 180, 30}}) {
        EXPECT_EQ(QRDecoder::decode(frame(pairingText, c.side, c.degrees, c.noise)), pairingText)
            << "side " << c.side << " turned " << c.degrees << " noise " << c.noise;
    }
    EXPECT_EQ(QRDecoder::decode(qrImage(QStringLiteral("扫码数据"), 200)), QStringLiteral("扫码数据"));
    // Nothing to find, nothing readable.
    EXPECT_FALSE(QRDecoder::decode(frame(QString(), 0, 0, 30)));
    EXPECT_FALSE(QRDecoder::decode(QImage()));
    // A very large picture is scaled down before it is read.
    EXPECT_EQ(QRDecoder::decode(qrImage(pairingText, 4000)), pairingText);
}

TEST(QRDecoder, DropsFramesWhileBusyDeliversOnceAndStopsQuietly)
{
    QRDecoder decoder;
    QSignalSpy decoded(&decoder, &QRDecoder::decoded);
    QSignalSpy nothing(&decoder, &QRDecoder::nothingFound);

    // A frame without a code: nothing is delivered, and the decoder takes the next one.
    ASSERT_TRUE(decoder.submit(frame(QString(), 0, 0, 20)));
    EXPECT_FALSE(decoder.submit(frame(pairingText, 320, 0, 0))) << "dropped while busy";
    ASSERT_TRUE(runUntil([&] { return !decoder.busy(); }));
    EXPECT_EQ(nothing.count(), 1);
    EXPECT_EQ(decoded.count(), 0);

    // Codes keep coming: the first text is delivered once.
    ASSERT_TRUE(decoder.submit(frame(pairingText, 320, 0, 0)));
    ASSERT_TRUE(runUntil([&] { return decoded.count() > 0; }));
    EXPECT_EQ(decoded.takeFirst().at(0).toString(), pairingText);
    EXPECT_TRUE(decoder.stopped());
    EXPECT_FALSE(decoder.submit(frame(QStringLiteral("另一个"), 320, 0, 0)));
    runUntil([] { return false; }, 300ms);
    EXPECT_EQ(decoded.count(), 0);
    decoder.stop();
    decoder.stop();
    EXPECT_TRUE(decoder.stopped());
}

TEST(QRDecoder, AStopWhileAFrameIsReadDeliversNothing)
{
    QRDecoder decoder;
    QSignalSpy decoded(&decoder, &QRDecoder::decoded);
    ASSERT_TRUE(decoder.submit(frame(pairingText, 320, 0, 0)));
    decoder.stop();
    ASSERT_TRUE(runUntil([&] { return !decoder.busy(); }));
    EXPECT_EQ(decoded.count(), 0);
}

TEST(QRDecoder, ReadsAPictureFileTheSameWay)
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(frame(pairingText, 300, 0, 10).save(good));
    const QString empty = dir.filePath(QStringLiteral("empty.png"));
    ASSERT_TRUE(frame(QString(), 0, 0, 10).save(empty));
    const QString broken = dir.filePath(QStringLiteral("broken.png"));
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\x89PNG not really");
    }
    struct Case {
        QString path;
        bool found;
    };
    for (const Case& c : {Case{good, true}, Case{empty, false}, Case{broken, false}, Case{dir.filePath("missing.png"), false}}) {
        QRDecoder decoder;
        QSignalSpy decoded(&decoder, &QRDecoder::decoded);
        QSignalSpy nothing(&decoder, &QRDecoder::nothingFound);
        ASSERT_TRUE(decoder.submitFile(c.path));
        ASSERT_TRUE(runUntil([&] { return decoded.count() + nothing.count() > 0; })) << c.path.toStdString();
        EXPECT_EQ(decoded.count(), c.found ? 1 : 0) << c.path.toStdString();
        if (c.found) {
            EXPECT_EQ(decoded.at(0).at(0).toString(), pairingText);
        }
    }
}

} // namespace
} // namespace tavrin::test

// The engine is made on first use (loading the language models takes a while) and kept for later images.
#include "Platform/Recognition/TesseractRecognizer.h"

#include <QImage>
#include <QPainter>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace tavrin {

namespace {

bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3000 && u <= 0x303f) || (u >= 0x3400 && u <= 0x4dbf) || (u >= 0x4e00 && u <= 0x9fff)
        || (u >= 0xf900 && u <= 0xfaff) || (u >= 0xff00 && u <= 0xffef);
}

// Tesseract sets a blank between Chinese characters; written Chinese has none.
QString joinCjk(const QString& line)
{
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u' ' && !out.isEmpty() && isCjk(out.back())) {
            qsizetype next = i;
            while (next < line.size() && line.at(next) == u' ')
                ++next;
            if (next < line.size() && isCjk(line.at(next))) {
                i = next - 1;
                continue;
            }
        }
        out.append(c);
    }
    return out;
}

} // namespace

struct TesseractRecognizer::Engine {
    tesseract::TessBaseAPI api;
};

TesseractRecognizer::TesseractRecognizer(QString languages, QString dataPath)
    : languages_(std::move(languages)), dataPath_(std::move(dataPath))
{
}

TesseractRecognizer::~TesseractRecognizer()
{
    if (engine_)
        engine_->api.End();
}

QStringList TesseractRecognizer::recognize(const QByteArray& bytes)
{
    QImage decoded = QImage::fromData(bytes);
    if (decoded.isNull())
        throw TextRecognitionError("image could not be decoded");
    // Transparent areas read as paper, not as black.
    QImage page(decoded.size(), QImage::Format_RGB888);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        painter.drawImage(0, 0, decoded);
    }

    std::lock_guard lock(mutex_);
    if (!engine_) {
        auto engine = std::make_unique<Engine>();
        const QByteArray path = dataPath_.toLocal8Bit();
        const QByteArray languages = languages_.toLatin1();
        if (engine->api.Init(path.isEmpty() ? nullptr : path.constData(), languages.constData(),
                             tesseract::OEM_LSTM_ONLY) != 0)
            throw TextRecognitionError("text recognition engine could not start");
        engine->api.SetVariable("debug_file", "/dev/null");
        engine_ = std::move(engine);
    }
    tesseract::TessBaseAPI& api = engine_->api;
    api.SetImage(page.constBits(), page.width(), page.height(), 3, int(page.bytesPerLine()));
    // Screenshots carry no resolution; this keeps Tesseract from guessing one.
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        throw TextRecognitionError("text recognition failed");
    }

    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (!text)
                continue;
            const QString line = joinCjk(QString::fromUtf8(text.get()).trimmed());
            if (!line.isEmpty())
                lines.append(line);
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    api.Clear();
    return lines;
}

} // namespace tavrin

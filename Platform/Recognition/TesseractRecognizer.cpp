// The engine is made on first use (loading the language models takes a while) and kept for later
// images; Tesseract itself is a module loaded then (see TesseractEngine.h).
#include "Platform/Recognition/TesseractRecognizer.h"

#include "Platform/Recognition/TesseractEngine.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLibrary>
#include <QPainter>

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

// The module's entry, loaded once per process: beside the program (the build's bin folder), else
// where it is installed relative to the program. Never unloaded: engines made by it live on.
MakeTesseractEngine moduleEntry()
{
    static const MakeTesseractEngine entry = [] {
        const QString bin = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
        for (const QString& dir : {bin, QDir(bin).filePath(QStringLiteral(TAVRIN_MODULE_DIR_FROM_BIN))}) {
            QLibrary module(QDir(dir).filePath(QStringLiteral("tavrin-tesseract.so")));
            if (module.load())
                return reinterpret_cast<MakeTesseractEngine>(module.resolve(makeTesseractEngineSymbol));
        }
        return MakeTesseractEngine(nullptr);
    }();
    return entry;
}

} // namespace

TesseractRecognizer::TesseractRecognizer(QString languages, QString dataPath)
    : languages_(std::move(languages)), dataPath_(std::move(dataPath))
{
}

TesseractRecognizer::~TesseractRecognizer() = default;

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
        const MakeTesseractEngine make = moduleEntry();
        if (!make)
            throw TextRecognitionError("text recognition engine could not be loaded");
        const QByteArray path = dataPath_.toLocal8Bit();
        const QByteArray languages = languages_.toLatin1();
        engine_.reset(make(path.constData(), languages.constData()));
        if (!engine_)
            throw TextRecognitionError("text recognition engine could not start");
    }
    const std::optional<QStringList> read =
        engine_->read(page.constBits(), page.width(), page.height(), int(page.bytesPerLine()));
    if (!read)
        throw TextRecognitionError("text recognition failed");

    QStringList lines;
    for (const QString& text : *read) {
        const QString line = joinCjk(text.trimmed());
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

} // namespace tavrin

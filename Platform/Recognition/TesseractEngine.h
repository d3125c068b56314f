// The one thing the Tesseract module does: read the text lines of an RGB page. The module is
// loaded the first time an image is read, so a process that never reads one never loads Tesseract
// (nor the dozens of libraries it brings).
#pragma once

#include <QStringList>
#include <optional>

namespace tavrin {

class TesseractEngine {
public:
    TesseractEngine() = default;
    TesseractEngine(const TesseractEngine&) = delete;
    TesseractEngine& operator=(const TesseractEngine&) = delete;
    virtual ~TesseractEngine() = default;

    // Tesseract's text lines of an 8-bit RGB page, top to bottom; nothing when recognition failed.
    virtual std::optional<QStringList> read(const uchar* rgb, int width, int height, int bytesPerLine) = 0;
};

// The module's entry: an engine with its language models loaded, or null when they could not be.
// `dataPath` empty is Tesseract's own.
using MakeTesseractEngine = TesseractEngine* (*)(const char* dataPath, const char* languages);
inline constexpr char makeTesseractEngineSymbol[] = "tavrin_make_tesseract_engine";

} // namespace tavrin

// The Tesseract module: the engine behind TesseractRecognizer, in a library of its own.
#include "Platform/Recognition/TesseractEngine.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace tavrin {
namespace {

// Runs Tesseract on one page at a time and returns its text lines. The exported function below
// creates each engine and loads its models first, so read() can rely on an initialised API. The
// caller owns the engine it receives.
class Engine final : public TesseractEngine {
public:
    ~Engine() override { api.End(); }

    std::optional<QStringList> read(const uchar* rgb, int width, int height, int bytesPerLine) override
    {
        // Three bytes per pixel; bytesPerLine covers any padding at the end of a row.
        api.SetImage(rgb, width, height, 3, bytesPerLine);
        // Screenshots carry no resolution; this keeps Tesseract from guessing one.
        api.SetSourceResolution(300);
        if (api.Recognize(nullptr) != 0) {
            api.Clear();
            return std::nullopt;
        }
        QStringList lines;
        // The iterator points into the API's results, so the lines are collected before Clear().
        // No iterator means an empty list, not a failure.
        std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                if (text)
                    lines.append(QString::fromUtf8(text.get()));
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        // Drops the page and its results but keeps the models loaded for the next call.
        api.Clear();
        return lines;
    }

    tesseract::TessBaseAPI api;
};

} // namespace
} // namespace tavrin

extern "C" __attribute__((visibility("default"))) tavrin::TesseractEngine*
tavrin_make_tesseract_engine(const char* dataPath, const char* languages)
{
    auto engine = std::make_unique<tavrin::Engine>();
    if (engine->api.Init(dataPath && *dataPath ? dataPath : nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0)
        return nullptr;
    engine->api.SetVariable("debug_file", "/dev/null");
    return engine.release();
}

// Text recognition on Tesseract with Simplified Chinese and English; Tesseract is loaded with the
// first image read.
#pragma once

#include "Platform/Recognition/TextRecognizer.h"

#include <QString>
#include <memory>
#include <mutex>

namespace tavrin {

class TesseractEngine;

class TesseractRecognizer final : public TextRecognizer {
public:
    // languages in Tesseract's "a+b" form, most likely first; an empty dataPath is Tesseract's own.
    explicit TesseractRecognizer(QString languages = QStringLiteral("chi_sim+eng"), QString dataPath = {});
    ~TesseractRecognizer() override;

    // Safe to call from several threads; calls run one at a time on the one engine.
    QStringList recognize(const QByteArray& image) override;

private:
    QString languages_;
    QString dataPath_;
    std::mutex mutex_;
    std::unique_ptr<TesseractEngine> engine_;
};

} // namespace tavrin

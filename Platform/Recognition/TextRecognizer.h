// Reading the text in an image: the stand-in for the phone's text recognition.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <stdexcept>

namespace tavrin {

class TextRecognitionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TextRecognizer {
public:
    TextRecognizer() = default;
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;
    virtual ~TextRecognizer() = default;

    // The best reading of each text line found in the encoded image, top to bottom; empty when the
    // image holds no text. Blocks for as long as recognition takes; call it off the main thread.
    // Throws TextRecognitionError when the image cannot be decoded or the engine fails.
    virtual QStringList recognize(const QByteArray& image) = 0;
};

} // namespace tavrin

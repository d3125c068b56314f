// The text recognizer the image-title worker reads images with.
#pragma once

#include "Platform/Recognition/TextRecognizer.h"

#include <memory>

namespace tavrin {

// Tesseract by default. A program that never titles images may define its own, returning nothing:
// the linker then takes that one and leaves the text engine and its libraries out of the program.
std::unique_ptr<TextRecognizer> makeTitleRecognizer();

} // namespace tavrin

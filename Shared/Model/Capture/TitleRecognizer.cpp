// Alone in its file, so a program's own definition replaces it without pulling this one in.
#include "Shared/Model/Capture/TitleRecognizer.h"

#include "Platform/Recognition/TesseractRecognizer.h"

namespace tavrin {

std::unique_ptr<TextRecognizer> makeTitleRecognizer()
{
    return std::make_unique<TesseractRecognizer>();
}

} // namespace tavrin

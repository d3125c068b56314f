// Pictures of known text for the text-recognition tests, drawn with the Noto CJK font.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tavrin::test {

// The Simplified Chinese family of Noto Sans CJK, or empty text when the font is not installed.
QString cjkFontFamily();

// A PNG of black 48-pixel lines on white, one line of text under the other.
QByteArray textImage(const QStringList& lines);

} // namespace tavrin::test

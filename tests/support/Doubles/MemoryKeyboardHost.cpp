// An in-process keyboard host: a plain text that the keyboard's insertions and deletions edit.
#include "support/Doubles/MemoryKeyboardHost.h"

#include <QTextBoundaryFinder>

namespace tavrin {

void MemoryKeyboardHost::insertText(const QString& text)
{
    ++insertions_;
    text_ += text;
}

void MemoryKeyboardHost::deleteBackward()
{
    ++deletions_;
    if (text_.isEmpty())
        return;
    // One user-perceived character, as a text field's backspace removes.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text_);
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    text_.truncate(start < 0 ? 0 : start);
}

void MemoryKeyboardHost::dismiss()
{
    dismissed_ = true;
    emit hidden();
}

void MemoryKeyboardHost::setReturnKeyType(std::optional<int> value)
{
    returnKeyType_ = value;
    emit textDidChange();
}

void MemoryKeyboardHost::show()
{
    dismissed_ = false;
    emit shown();
}

void MemoryKeyboardHost::hide() { emit hidden(); }

} // namespace tavrin

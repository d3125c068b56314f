// What standard input hands the share program, taken as it arrives: a text/uri-list (every line
// that is not blank or a comment is an absolute URL) gives one item per URL, anything else one
// plain-text item. It never holds more than the text limit and asks for no more bytes once the
// answer is known, so an endless pipe (`yes | tavrin-share`) costs a bounded read.
#pragma once

#include "TavrinShare/ShareAttachment.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QUrl>
#include <vector>

namespace tavrin {

class ShareTextInput {
public:
    // `keep`: links past this many decide the input (too many) and end the reading. `textLimit`:
    // a text longer than this many bytes fails as too large and is not read further.
    ShareTextInput(qsizetype keep, qsizetype textLimit);

    // Takes the next bytes; false once no later byte can change what finish() gives.
    bool feed(QByteArrayView bytes);
    bool wantsMore() const;
    // The items: at the end of the input, or once feed() said it wants no more.
    ShareInput finish();

private:
    void scanLines(bool atEnd);
    void takeLine(QByteArrayView line);

    qsizetype keep_;
    qsizetype limit_;
    // Everything read so far, up to one byte past the limit.
    QByteArray text_;
    // Where the first line not yet looked at starts in text_.
    qsizetype scanned_ = 0;
    bool uriList_ = true;
    std::vector<QUrl> urls_;
};

} // namespace tavrin

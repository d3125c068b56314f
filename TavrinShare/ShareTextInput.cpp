// Lines are looked at as they complete, so a list is known to be too long after its 21st link, and
// a text is known to be one once a line is not a link; the bytes are kept because a text item needs
// them all, which is why nothing past the limit is kept.
#include "TavrinShare/ShareTextInput.h"

#include <algorithm>

namespace tavrin {

ShareTextInput::ShareTextInput(qsizetype keep, qsizetype textLimit) : keep_(keep), limit_(textLimit) {}

bool ShareTextInput::wantsMore() const
{
    return text_.size() <= limit_ && !(uriList_ && qsizetype(urls_.size()) >= keep_);
}

bool ShareTextInput::feed(QByteArrayView bytes)
{
    if (!wantsMore())
        return false;
    text_.append(bytes.first(std::min(bytes.size(), limit_ + 1 - text_.size())));
    scanLines(false);
    return wantsMore();
}

void ShareTextInput::scanLines(bool atEnd)
{
    while (uriList_ && qsizetype(urls_.size()) < keep_) {
        const qsizetype end = text_.indexOf('\n', scanned_);
        if (end < 0) {
            if (atEnd && scanned_ < text_.size())
                takeLine(QByteArrayView(text_).sliced(scanned_));
            scanned_ = atEnd ? text_.size() : scanned_;
            return;
        }
        takeLine(QByteArrayView(text_).sliced(scanned_, end - scanned_));
        scanned_ = end + 1;
    }
}

void ShareTextInput::takeLine(QByteArrayView line)
{
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty() || line.startsWith('#'))
        return;
    const QUrl url = QUrl::fromEncoded(line.toByteArray(), QUrl::StrictMode);
    if (!url.isValid() || !(url.isLocalFile() || !url.host().isEmpty())) {
        uriList_ = false;
        return;
    }
    urls_.push_back(url);
}

ShareInput ShareTextInput::finish()
{
    ShareInput input;
    const auto takeLinks = [&] {
        for (const QUrl& url : urls_)
            input.take([&] { return ShareAttachment::fromUrl(url); }, keep_);
    };
    if (uriList_ && qsizetype(urls_.size()) >= keep_) {
        takeLinks();
    } else if (text_.size() > limit_) {
        // Cut off in the middle: neither a whole list nor a whole text, and as a text too large.
        input.take([] { return ShareAttachment::overLimit(ShareAttachment::plainTextType); }, keep_);
    } else {
        scanLines(true);
        if (uriList_ && !urls_.empty())
            takeLinks();
        else if (!text_.isEmpty())
            input.take([&] { return ShareAttachment::inlineData({{ShareAttachment::plainTextType, text_}}); }, keep_);
    }
    return input;
}

} // namespace tavrin

// Standard input of the share program fed as it arrives, in pieces of every size: which items a
// link list, a text and a cut-off text give, and that reading stops as soon as they are known.
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardFailure.h"
#include "TavrinShare/ShareTextInput.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

constexpr qsizetype keep = 21;
constexpr qsizetype limit = 1000;

// What an item gives when it is loaded as the share run loads it.
QString loaded(const ShareAttachment& item)
{
    const QString type = item.conforms(ShareAttachment::uriListType) ? ShareAttachment::uriListType : ShareAttachment::plainTextType;
    try {
        return QString::fromUtf8(item.load(type, 1 << 20, QStringLiteral("too large")));
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    }
}

QByteArray links(int count, const QByteArray& tail = {})
{
    QByteArray list;
    for (int i = 0; i < count; ++i)
        list += "https://e.test/" + QByteArray::number(i) + "\n";
    return list + tail;
}

TEST(ShareTextInputTest, ALinkListOrOneTextAndReadingStopsOnceTheyAreKnown)
{
    struct Case {
        const char* name;
        QByteArray input;
        qsizetype count;
        QStringList items;
        // The bytes it takes to know the items, after which no more are wanted; -1: all of them.
        qsizetype taken;
    };
    const QByteArray endless = QByteArray("y\n").repeated(limit);
    const std::vector<Case> cases{
        {"nothing", {}, 0, {}, -1},
        // The file link names a file that is not there.
        {"a list with a comment, CRLF and no last line feed", "# x\r\nhttps://e.test/a\r\n\nfile:///nonexistent-share/b", 2,
         {"https://e.test/a", "内容无法读取"}, -1},
        {"a line that is no link makes one text", "https://e.test/a\nnot a link\n", 1, {"https://e.test/a\nnot a link\n"}, -1},
        {"comments only are a text", "# only\n", 1, {"# only\n"}, -1},
        {"a link without a host is a text", "mailto:a@e.test\n", 1, {"mailto:a@e.test\n"}, -1},
        {"a text of exactly the limit", QByteArray(limit, 'x'), 1, {QString(limit, u'x')}, -1},
        {"yes: one text past the limit, read no further", endless, 1, {"too large"}, limit + 1},
        {"twenty links", links(20), 20, {}, -1},
        {"the 21st link ends the reading", links(21, "not a link\n" + endless), 21, {}, links(21).size()},
    };
    for (const Case& c : cases) {
        for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(64), c.input.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(piece));
            ShareTextInput input(keep, limit);
            qsizetype offered = 0;
            bool wanted = true;
            while (wanted && offered < c.input.size()) {
                const qsizetype n = std::min(piece, c.input.size() - offered);
                wanted = input.feed(QByteArrayView(c.input).sliced(offered, n));
                offered += n;
            }
            if (c.taken >= 0) {
                EXPECT_FALSE(wanted);
                EXPECT_GE(offered, c.taken);
                EXPECT_LT(offered - c.taken, piece) << "no piece after the one that decided";
            } else {
                EXPECT_TRUE(input.wantsMore());
            }
            const ShareInput items = input.finish();
            EXPECT_EQ(items.count, c.count);
            QStringList texts;
            for (const ShareAttachment& item : items.attachments)
                texts.append(loaded(item));
            if (!c.items.isEmpty()) {
                EXPECT_EQ(texts, c.items);
            }
        }
    }
}

} // namespace
} // namespace tavrin

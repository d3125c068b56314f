// Parsed documents stay whole whatever was parsed before them or while they live on the same thread.
#include "Platform/Json/JsonView.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// An object of `count` members "k<i>": "value <i>".
QByteArray objectText(int count)
{
    QByteArray text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + QByteArray("\"k") + QByteArray::number(i) + "\":\"value " + QByteArray::number(i) + "\"";
    return text + "}";
}

void expectObject(const JsonView::Document& document, int count)
{
    const JsonView::Object object(document.root());
    for (const int i : {0, count / 2, count - 1}) {
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(object.string(key.c_str()), QStringLiteral("value %1").arg(i));
    }
}

} // namespace

TEST(JsonViewDocument, ReadsTheSameAfterLargerSmallerAndFailedTexts)
{
    for (const int count : {20'000, 3, 50'000, 1}) {
        SCOPED_TRACE(count);
        const JsonView::Document document(objectText(count));
        expectObject(document, count);
    }
    EXPECT_THROW(JsonView::Document(QByteArray("{\"k0\":")), DecodeError);
    const JsonView::Document after(objectText(10));
    expectObject(after, 10);
}

TEST(JsonViewDocument, DocumentsParsedWhileAnotherLivesLeaveItWhole)
{
    const JsonView::Document outer(objectText(30'000));
    {
        const JsonView::Document inner(objectText(5));
        expectObject(inner, 5);
        const JsonView::Document innermost(objectText(40'000));
        expectObject(innermost, 40'000);
    }
    expectObject(outer, 30'000);
    // The next document reuses what the inner ones gave back, while the outer one still lives.
    const JsonView::Document next(objectText(35'000));
    expectObject(next, 35'000);
    expectObject(outer, 30'000);
}

// History links: the accepted shapes, what is refused, and the links the keyboard writes.
#include "Platform/Core/Uuid.h"
#include "Shared/Model/ClipboardRoute.h"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// One identifier in two forms serves all three tests: links are built from this text, and expected
// routes hold the parsed value. It stays in upper case because url() is compared with it letter by
// letter, while reading also accepts lower case.
const QString upper = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// Dereferenced during static initialisation, so upper has to remain a parseable identifier defined
// above this line.
const QUuid id = *Uuid::parse(upper);
using Action = ClipboardRoute::ImageAction;

} // namespace

TEST(ClipboardRoute, ParsesEveryValidShape)
{
    struct Case {
        QString url;
        ClipboardRoute route;
    };
    // The first occurrence of a key decides: "record=" + upper followed by "record=nonsense" still
    // gives id. Unknown keys are passed over, and "action" without an equals sign counts as no
    // action.
    const Case cases[] = {
        {"tavrin://history", {}},
        {"tavrin://history?foo=1", {}},
        {"tavrin://history?", {}},
        {"tavrin://history?record=" + upper, {id, std::nullopt}},
        {"tavrin://history?record=" + upper.toLower(), {id, std::nullopt}},
        {"tavrin://history?record=" + upper + "&action=save", {id, Action::save}},
        {"tavrin://history?action=share&record=" + upper, {id, Action::share}},
        {"tavrin://history?record=" + upper + "&action", {id, std::nullopt}},
        {"tavrin://history?record=" + upper + "&record=nonsense", {id, std::nullopt}},
        {"tavrin://history?x=&record=" + upper + "&action=share&action=bogus", {id, Action::share}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const auto route = ClipboardRoute::fromUrl(c.url);
        // Stops before the dereference below, which needs a value.
        ASSERT_TRUE(route.has_value());
        EXPECT_EQ(*route, c.route);
    }
}

TEST(ClipboardRoute, RefusesEverythingElse)
{
    // An action needs a valid record. As the first record decides, "nonsense" ahead of a valid one
    // refuses the whole link. Scheme, host and action are matched with letter case, and an empty
    // value is refused rather than taken as absent.
    const QString refused[] = {
        "tavrin://history?action=share",
        "tavrin://history?record=nonsense&action=share",
        "tavrin://history?record=nonsense" + upper,
        "tavrin://history?record=nonsense&record=" + upper,
        "tavrin://history?record=" + upper + "&action=Share",
        "tavrin://history?record=" + upper + "&action=delete",
        "tavrin://history?record=",
        "tavrin://history?record=" + upper + "&action=",
        "tavrin://history?record={" + upper + "}",
        "Tavrin://history",
        "tavrin://History",
        "tavrin://settings",
        "tavrin:history",
        "https://history",
        "history",
        "",
    };
    for (const QString& url : refused) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_FALSE(ClipboardRoute::fromUrl(url).has_value());
    }
}

TEST(ClipboardRoute, WritesTheThreeShapesAndReadsThemBack)
{
    const ClipboardRoute routes[] = {{}, {id, Action::share}, {id, Action::save}};
    EXPECT_EQ(routes[0].url(), "tavrin://history");
    EXPECT_EQ(routes[1].url(), "tavrin://history?record=" + upper + "&action=share");
    EXPECT_EQ(routes[2].url(), "tavrin://history?record=" + upper + "&action=save");
    // Reading back ties both directions together, so a change to the written form must be accepted
    // by fromUrl too.
    for (const ClipboardRoute& route : routes)
        EXPECT_EQ(ClipboardRoute::fromUrl(route.url()), route);
}

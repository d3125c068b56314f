// The chip bar's view model and its QML drawn offscreen.
#include "Platform/Core/Uuid.h"
#include "Tavrin/History/FilterBar.h"
#include "support/ScreenCapture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Returns a list and not a single key, so a test can tell no selected chip from one or several.
QStringList selectedKeys(const FilterBar& bar)
{
    QStringList keys;
    for (const auto& chip : bar.chips()) {
        const auto map = chip.toMap();
        if (map.value("selected").toBool())
            keys.append(map.value("key").toString());
    }
    return keys;
}

// A fixed id lets the tests spell out the group's key as text; a random one would differ on each
// run.
const ClipGroup work(Uuid::parse(u"6F9619FF-8B86-D011-B42D-00C04FC964FF").value(), QStringLiteral("工作"));

} // namespace

TEST(FilterBar, FiveChipsWithAllSelectedAtStart)
{
    FilterBar bar;
    ASSERT_EQ(bar.chips().size(), 5);
    EXPECT_EQ(selectedKeys(bar), QStringList{"全部"});
    EXPECT_EQ(bar.chips()[1].toMap().value("accessibilityLabel").toString(), "筛选收藏");
}

TEST(FilterBar, SelectionThatNoChipCarriesIsKeptAndSelectsNothing)
{
    FilterBar bar;
    bar.setGroups({work});
    const QString groupKey = QStringLiteral("group:6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The five fixed chips take indexes 0 to 4, so the first group is at 5.
    EXPECT_EQ(bar.chips()[5].toMap().value("accessibilityLabel").toString(), QStringLiteral("筛选") + groupKey);

    QSignalSpy changed(&bar, &FilterBar::selectionChanged);
    // Chip keys are compared with case: the id in lower case matches no chip. It is still a new
    // selection, so it is stored and notified.
    bar.select(groupKey.toLower().replace("GROUP:", "group:"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(selectedKeys(bar).isEmpty());

    bar.select(groupKey);
    EXPECT_EQ(selectedKeys(bar), QStringList{groupKey});
    bar.setGroups({}); // the group went away: the key stays, no chip is selected
    EXPECT_EQ(bar.selection(), groupKey);
    EXPECT_TRUE(selectedKeys(bar).isEmpty());

    bar.select(groupKey);
    // The two signals come from the lower-case key and the upper-case key; removing the groups and
    // selecting the same key again add none.
    EXPECT_EQ(changed.size(), 2) << "an unchanged selection does not notify";
}

TEST(FilterBar, DrawsOffscreen)
{
    FilterBar bar;
    bar.setGroups({work});
    QString errors;
    const QImage image = test::captureScreen(QUrl("qrc:/Tavrin/History/FilterBar.qml"),
                                             {{"model_", QVariant::fromValue<QObject*>(&bar)}}, {420, 50},
                                             "FilterBar", &errors);
    // Checks only that the QML loads and renders; no pixels are compared.
    ASSERT_FALSE(image.isNull()) << errors.toStdString();
}

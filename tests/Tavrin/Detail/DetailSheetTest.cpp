// The detail and import screens in the history tab: the list's open record becomes a detail screen,
// its deletion goes through the list, closing returns to the list, and an import shows at once.
#include "Platform/Uuid.h"
#include "Tavrin/Detail/DetailSheet.h"
#include "Tavrin/History/HistoryView.h"
#include "Tavrin/Import/ImportSheet.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/Shell/ClipList.h"
#include "support/AppFixture.h"
#include "support/PrivateContainer.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Registered before the tests start, so the records below go into a private store; the pointer
// itself is not read again.
[[maybe_unused]] auto* container = test::addPrivateContainer();

class DetailSheetTest : public test::AppFixture {
protected:
    // Records are written before the shell is built, and appear() is called before any test
    // touches the history. The returned shell belongs to the fixture, so references into it last
    // until the next call or the end of the test.
    AppShell& makeShell(const std::vector<Clip>& records)
    {
        test::putRecords(records);
        shell = std::make_unique<AppShell>(nullptr, clock);
        shell->history().appear();
        return *shell;
    }
    std::unique_ptr<AppShell> shell;
};

TEST_F(DetailSheetTest, TheOpenRecordBecomesADetailScreenThatDeletesThroughTheList)
{
    const Clip first = test::record(QStringLiteral("第一条"));
    const Clip second = test::record(QStringLiteral("第二条"));
    HistoryView& history = makeShell({first, second}).history();
    // Declared after the history it is attached to, so the sheet is destroyed first.
    DetailSheet sheet;
    sheet.setHistory(&history);
    EXPECT_EQ(sheet.model(), nullptr) << "nothing open";

    history.openDetail(Uuid::upperText(second.id));
    auto* detail = qobject_cast<ClipDetail*>(sheet.model());
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->clip().id, second.id);

    detail->requestDelete();
    detail->confirmDeletion();
    // Closing is finished by the event loop. Until it has run, the history may still report the
    // detail as open, so the checks come after this call.
    QCoreApplication::processEvents();
    EXPECT_FALSE(history.detailOpen()) << "the sheet closed";
    EXPECT_EQ(sheet.model(), nullptr);
    ASSERT_EQ(shell->clips().records().size(), 1u);
    EXPECT_EQ(shell->clips().records().front().id, first.id);
    EXPECT_EQ(test::storedRecords().size(), 1u) << "the list's edit reached the store";

    // The same record opened again is a new screen.
    history.openDetail(Uuid::upperText(first.id));
    QObject* one = sheet.model();
    // Opens the record that is already open, this time by route and without an image action. The
    // sheet must build a new model instead of keeping the current one.
    history.open(ClipboardRoute{first.id, std::nullopt});
    ASSERT_NE(sheet.model(), nullptr);
    EXPECT_NE(sheet.model(), one);
    qobject_cast<ClipDetail*>(sheet.model())->done();
    QCoreApplication::processEvents();
    EXPECT_FALSE(history.detailOpen());
}

// add() has to put the text into the list at once, at the front, while the sheet closes only when
// events are processed. The two checks therefore stand on either side of that call.
TEST_F(DetailSheetTest, AnImportShowsInTheListAndClosesTheSheet)
{
    HistoryView& history = makeShell({test::record(QStringLiteral("旧的"))}).history();
    history.openImport();
    ImportSheet sheet;
    sheet.setHistory(&history);
    auto* import = qobject_cast<ImportView*>(sheet.model());
    ASSERT_NE(import, nullptr);
    import->setText(QStringLiteral("新导入的文字"));
    import->add();
    ASSERT_EQ(shell->clips().records().size(), 2u) << "shown before the sheet closes";
    EXPECT_EQ(shell->clips().records().front().text, QStringLiteral("新导入的文字"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(history.importing());
    // Waits for title work started by the import, so that none is left running when the shell is
    // torn down.
    ImageImport::waitForTitles();
}

} // namespace
} // namespace tavrin

// The real `tavrin` on its own X server, driven through the accessibility tree as a user: saving a
// picture from its detail under a new name and over an existing file, and walking the settings'
// pushed screens and the devices tab, which name this computer's system and point to what binds a
// command to a key here. Every screen on the way is saved as a PNG; a QML warning fails the test.
#include "support/AccessibleWindowFixture.h"
#include "support/PrivateContainer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace tavrin {
namespace {

[[maybe_unused]] auto* container = test::addPrivateContainer();

using test::App;
using test::AccessibleDesktop;
using test::run;
using test::waitUntil;

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ScreensWindowTest : public test::AccessibleWindowFixture {
protected:
    // Waits for a control whose name holds `text`.
    std::optional<AccessibleDesktop::Control> findHolding(AccessibleDesktop& desktop, const QString& text, int timeoutMs = 20'000)
    {
        return desktop.find([&](const AccessibleDesktop::Control& c) { return c.name.contains(text); }, timeoutMs);
    }
    // This computer's system as its distribution names it.
    static QString prettyName()
    {
        QFile release(QStringLiteral("/etc/os-release"));
        if (!release.open(QIODevice::ReadOnly))
            return {};
        const auto m = QRegularExpression(QStringLiteral("^PRETTY_NAME=\"?([^\"\\n]*)"), QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(release.readAll()));
        return m.captured(1);
    }
    // Clicks the control of that name inside the dialog called `dialog`.
    void pressIn(AccessibleDesktop& desktop, const QString& dialog, const QString& name)
    {
        const auto box = desktop.find(dialog, QStringLiteral("dialog"));
        ASSERT_TRUE(box) << dialog.toStdString() << " not open:\n" << desktop.dump().join('\n').toStdString();
        const auto control = desktop.find([&](const AccessibleDesktop::Control& c) {
            return c.name == name && c.role.contains(QStringLiteral("button")) && box->extents.contains(desktop.extents(c).center());
        });
        ASSERT_TRUE(control) << name.toStdString() << " not in " << dialog.toStdString() << ":\n" << desktop.dump().join('\n').toStdString();
        ASSERT_TRUE(desktop.click(*control)) << name.toStdString();
    }
};

TEST_F(ScreensWindowTest, APictureIsSavedUnderANewNameInPicturesAndReplacesAFileOnlyWhenAsked)
{
    const QString image = helper({QStringLiteral("image"), QStringLiteral("300")});
    ASSERT_TRUE(image.startsWith(QStringLiteral("id "))) << image.toStdString();
    QString title;
    for (const Clip& r : LocalHistory::store().snapshot().records)
        if (r.kind == Clip::Kind::image)
            title = r.title;
    ASSERT_FALSE(title.isEmpty());
    // The user's usual mode for new files, whatever the test runner had.
    const mode_t previousMask = ::umask(022);

    AccessibleDesktop desktop(display.name());
    ASSERT_TRUE(desktop.start()) << desktop.errorText().toStdString();
    {
        App app(desktop.environment(env));
        ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
        // This computer's own record is marked as this computer's, not a phone's.
        EXPECT_FALSE(desktop.find([](const AccessibleDesktop::Control& c) { return c.name.contains(QStringLiteral("iPhone")); }, 500))
            << desktop.dump().join('\n').toStdString();
        // The row's context menu, in the app's style; Escape closes it.
        const auto row = desktop.find(title, QStringLiteral("list item"));
        ASSERT_TRUE(row) << desktop.dump().join('\n').toStdString();
        const QPoint at = row->extents.center();
        ASSERT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"), QStringLiteral("3")}, env), QString());
        ASSERT_TRUE(desktop.find(QStringLiteral("删除"), QStringLiteral("menu item"), 10'000)) << desktop.dump().join('\n').toStdString();
        // Only the menu: the right click neither copies the row nor opens the picture.
        EXPECT_FALSE(desktop.find(QStringLiteral("内容详情"), {}, 1'000)) << "the right click opened the picture";
        grab(QStringLiteral("row-context-menu"));
        ASSERT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}, env), QString());
        ASSERT_TRUE(waitUntil([&] { return !desktop.find(QStringLiteral("删除"), QStringLiteral("menu item"), 500); }, 10'000));

        press(desktop, QStringLiteral("查看") + title + QStringLiteral("详情"), QStringLiteral("button"));
        ASSERT_TRUE(desktop.find(QStringLiteral("内容详情"), {}, 30'000)) << desktop.dump().join('\n').toStdString();
        grab(QStringLiteral("detail-picture"));

        const QString first = userHome.path() + QStringLiteral("/Pictures/harbour.png");
        // The record's own device is this computer, named by its system.
        EXPECT_TRUE(findHolding(desktop, prettyName() + QStringLiteral(" · 本机"))) << desktop.dump().join('\n').toStdString();
        // The actions lie below the picture and its information: the wheel brings them up.
        const auto heading = desktop.find(QStringLiteral("来源与内容信息"));
        ASSERT_TRUE(heading);
        for (int turn = 0; turn < 10 && !desktop.find(QStringLiteral("分享图片"), QStringLiteral("button"), 500); ++turn)
            ASSERT_TRUE(desktop.wheel(*heading, 3));
        // The save dialog opens in Pictures, its button reads 保存 and stays off without a name.
        const auto openDialog = [&] {
            press(desktop, QStringLiteral("分享图片"), QStringLiteral("button"));
            ASSERT_TRUE(desktop.find(QStringLiteral("分享图片"), QStringLiteral("dialog"), 30'000)) << desktop.dump().join('\n').toStdString();
            ASSERT_TRUE(desktop.find(QStringLiteral("Pictures"), {}, 10'000)) << "not in Pictures:\n" << desktop.dump().join('\n').toStdString();
        };
        // The name field starts with the record's title; emptied, nothing can be saved.
        const auto rename = [&](const QString& name) {
            const auto field = desktop.find(QStringLiteral("文件名"), QStringLiteral("text"));
            ASSERT_TRUE(field) << desktop.dump().join('\n').toStdString();
            ASSERT_TRUE(desktop.type(*field, QString()));
            ASSERT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")}, env), QString());
            if (!name.isEmpty()) {
                ASSERT_TRUE(desktop.type(*field, name));
            }
        };
        ASSERT_NO_FATAL_FAILURE(openDialog());
        ASSERT_TRUE(desktop.find(QStringLiteral("保存"), QStringLiteral("button"), 10'000)) << desktop.dump().join('\n').toStdString();
        EXPECT_FALSE(desktop.find(QStringLiteral("打开"), QStringLiteral("button"), 1'000)) << "a save dialog offers 打开";
        grab(QStringLiteral("share-dialog"));
        ASSERT_NO_FATAL_FAILURE(rename(QString()));
        grab(QStringLiteral("share-dialog-empty"));
        pressIn(desktop, QStringLiteral("分享图片"), QStringLiteral("保存"));
        EXPECT_TRUE(desktop.find(QStringLiteral("分享图片"), QStringLiteral("dialog"), 2'000)) << "an empty name closed the dialog";
        EXPECT_EQ(QDir(userHome.path() + QStringLiteral("/Pictures")).entryList(QDir::Files), QStringList()) << "an empty name was saved";

        // A new name: the picture lands there with the user's usual mode.
        ASSERT_NO_FATAL_FAILURE(rename(QStringLiteral("harbour")));
        grab(QStringLiteral("share-dialog-named"));
        pressIn(desktop, QStringLiteral("分享图片"), QStringLiteral("保存"));
        ASSERT_TRUE(waitUntil([&] { return bytesOf(first).startsWith("\x89PNG"); }, 20'000))
            << app.log().toStdString() << desktop.dump().join('\n').toStdString();
        struct stat saved {};
        ASSERT_EQ(::stat(QFile::encodeName(first).constData(), &saved), 0);
        EXPECT_EQ(saved.st_mode & 07777, 0644u) << "not the umask's mode";

        // The same name again: asked first; 取消 keeps the file as it was, 替换 replaces it.
        {
            QFile old(first);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            old.write("old");
        }
        for (const QString& answer : {QStringLiteral("取消"), QStringLiteral("替换")}) {
            ASSERT_NO_FATAL_FAILURE(openDialog());
            ASSERT_NO_FATAL_FAILURE(rename(QStringLiteral("harbour")));
            pressIn(desktop, QStringLiteral("分享图片"), QStringLiteral("保存"));
            const QString question = QStringLiteral("“harbour.png”已存在，要替换它吗？");
            ASSERT_TRUE(desktop.find(question, QStringLiteral("dialog"))) << desktop.dump().join('\n').toStdString();
            if (answer == QStringLiteral("取消"))
                grab(QStringLiteral("share-replace-question"));
            pressIn(desktop, question, answer);
            ASSERT_TRUE(waitUntil([&] { return !desktop.find(question, QStringLiteral("dialog"), 500); }, 20'000));
            if (answer == QStringLiteral("取消")) {
                // Back in the save dialog, which the user then closes: the file is as it was.
                pressIn(desktop, QStringLiteral("分享图片"), QStringLiteral("取消"));
                ASSERT_TRUE(waitUntil([&] { return !desktop.find(QStringLiteral("分享图片"), QStringLiteral("dialog"), 500); }, 20'000));
                EXPECT_EQ(bytesOf(first), QByteArray("old"));
            }
        }
        EXPECT_TRUE(waitUntil([&] { return bytesOf(first).startsWith("\x89PNG"); }, 20'000)) << app.log().toStdString();
        grab(QStringLiteral("detail-after-save"));
    }
    ::umask(previousMask);
}

TEST_F(ScreensWindowTest, TheSettingsScreensNameThisComputerAndAreLeftCleanly)
{
    // What binds a command to a key on this desktop: a stand-in that notes how it was opened.
    QTemporaryDir tools;
    const QString opened = tools.path() + QStringLiteral("/opened");
    {
        QFile script(tools.path() + QStringLiteral("/gnome-control-center"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n").arg(opened).toUtf8());
        script.setPermissions(script.permissions() | QFile::ExeOwner);
    }
    env.insert(QStringLiteral("PATH"), tools.path() + u':' + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    const QString pretty = prettyName();
    ASSERT_FALSE(pretty.isEmpty());

    // A group, so the group manager has a row to swipe.
    LocalHistory::store().createGroup(QStringLiteral("工作"));

    AccessibleDesktop desktop(display.name());
    ASSERT_TRUE(desktop.start()) << desktop.errorText().toStdString();
    App app(desktop.environment(env));
    ASSERT_TRUE(app.waitForLog(QStringLiteral("history_list reason=refresh"), 60'000)) << app.log().toStdString();
    const auto xdotool = [&](const QStringList& arguments) { return run(QStringLiteral("xdotool"), arguments, env); };
    const auto shown = [&](const QString& name, const QString& role = {}) {
        return [&desktop, name, role] { return desktop.find(name, role, 1'000).has_value(); };
    };
    const auto noPhoneWords = [&] {
        return !desktop.find([](const AccessibleDesktop::Control& c) {
            return c.name.contains(QStringLiteral("iOS")) || c.name.contains(QStringLiteral("Apple")) || c.name.contains(QStringLiteral("快捷指令"));
        }, 500);
    };

    // The devices tab names this computer's system on its own row.
    press(desktop, QStringLiteral("设备"), QStringLiteral("tab"));
    EXPECT_TRUE(findHolding(desktop, pretty)) << desktop.dump().join('\n').toStdString();
    EXPECT_TRUE(noPhoneWords()) << desktop.dump().join('\n').toStdString();
    grab(QStringLiteral("devices-this-computer"));

    // Settings: the version line, then the mailbox list and the SMS guide, each left by its back key.
    press(desktop, QStringLiteral("设置"), QStringLiteral("tab"), shown(QStringLiteral("管理邮箱"), QStringLiteral("button")));
    EXPECT_TRUE(findHolding(desktop, QStringLiteral(" · 测试版"))) << desktop.dump().join('\n').toStdString();
    EXPECT_TRUE(noPhoneWords()) << desktop.dump().join('\n').toStdString();
    grab(QStringLiteral("settings"));
    // The retention picker's choices, in the app's style.
    press(desktop, QStringLiteral("历史保留"), QStringLiteral("combo box"), shown(QStringLiteral("365 天")));
    grab(QStringLiteral("retention-picker"));
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}), QString());
    ASSERT_TRUE(waitUntil([&] { return !desktop.find(QStringLiteral("365 天"), {}, 500); }, 10'000));

    // A swiped group row keeps its name beside the revealed 删除.
    press(desktop, QStringLiteral("管理分组"), QStringLiteral("button"), shown(QStringLiteral("管理分组"), QStringLiteral("label")));
    // The page has slid in once the row stands still.
    std::optional<AccessibleDesktop::Control> group;
    ASSERT_TRUE(waitUntil([&] {
        const auto before = desktop.find(QStringLiteral("工作"), {}, 1'000);
        QElapsedTimer pause;
        pause.start();
        waitUntil([&] { return pause.elapsed() >= 300; }, 5'000);
        group = desktop.find(QStringLiteral("工作"), {}, 1'000);
        return before && group && before->extents == group->extents;
    }, 20'000)) << desktop.dump().join('\n').toStdString();
    const QRect box = group->extents;
    ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QString::number(box.right() - 20), QString::number(box.center().y()), QStringLiteral("mousedown"), QStringLiteral("1")}), QString());
    for (int step = 1; step <= 10; ++step)
        ASSERT_EQ(xdotool({QStringLiteral("mousemove"), QString::number(box.right() - 20 - step * 15), QString::number(box.center().y())}), QString());
    ASSERT_EQ(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}), QString());
    const bool swipedOpen = desktop.find(QStringLiteral("删除"), QStringLiteral("button"), 10'000).has_value();
    grab(QStringLiteral("group-row-swiped"));
    ASSERT_TRUE(swipedOpen) << "the row did not swipe open\n" << desktop.dump().join('\n').toStdString();
    const auto swiped = desktop.find(QStringLiteral("工作"), {}, 5'000);
    ASSERT_TRUE(swiped) << "the swiped row lost its name\n" << desktop.dump().join('\n').toStdString();
    EXPECT_EQ(swiped->extents.left(), box.left()) << "the name slid away";
    press(desktop, QStringLiteral("设置"), QStringLiteral("button"), shown(QStringLiteral("管理邮箱"), QStringLiteral("button")));

    press(desktop, QStringLiteral("管理邮箱"), QStringLiteral("button"), shown(QStringLiteral("管理邮箱"), QStringLiteral("label")));
    grab(QStringLiteral("mailbox-list"));
    press(desktop, QStringLiteral("设置"), QStringLiteral("button"), shown(QStringLiteral("设置短信同步"), QStringLiteral("button")));
    press(desktop, QStringLiteral("设置短信同步"), QStringLiteral("button"), shown(QStringLiteral("短信自动化"), QStringLiteral("label")));
    EXPECT_TRUE(noPhoneWords()) << desktop.dump().join('\n').toStdString();
    grab(QStringLiteral("sms-setup"));
    press(desktop, QStringLiteral("打开键盘快捷键设置"), QStringLiteral("button"));
    EXPECT_TRUE(waitUntil([&] { return bytesOf(opened).trimmed() == "keyboard"; }, 20'000))
        << bytesOf(opened).toStdString() << app.log().toStdString();
    press(desktop, QStringLiteral("设置"), QStringLiteral("button"), shown(QStringLiteral("设置短信同步"), QStringLiteral("button")));
    press(desktop, QStringLiteral("历史"), QStringLiteral("tab"), shown(QStringLiteral("导入剪贴板"), QStringLiteral("button")));
}

} // namespace
} // namespace tavrin

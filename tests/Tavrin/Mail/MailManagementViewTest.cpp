// The mailbox list screen and its editor over the real mailbox list store: the guard by account
// state, the four-mailbox limit, what a save and a removal post and in which order, a refused save
// that keeps the fields, a cancel that drops the secret, and signing out closing an open editor.
#include "support/ControllerDevices.h"
#include "support/InboxSession.h"

#include "support/Doubles/ManualClock.h"
#include "Platform/System/NotificationCenter.h"
#include "Tavrin/Mail/MailConfigurationEditor.h"
#include "Tavrin/Mail/MailManagementView.h"
#include "TavrinKit/AccountToast.h"

#include <QPointer>
#include <QVariantMap>

namespace tavrin::test {
namespace {

class MailManagementViewTest : public ControllerDevicesTest {
protected:
    // A permanent account with sync on, signed in on the controller and in the store's session item.
    Device signedIn(const QString& name)
    {
        Device d = device(name);
        signInDevice(d, newEmail(), true);
        storeSession(d.controller->credentials());
        return d;
    }

    static QStringList emails(const MailManagementView& view)
    {
        QStringList out;
        for (const QVariant& row : view.rows())
            out << row.toMap().value("email").toString();
        return out;
    }

    ManualClock clock{Date::now()};
};

TEST_P(MailManagementViewTest, TheGuardFollowsTheAccountState)
{
    const TemporaryCloudGrant grant(QStringLiteral("grant-1"), QStringLiteral("token"), QStringLiteral("secret"),
                                    Date::now().addingSeconds(3600).unixMilliseconds(), 2);
    struct Case {
        const char* name;
        std::optional<CloudCredentials> credentials;
        const char* guard;
    };
    for (const Case& c : {Case{"signed out", CloudCredentials(), "登录正式账号并开启云同步后，可管理邮箱"},
                          Case{"sync off", sessionFor("owner-a", false), "登录正式账号并开启云同步后，可管理邮箱"},
                          Case{"grant", sessionFor("owner-c", true, true, grant), "请使用正式账号管理邮箱"}}) {
        Device d = device(QString::fromLatin1(c.name).replace(u' ', u'-'), c.credentials);
        MailManagementView view(*d.controller, clock);
        view.appear();
        EXPECT_FALSE(view.permanent()) << c.name;
        EXPECT_EQ(view.guardText(), c.guard) << c.name;
        EXPECT_TRUE(view.rows().isEmpty()) << c.name;
        EXPECT_FALSE(view.canAdd()) << c.name;
        EXPECT_FALSE(view.toastPresenter().shown()) << c.name << ": a guard is no failure";
    }
}

TEST_P(MailManagementViewTest, SavesRemovalsAndTheLimitAsTheStoreSeesThem)
{
    Device d = signedIn("permanent");
    MailManagementView view(*d.controller, clock);
    int posted = 0;
    QStringList order;
    auto registration = NotificationCenter::defaultCenter().observe(
        NotificationName::verificationCloudChanged, [&](const QString&) {
            ++posted;
            // Posted before the secret is cleared and before the list's toast.
            if (MailConfigurationEditor* editor = view.editor())
                order << (editor->secret().isEmpty() ? "cleared" : "secret kept") + QString(view.toastPresenter().shown() ? " toast" : "");
        });
    view.appear();
    EXPECT_TRUE(view.permanent());
    EXPECT_TRUE(view.guardText().isEmpty());
    EXPECT_TRUE(view.rows().isEmpty());
    ASSERT_TRUE(view.canAdd());

    const QStringList addresses{"d@qq.com", "a@126.com", "c@gmail.com", "b@163.com"};
    for (const QString& address : addresses) {
        view.add();
        QPointer<MailConfigurationEditor> editor = view.editor();
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->title(), "添加邮箱");
        EXPECT_EQ(editor->secretPlaceholder(), "客户端授权码或应用专用密码");
        editor->setEmail(address);
        editor->setSecret("secret-" + address);
        view.toastPresenter().clear(); // the previous save's
        editor->save();
        EXPECT_EQ(view.editor(), nullptr) << "closed after a save";
        EXPECT_TRUE(editor && editor->secret().isEmpty());
        EXPECT_EQ(view.toastPresenter().message(), "邮箱配置已保存，正在同步");
    }
    EXPECT_EQ(posted, 4);
    EXPECT_EQ(order, QStringList(4, "secret kept"));
    EXPECT_EQ(emails(view), (QStringList{"a@126.com", "b@163.com", "c@gmail.com", "d@qq.com"})) << "the store's order";
    EXPECT_FALSE(view.canAdd()) << "four mailboxes";
    for (const QVariant& row : view.rows()) {
        const QVariantMap r = row.toMap();
        EXPECT_EQ(r.value("badge").toString(), "未连接");
        EXPECT_EQ(r.value("editLabel").toString(), "编辑 " + r.value("email").toString());
        EXPECT_EQ(r.value("removeLabel").toString(), "移除 " + r.value("email").toString());
    }

    // A refused save (a duplicate) keeps both fields, stays open and posts nothing.
    const QString secondID = view.accounts().at(1).id;
    view.edit(secondID);
    MailConfigurationEditor* editing = view.editor();
    ASSERT_NE(editing, nullptr);
    EXPECT_EQ(editing->title(), "编辑邮箱");
    EXPECT_EQ(editing->email(), "b@163.com");
    EXPECT_TRUE(editing->secret().isEmpty()) << "never filled from storage";
    EXPECT_EQ(editing->secretPlaceholder(), "留空保留已有授权码");
    editing->setEmail("a@126.com");
    editing->setSecret("typed-secret");
    editing->save();
    EXPECT_EQ(view.editor(), editing);
    EXPECT_TRUE(editing->toastPresenter().isError());
    EXPECT_FALSE(editing->toastPresenter().message().isEmpty());
    EXPECT_EQ(editing->email(), "a@126.com");
    EXPECT_EQ(editing->secret(), "typed-secret");
    EXPECT_EQ(posted, 4);

    // Cancel drops the secret, stores and posts nothing; the next editor starts empty.
    QPointer<MailConfigurationEditor> cancelled = editing;
    editing->cancel();
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_TRUE(cancelled && cancelled->secret().isEmpty());
    EXPECT_EQ(posted, 4);
    view.edit(secondID);
    ASSERT_NE(view.editor(), nullptr);
    EXPECT_TRUE(view.editor()->secret().isEmpty());
    view.editor()->cancel();

    // Removal: asked first; dismissing asks again next time; confirming posts, reloads, then toasts.
    view.askRemove(secondID);
    EXPECT_TRUE(view.confirmingRemoval());
    view.cancelRemove();
    EXPECT_FALSE(view.confirmingRemoval());
    view.confirmRemove();
    EXPECT_EQ(posted, 4) << "nothing waits for confirmation";
    view.askRemove(secondID);
    view.confirmRemove();
    EXPECT_EQ(posted, 5);
    EXPECT_FALSE(view.confirmingRemoval());
    EXPECT_EQ(emails(view), (QStringList{"a@126.com", "c@gmail.com", "d@qq.com"}));
    EXPECT_EQ(view.toastPresenter().message(), "邮箱已移除，正在同步");
    EXPECT_FALSE(view.toastPresenter().isError());
    EXPECT_TRUE(view.canAdd()) << "three mailboxes";
    view.disappear();
}

TEST_P(MailManagementViewTest, SigningOutClosesAnOpenEditorAndDropsItsSecret)
{
    Device d = signedIn("leaving");
    MailManagementView view(*d.controller, clock);
    view.appear();
    view.add();
    QPointer<MailConfigurationEditor> editor = view.editor();
    ASSERT_TRUE(editor);
    editor->setSecret("typed-secret");
    // The sheet goes with its view model (deferred deletes run while the test waits): what it held
    // last is read off its change signal.
    QString lastSecret = editor->secret();
    QObject::connect(editor.data(), &MailConfigurationEditor::secretChanged, [&] { lastSecret = editor->secret(); });
    settle(d.controller->disable(true));
    EXPECT_EQ(view.editor(), nullptr);
    EXPECT_TRUE(lastSecret.isEmpty());
    EXPECT_TRUE(view.rows().isEmpty());
    EXPECT_EQ(view.guardText(), "登录正式账号并开启云同步后，可管理邮箱");
    view.disappear();
}

TAVRIN_CLOUD_CLIENT_SUITE(MailManagementViewTest);

} // namespace
} // namespace tavrin::test

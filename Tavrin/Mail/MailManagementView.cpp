// The mailbox list screen.
#include "Tavrin/Mail/MailManagementView.h"

#include "Shared/Mail/MobileMailConfigurations.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Sync/CloudController.h"
#include "Tavrin/Mail/MailConfigurationEditor.h"
#include "TavrinKit/AccountToast.h"

#include <QMetaObject>
#include <QVariantMap>

namespace tavrin {

MailManagementView::Store MailManagementView::mailboxStore()
{
    return {&MobileMailConfigurations::list, &MobileMailConfigurations::error, &MobileMailConfigurations::remove,
            &MobileMailConfigurations::save};
}

MailManagementView::MailManagementView(CloudController& cloud, Clock& clock, Store store, QObject* parent)
    : QObject(parent),
      cloud_(cloud),
      clock_(clock),
      store_(std::move(store)),
      toast_(std::make_unique<AccountToastPresenter>(clock)),
      lastOwner_(owner()),
      lastPermanent_(permanent()),
      lastKey_(reloadKey())
{
    connect(&cloud_, &CloudController::credentialsChanged, this, &MailManagementView::credentialsChanged);
}

MailManagementView::~MailManagementView()
{
    closeEditor();
}

QString MailManagementView::owner() const
{
    return cloud_.credentials().scopedOwner();
}

bool MailManagementView::permanent() const
{
    return cloud_.email().has_value() && cloud_.enabled() && !cloud_.credentials().temporary.has_value();
}

QString MailManagementView::reloadKey() const
{
    return owner() + (permanent() ? QStringLiteral("true") : QStringLiteral("false"));
}

QString MailManagementView::guardText() const
{
    if (permanent())
        return {};
    return cloud_.credentials().temporary ? QStringLiteral("请使用正式账号管理邮箱")
                                          : QStringLiteral("登录正式账号并开启云同步后，可管理邮箱");
}

QVariantList MailManagementView::rows() const
{
    QVariantList out;
    for (const MailConfigurationSummary& s : accounts_) {
        out.append(QVariantMap{{QStringLiteral("id"), s.id},
                               {QStringLiteral("email"), s.email},
                               {QStringLiteral("connected"), s.connected},
                               {QStringLiteral("badge"), s.connected ? QStringLiteral("已连接") : QStringLiteral("未连接")},
                               {QStringLiteral("editLabel"), QStringLiteral("编辑 ") + s.email},
                               {QStringLiteral("removeLabel"), QStringLiteral("移除 ") + s.email}});
    }
    return out;
}

void MailManagementView::appear()
{
    if (!inboxChanges_) {
        // Posted from other threads too; the reload runs on this object's thread.
        inboxChanges_.emplace(NotificationCenter::defaultCenter().observe(
            NotificationName::verificationInboxChanged,
            [this](const QString&) { QMetaObject::invokeMethod(this, [this] { reload(); }, Qt::QueuedConnection); }));
    }
    toast_->appear();
    reload();
}

void MailManagementView::disappear()
{
    inboxChanges_.reset();
    toast_->disappear();
}

void MailManagementView::reload()
{
    accounts_.clear();
    emit changed();
    if (!permanent())
        return;
    const QString who = owner();
    try {
        accounts_ = store_.list(who);
        emit changed();
        syncMessage_ = store_.error(who);
    } catch (...) {
        toast_->show(failureText(std::current_exception()), true);
    }
    emit changed();
}

void MailManagementView::credentialsChanged()
{
    const QString who = owner();
    const bool isPermanent = permanent();
    if (who != lastOwner_ || (lastPermanent_ && !isPermanent)) {
        closeEditor();
        removing_.reset();
        accounts_.clear();
        emit changed();
    }
    lastOwner_ = who;
    lastPermanent_ = isPermanent;
    const QString key = reloadKey();
    if (key != lastKey_) {
        lastKey_ = key;
        if (inboxChanges_)
            reload();
    }
    emit changed();
}

void MailManagementView::add()
{
    openEditor(std::nullopt);
}

void MailManagementView::edit(const QString& id)
{
    for (const MailConfigurationSummary& s : accounts_) {
        if (s.id == id)
            return openEditor(s);
    }
}

void MailManagementView::openEditor(std::optional<MailConfigurationSummary> account)
{
    closeEditor();
    MailEditorRoute route;
    route.account = std::move(account);
    route.owner = owner();
    editor_ = std::make_unique<MailConfigurationEditor>(
        route, [this] { toast_->show(QStringLiteral("邮箱配置已保存，正在同步")); }, clock_, store_.save);
    connect(editor_.get(), &MailConfigurationEditor::dismissRequested, this, &MailManagementView::editorClosed);
    emit editorChanged();
}

void MailManagementView::closeEditor()
{
    if (!editor_)
        return;
    editor_->closed();
    // The sheet may still be drawn this turn of the event loop.
    editor_.release()->deleteLater();
    emit editorChanged();
}

void MailManagementView::editorClosed()
{
    closeEditor();
    reload();
}

void MailManagementView::askRemove(const QString& id)
{
    for (const MailConfigurationSummary& s : accounts_) {
        if (s.id == id) {
            removing_ = s;
            emit changed();
            return;
        }
    }
}

void MailManagementView::cancelRemove()
{
    // The question closing after its own answer asks again; once is enough.
    if (!removing_)
        return;
    removing_.reset();
    emit changed();
}

void MailManagementView::confirmRemove()
{
    if (!removing_)
        return;
    try {
        store_.remove(owner(), removing_->id);
    } catch (...) {
        toast_->show(failureText(std::current_exception()), true);
        cancelRemove();
        return;
    }
    NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
    removing_.reset();
    reload();
    toast_->show(QStringLiteral("邮箱已移除，正在同步"));
}

QObject* MailManagementView::editorObject() const { return editor_.get(); }
QObject* MailManagementView::toastObject() const { return toast_.get(); }

} // namespace tavrin

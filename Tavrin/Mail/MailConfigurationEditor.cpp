// The mailbox editor sheet.
#include "Tavrin/Mail/MailConfigurationEditor.h"

#include "Platform/System/NotificationCenter.h"
#include "Shared/Mail/MobileMailConfigurations.h"
#include "Shared/Model/FailureText.h"
#include "TavrinKit/AccountToast.h"

namespace tavrin {

MailConfigurationEditor::MailConfigurationEditor(const MailEditorRoute& route, std::function<void()> saved,
                                                 Clock& clock, Save save, QObject* parent)
    : QObject(parent),
      account_(route.account),
      owner_(route.owner),
      saved_(std::move(saved)),
      save_(save ? std::move(save) : Save(&MobileMailConfigurations::save)),
      toast_(std::make_unique<AccountToastPresenter>(clock)),
      email_(route.account ? route.account->email : QString())
{
}

MailConfigurationEditor::~MailConfigurationEditor()
{
    secret_.fill(QChar(u'\0'));
}

QString MailConfigurationEditor::title() const
{
    return account_ ? QStringLiteral("编辑邮箱") : QStringLiteral("添加邮箱");
}

QString MailConfigurationEditor::secretPlaceholder() const
{
    return account_ ? QStringLiteral("留空保留已有授权码") : QStringLiteral("客户端授权码或应用专用密码");
}

void MailConfigurationEditor::setEmail(const QString& email)
{
    if (email_ == email)
        return;
    email_ = email;
    emit emailChanged();
}

void MailConfigurationEditor::setSecret(const QString& secret)
{
    if (secret_ == secret)
        return;
    secret_ = secret;
    emit secretChanged();
}

void MailConfigurationEditor::save()
{
    try {
        save_(owner_, account_ ? std::optional<QString>(account_->id) : std::nullopt, email_, secret_);
    } catch (...) {
        toast_->show(failureText(std::current_exception()), true);
        return;
    }
    NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
    setSecret(QString());
    if (saved_)
        saved_();
    emit dismissRequested();
}

void MailConfigurationEditor::cancel()
{
    setSecret(QString());
    emit dismissRequested();
}

void MailConfigurationEditor::closed()
{
    setSecret(QString());
}

QObject* MailConfigurationEditor::toastObject() const { return toast_.get(); }

} // namespace tavrin

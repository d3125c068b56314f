// The SMS automation guide.
#include "Tavrin/Sms/SMSVerificationSetupView.h"

#include "Platform/System/Info.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "TavrinKit/AccountToast.h"

#include <QDesktopServices>
#include <QLocale>
#include <QVariantMap>

namespace tavrin {

SMSVerificationSetupView::SMSVerificationSetupView(Clock& clock, Reader read, Opener open, QObject* parent)
    : QObject(parent),
      read_(read ? std::move(read) : Reader([] {
          const VerificationInboxStore::State state = VerificationInboxStore::read();
          return std::pair(state.lastCapture, state.cloudState);
      })),
      open_(open ? std::move(open) : Opener([](const QUrl& url) { return QDesktopServices::openUrl(url); })),
      toast_(std::make_unique<AccountToastPresenter>(clock))
{
}

SMSVerificationSetupView::~SMSVerificationSetupView() = default;

QVariantList SMSVerificationSetupView::steps()
{
    const std::pair<const char*, const char*> table[] = {
        {"创建“收到信息”自动化",
         "进入“自动化”，点右上角 +，选择“信息”。按需要设置发件人或包含内容。可分别创建包含“验证码”、code 或 OTP 的自动化，避免只覆盖一种语言。"},
        {"选择“立即运行”", "在系统提供该选项时选择“立即运行”，随后创建空白自动化，添加 Tavrin 的“同步短信验证码”动作。"},
        {"把短信正文传给动作",
         "点击“短信正文”参数，选择“快捷指令输入”或收到的信息变量，并取它的文本内容。该参数需要实际短信文本。"},
        {"核对收到时间",
         "系统提供信息的实际收到时间时，将它传入可选的“短信收到时间”。留空会从本次动作处理时开始五分钟计时，延迟执行时优先传入原时间。"},
        {"保存后测试",
         "接收一条新验证码短信，回到验证码页核对主体、内容和倒计时。随后分别测试锁屏、App 已关闭以及重启首次解锁前后的表现。系统提供锁定时运行设置时，还需完成权限确认。"},
    };
    QVariantList out;
    for (const auto& [title, detail] : table)
        out.append(QVariantMap{{QStringLiteral("title"), QString::fromUtf8(title)},
                               {QStringLiteral("detail"), QString::fromUtf8(detail)}});
    return out;
}

QString SMSVerificationSetupView::lastCaptureText() const
{
    if (!lastCapture_)
        return QStringLiteral("尚未验证");
    return QLocale().toString(lastCapture_->toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

void SMSVerificationSetupView::appear()
{
    toast_->appear();
    try {
        auto [last, cloud] = read_();
        lastCapture_ = last;
        cloudState_ = cloud;
        emit statusChanged();
    } catch (...) {
        toast_->show(failureText(std::current_exception()), true);
    }
}

void SMSVerificationSetupView::disappear()
{
    toast_->disappear();
}

void SMSVerificationSetupView::openShortcuts()
{
    if (!open_(QUrl(Info::value(shortcutsURLKey))))
        toast_->show(QStringLiteral("请先安装 Apple 快捷指令 App"), true);
}

QObject* SMSVerificationSetupView::toastObject() const { return toast_.get(); }

} // namespace tavrin

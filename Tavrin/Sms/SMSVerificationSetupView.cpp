// The SMS automation guide.
#include "Tavrin/Sms/SMSVerificationSetupView.h"

#include "Platform/System/ShortcutSettings.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "TavrinKit/AccountToast.h"

#include <QLocale>
#include <QVariantMap>

namespace tavrin {

// An empty std::function tests false and is replaced by the real inbox reader or settings opener;
// passing both keeps this object away from the inbox and the desktop settings. The clock serves
// only the toast presenter.
SMSVerificationSetupView::SMSVerificationSetupView(Clock& clock, Reader read, Opener open, QObject* parent)
    : QObject(parent),
      read_(read ? std::move(read) : Reader([] {
          const VerificationInboxStore::State state = VerificationInboxStore::read();
          return std::pair(state.lastCapture, state.cloudState);
      })),
      open_(open ? std::move(open) : Opener(&ShortcutSettings::open)),
      toast_(std::make_unique<AccountToastPresenter>(clock))
{
}

SMSVerificationSetupView::~SMSVerificationSetupView() = default;

QVariantList SMSVerificationSetupView::steps()
{
    // The phone's five automation steps, as binding the command to a key on this desktop.
    const std::pair<const char*, const char*> table[] = {
        {"新建自定义快捷键", "点上方按钮打开键盘快捷键设置，添加一个自定义快捷键，名称可填“同步短信验证码”。"},
        {"填写命令",
         "命令填写 tavrin sms --clipboard。它读取剪贴板里的文字作为“短信正文”，与桌面入口的动作相同；未安装时写出 tavrin 的完整路径。"},
        {"选择按键", "选一个不与其他程序冲突的组合键，例如 Ctrl+Alt+V，然后保存。"},
        {"核对收到时间",
         "快捷键从按下时开始五分钟计时。能取得短信实际收到时间的工具，请改用下方命令并传入“短信收到时间”。"},
        {"保存后测试", "复制一条新的验证码短信，按下快捷键，再回到验证码页核对主体、内容和倒计时。"},
    };
    QVariantList out;
    for (const auto& [title, detail] : table)
        out.append(QVariantMap{{QStringLiteral("title"), QString::fromUtf8(title)},
                               {QStringLiteral("detail"), QString::fromUtf8(detail)}});
    return out;
}

QString SMSVerificationSetupView::lastCaptureText() const
{
    // An empty capture is a normal state, not an error: the inbox was read but has none, or no
    // read has succeeded yet.
    if (!lastCapture_)
        return QStringLiteral("尚未验证");
    return QLocale().toString(lastCapture_->toQDateTime().toLocalTime().time(), QLocale::ShortFormat);
}

void SMSVerificationSetupView::appear()
{
    // The presenter is started before the read, so that a failure below has somewhere to appear.
    toast_->appear();
    try {
        // Both values are fetched before either member is assigned, so a throwing read leaves the
        // earlier status whole. A successful read without a capture does clear the old time. One
        // signal then refreshes all three status properties.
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

void SMSVerificationSetupView::openShortcutSettings()
{
    // The toast names the command to bind, so the user can still do it by hand.
    if (!open_())
        toast_->show(settingsMissing, true);
}

QObject* SMSVerificationSetupView::toastObject() const { return toast_.get(); }

} // namespace tavrin

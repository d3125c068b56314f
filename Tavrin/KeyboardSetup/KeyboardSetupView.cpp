// The guide's texts: the phone's settings steps are told as the desktop's input-source settings.
#include "Tavrin/KeyboardSetup/KeyboardSetupView.h"

#include "Platform/Input/IBusEngineWatch.h"
#include "Platform/Input/IBusKeyboardHost.h"
#include "Platform/Input/InputMethodSettings.h"

namespace tavrin {

KeyboardSetupView::KeyboardSetupView(SettingsOpener openSettings, QObject* parent)
    : QObject(parent),
      openSettings_(openSettings ? std::move(openSettings) : SettingsOpener(&InputMethodSettings::open)),
      engines_(std::make_unique<IBusEngineWatch>())
{
    activeEngine_ = engines_->engine();
    connect(engines_.get(), &IBusEngineWatch::engineChanged, this, &KeyboardSetupView::engineChanged);
}

KeyboardSetupView::~KeyboardSetupView() = default;

void KeyboardSetupView::engineChanged()
{
    const QString engine = engines_->engine();
    const bool wasKeyboard = activeEngine_ == IBusKeyboardHost::engineName;
    activeEngine_ = engine;
    // The keyboard hides when it stops being the desktop's input source, whichever way it went.
    if (wasKeyboard && engine != IBusKeyboardHost::engineName)
        keyboardHidden();
}

QString KeyboardSetupView::missingSettingsHint()
{
    return QStringLiteral("没有找到可打开的输入法设置。请在桌面的设置 → 键盘 → 输入源中添加 Tavrin，或在终端运行 ibus engine tavrin。");
}

void KeyboardSetupView::openSettings()
{
    const QString hint = openSettings_() ? QString() : missingSettingsHint();
    if (hint == settingsHint_)
        return;
    settingsHint_ = hint;
    emit settingsHintChanged();
}

QString KeyboardSetupView::intro()
{
    return QStringLiteral("Tavrin 键盘是随 App 安装的输入法（IBus 引擎），需要你在桌面的键盘设置中添加。");
}

QStringList KeyboardSetupView::steps()
{
    return {QStringLiteral("1. 打开桌面的设置 → 键盘 → 输入源。"),
            QStringLiteral("2. 添加输入源，选择 Tavrin（也可以在终端运行 ibus engine tavrin）。"),
            QStringLiteral("3. 回到任意普通文本输入框，切换到 Tavrin 输入法。")};
}

QStringList KeyboardSetupView::fullAccess()
{
    return {QStringLiteral("允许完全访问后，键盘才能捕获新复制内容，并与主 App 共用加密历史。已在账号中开启云同步时，键盘展开期间也会同步加密历史；收起后停止。不会读取或记录你正在输入的文字。"),
            QStringLiteral("安全输入框及禁止第三方键盘的 App 仍会使用系统键盘。")};
}

void KeyboardSetupView::setTestText(const QString& value)
{
    if (value == testText_)
        return;
    testText_ = value;
    emit testTextChanged();
}

void KeyboardSetupView::setTestFocused(bool value)
{
    if (value == testFocused_)
        return;
    testFocused_ = value;
    emit testFocusedChanged();
}

} // namespace tavrin

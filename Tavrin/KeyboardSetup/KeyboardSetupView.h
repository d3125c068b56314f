// The keyboard set-up guide: how to add Tavrin as an input source, with a link that opens the
// desktop's input-method settings, what full access means, and a field to try it in. Its state is
// the try-it field's text and focus, kept for one showing, and what to do where no settings open.
// The field lets go of the focus when the desktop reports that the Tavrin keyboard went away.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace tavrin {

class IBusEngineWatch;

class KeyboardSetupView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString testText READ testText WRITE setTestText NOTIFY testTextChanged)
    Q_PROPERTY(bool testFocused READ testFocused WRITE setTestFocused NOTIFY testFocusedChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(QStringList steps READ steps CONSTANT)
    Q_PROPERTY(QStringList fullAccess READ fullAccess CONSTANT)
    Q_PROPERTY(QString prompt READ prompt CONSTANT)
    Q_PROPERTY(QString settingsLink READ settingsLink CONSTANT)
    // How to add the keyboard by hand, once the link found no settings to open; else empty.
    Q_PROPERTY(QString settingsHint READ settingsHint NOTIFY settingsHintChanged)
public:
    // Starts the desktop's input-method settings; false when there were none to start.
    using SettingsOpener = std::function<bool()>;

    // By default InputMethodSettings::open, and the session's ibus-daemon tells when the keyboard goes.
    explicit KeyboardSetupView(SettingsOpener openSettings = {}, QObject* parent = nullptr);
    ~KeyboardSetupView() override;

    QString testText() const { return testText_; }
    void setTestText(const QString& value);
    bool testFocused() const { return testFocused_; }
    void setTestFocused(bool value);
    // The desktop's input method hid: the field lets go of the focus.
    Q_INVOKABLE void keyboardHidden() { setTestFocused(false); }
    Q_INVOKABLE void openSettings();
    QString settingsHint() const { return settingsHint_; }

    static QString title() { return QStringLiteral("启用键盘"); }
    static QString intro();
    static QStringList steps();
    static QStringList fullAccess();
    static QString prompt() { return QStringLiteral("点这里，再切换到 Tavrin 输入法"); }
    static QString settingsLink() { return QStringLiteral("打开 App 设置"); }
    static QString missingSettingsHint();

signals:
    void testTextChanged();
    void testFocusedChanged();
    void settingsHintChanged();

private:
    void engineChanged();

    SettingsOpener openSettings_;
    std::unique_ptr<IBusEngineWatch> engines_;
    QString activeEngine_;
    QString testText_;
    bool testFocused_ = false;
    QString settingsHint_;
};

} // namespace tavrin

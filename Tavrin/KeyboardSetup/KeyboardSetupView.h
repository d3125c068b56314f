// The keyboard set-up guide: how to add Tavrin as an input source, what full access means, and a
// field to try it in. Its only state is the try-it field's text and focus, kept for one showing.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace tavrin {

class KeyboardSetupView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString testText READ testText WRITE setTestText NOTIFY testTextChanged)
    Q_PROPERTY(bool testFocused READ testFocused WRITE setTestFocused NOTIFY testFocusedChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(QStringList steps READ steps CONSTANT)
    Q_PROPERTY(QStringList fullAccess READ fullAccess CONSTANT)
    Q_PROPERTY(QString prompt READ prompt CONSTANT)
public:
    using QObject::QObject;

    QString testText() const { return testText_; }
    void setTestText(const QString& value);
    bool testFocused() const { return testFocused_; }
    void setTestFocused(bool value);
    // The desktop's input method hid: the field lets go of the focus.
    Q_INVOKABLE void keyboardHidden() { setTestFocused(false); }

    static QString title() { return QStringLiteral("启用键盘"); }
    static QString intro();
    static QStringList steps();
    static QStringList fullAccess();
    static QString prompt() { return QStringLiteral("点这里，再切换到 Tavrin 输入法"); }

signals:
    void testTextChanged();
    void testFocusedChanged();

private:
    QString testText_;
    bool testFocused_ = false;
};

} // namespace tavrin

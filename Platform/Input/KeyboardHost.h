// The text field the keyboard types into, whoever hosts it: an input-method framework for other
// programs' fields, or an in-process document for tests.
#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <optional>

namespace tavrin {

class KeyboardHost : public QObject {
    Q_OBJECT
public:
    // What the field says its return key does, in the order and numbering of the phone's return-key
    // types, so the keyboard's table reads the same everywhere.
    enum class ReturnKey {
        defaultKey = 0, go = 1, google = 2, join = 3, next = 4, route = 5, search = 6,
        send = 7, yahoo = 8, done = 9, emergencyCall = 10, continueKey = 11,
    };
    Q_ENUM(ReturnKey)

    using QObject::QObject;

    virtual void insertText(const QString& text) = 0;
    // One character before the cursor.
    virtual void deleteBackward() = 0;
    // None when the field tells nothing about its return key.
    virtual std::optional<int> returnKeyType() const = 0;
    // Whether the keyboard may open the shared container and the keychain.
    virtual bool hasFullAccess() const = 0;
    // Hides the keyboard and gives the field back to the previous input source.
    virtual void dismiss() = 0;
    // Where the field's text cursor is on the desktop, in device pixels; none while the field has
    // not told.
    virtual std::optional<QRect> cursorRect() const { return std::nullopt; }

signals:
    // The keyboard came up for a field (focus-in, enable) or went away (focus-out, disable, dismiss).
    void shown();
    void hidden();
    // The host program became active again, or resigned.
    void hostActivated();
    void hostDeactivated();
    // The field changed what it says about itself (its return key, say).
    void textDidChange();
    // The field's cursor moved on the desktop.
    void cursorMoved();
};

} // namespace tavrin

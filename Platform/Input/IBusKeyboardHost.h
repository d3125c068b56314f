// The keyboard as an IBus input-method engine: the daemon's focus and enable calls show and hide it,
// insertions are commits (the return key's line feed too), backspace deletes surrounding text (or
// forwards the key). It never looks at the keys the user presses: every one goes on to the program untouched.
#pragma once

#include "Platform/Input/KeyboardHost.h"

#include <QString>
#include <functional>

typedef struct _IBusBus IBusBus;
typedef struct _IBusEngine IBusEngine;
typedef struct _IBusFactory IBusFactory;

namespace tavrin {

class IBusKeyboardHost final : public KeyboardHost {
    Q_OBJECT
public:
    static inline const QString engineName = QStringLiteral("tavrin");
    static inline const QString componentName = QStringLiteral("org.freedesktop.IBus.Tavrin");
    // The engine IBus ships everywhere, for a dismiss when no other source was seen.
    static inline const QString fallbackEngine = QStringLiteral("xkb:us::eng");

    struct Options {
        // Started by the daemon from the installed component (it then only claims the bus name);
        // otherwise the component is registered at run time.
        bool launchedByDaemon = false;
        std::function<bool()> fullAccess;
    };

    explicit IBusKeyboardHost(Options options, QObject* parent = nullptr);
    ~IBusKeyboardHost() override;

    // Connects to the session's ibus-daemon and offers the engine. False, with the reason in
    // `error`, when no daemon answers.
    bool start(QString* error);

    void insertText(const QString& text) override;
    void deleteBackward() override;
    std::optional<int> returnKeyType() const override { return returnKey_; }
    bool hasFullAccess() const override;
    void dismiss() override;
    std::optional<QRect> cursorRect() const override { return cursor_; }

    // From the engine's callbacks.
    void engineFocused(IBusEngine* engine, bool focused);
    void engineEnabled(IBusEngine* engine, bool enabled);
    void engineContentType(IBusEngine* engine, unsigned purpose, unsigned hints);
    void engineCursor(IBusEngine* engine, QRect cursor);
    void engineGone(IBusEngine* engine);

signals:
    // The daemon went away.
    void disconnected();

private:
    void setVisible(bool visible);
    void forwardKey(unsigned keyval, unsigned keycode);

    Options options_;
    IBusBus* bus_ = nullptr;
    IBusFactory* factory_ = nullptr;
    IBusEngine* current_ = nullptr;
    std::optional<int> returnKey_;
    std::optional<QRect> cursor_;
    QString previousEngine_;
    bool visible_ = false;
    bool fullAccess_ = false;
};

} // namespace tavrin

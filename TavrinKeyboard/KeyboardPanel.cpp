// Places the panel window and shows it exactly while the keyboard is shown.
#include "TavrinKeyboard/KeyboardPanel.h"

#include "Platform/Core/Log.h"
#include "TavrinKit/UiKit.h"
#include "TavrinKeyboard/KeyboardImages.h"
#include "TavrinKeyboard/KeyboardViewController.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

Q_LOGGING_CATEGORY(lcKeyboardPanel, "Keyboard")

namespace tavrin {

KeyboardPanel::KeyboardPanel(KeyboardViewController& controller, QObject* parent)
    : QObject(parent), controller_(controller), view_(std::make_unique<QQuickView>())
{
    // A tool window outside the window manager's focus handling: clicks reach it, focus stays
    // with the field.
    view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                    | Qt::X11BypassWindowManagerHint);
    view_->setTitle(QStringLiteral("Tavrin 键盘"));
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    connect(&controller_, &KeyboardViewController::keyboardVisibleChanged, this, &KeyboardPanel::follow);
}

KeyboardPanel::~KeyboardPanel() = default;

void KeyboardPanel::prepareEngine(QQmlEngine& engine, KeyboardViewController& controller)
{
    UiKit::registerTypes();
    UiKit::prepareEngine(engine);
    engine.addImageProvider(QStringLiteral("keyboard"), new KeyboardImages(controller));
}

bool KeyboardPanel::load(QString* errors)
{
    UiKit::installTranslations();
    prepareEngine(*view_->engine(), controller_);
    view_->setInitialProperties({{QStringLiteral("keyboard"), QVariant::fromValue<QObject*>(&controller_)}});
    view_->setSource(QUrl(QStringLiteral("qrc:/TavrinKeyboard/KeyboardPanel.qml")));
    if (view_->status() != QQuickView::Ready) {
        if (errors) {
            QStringList lines;
            for (const auto& e : view_->errors())
                lines << e.toString();
            *errors = lines.join(u'\n');
        }
        return false;
    }
    follow();
    return true;
}

void KeyboardPanel::follow()
{
    if (controller_.keyboardVisible()) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        view_->setGeometry(screen.x(), screen.y() + screen.height() - height, screen.width(), height);
        view_->show();
    } else {
        view_->hide();
    }
    qCInfo(lcKeyboardPanel).noquote() << Log::line("keyboard_panel", {{"shown", Log::flag(controller_.keyboardVisible())}});
}

} // namespace tavrin

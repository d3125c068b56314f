// Places the panel window and shows it exactly while the keyboard is shown.
#include "TavrinKeyboard/KeyboardPanel.h"

#include "Platform/Core/Log.h"
#include "Platform/Input/KeyboardHost.h"
#include "TavrinKit/UiKit.h"
#include "TavrinKeyboard/KeyboardImages.h"
#include "TavrinKeyboard/KeyboardPanelPlacement.h"
#include "TavrinKeyboard/KeyboardViewController.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

Q_LOGGING_CATEGORY(lcKeyboardPanel, "Keyboard")

namespace tavrin {

KeyboardPanel::KeyboardPanel(KeyboardViewController& controller, KeyboardHost& host, QObject* parent)
    : QObject(parent), controller_(controller), host_(host), view_(std::make_unique<QQuickView>())
{
    // A tool window outside the window manager's focus handling: clicks reach it, focus stays
    // with the field.
    view_->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                    | Qt::X11BypassWindowManagerHint);
    view_->setTitle(QStringLiteral("Tavrin 键盘"));
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    connect(&controller_, &KeyboardViewController::keyboardVisibleChanged, this, &KeyboardPanel::follow);
    connect(&host_, &KeyboardHost::cursorMoved, this, &KeyboardPanel::followCursor);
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
    UiKit::useInterfaceFont();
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

namespace {

QString number(int value) { return QString::number(value); }

} // namespace

void KeyboardPanel::follow()
{
    if (!controller_.keyboardVisible()) {
        view_->hide();
        qCInfo(lcKeyboardPanel).noquote() << Log::line("keyboard_panel", {{"shown", Log::flag(false)}});
        return;
    }
    const QRect at = KeyboardPanelPlacement::ofDesktop().place(host_.cursorRect(), height);
    view_->setGeometry(at);
    view_->show();
    qCInfo(lcKeyboardPanel).noquote() << Log::line("keyboard_panel", {{"shown", Log::flag(true)}, {"x", number(at.x())}, {"y", number(at.y())},
                                                                      {"width", number(at.width())}, {"height", number(at.height())}});
}

void KeyboardPanel::followCursor()
{
    if (!controller_.keyboardVisible())
        return;
    const KeyboardPanelPlacement placement = KeyboardPanelPlacement::ofDesktop();
    if (placement.leavesInSight(view_->geometry(), host_.cursorRect()))
        return;
    const QRect at = placement.place(host_.cursorRect(), height);
    view_->setGeometry(at);
    qCInfo(lcKeyboardPanel).noquote() << Log::line("keyboard_panel_moved", {{"x", number(at.x())}, {"y", number(at.y())},
                                                                            {"width", number(at.width())}, {"height", number(at.height())}});
}

} // namespace tavrin

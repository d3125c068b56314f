// Software rendering keeps screenshots the same on every machine, GPU or not.
#include "support/ScreenCapture.h"

#include "support/QmlWarnings.h"

#include "Tavrin/Shell/AppWindow.h"
#include "TavrinKit/UiKit.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <memory>

namespace tavrin::test {

// Renders one QML file in a window and returns the grabbed picture, after saving it as a PNG.
// Types and engine are set up first, then `prepare` runs, then the component is created with its
// initial properties; a root that is a plain item gets a window of its own. Each failure on the
// way returns an empty image and, when `errors` is given, the reason.
QImage captureScreen(const QUrl& qml, const QVariantMap& properties, QSize size, const QString& name,
                     QString* errors, const std::function<void(QQmlEngine&)>& prepare)
{
    // Has to come before the first window's scene graph starts, because the graphics API is fixed
    // from then on.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // A screen that draws but warns (a failed binding, a binding loop) fails as well.
    QmlWarningCollector warnings;
    const auto warned = [&] {
        const QStringList found = warnings.take();
        if (!found.isEmpty() && errors)
            *errors = found.join(u'\n');
        return !found.isEmpty();
    };
    AppWindow::registerTypes();
    QQmlEngine engine;
    UiKit::prepareEngine(engine);
    if (prepare)
        prepare(engine);
    QQmlComponent component(&engine, qml);
    // Qt 6.4 crashes creating a component that failed to load, so its errors are read first.
    if (!component.isReady()) {
        if (errors)
            *errors = component.errorString();
        return {};
    }
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    if (!object) {
        if (errors)
            *errors = component.errorString();
        return {};
    }
    std::unique_ptr<QQuickWindow> ownWindow;
    QQuickWindow* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) {
        auto* item = qobject_cast<QQuickItem*>(object.get());
        if (!item) {
            if (errors)
                *errors = QStringLiteral("root is neither a window nor an item");
            return {};
        }
        ownWindow = std::make_unique<QQuickWindow>();
        ownWindow->setColor(Qt::white);
        // This sets the visual parent only; `object` still owns the item and deletes it.
        item->setParentItem(ownWindow->contentItem());
        item->setSize(size);
        window = ownWindow.get();
    }
    window->resize(size);
    // The spy exists before show(), so a frame swapped during that call is counted and the wait is
    // skipped.
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->show();
    if (swapped.isEmpty() && !swapped.wait(10000)) {
        if (errors)
            *errors = QStringLiteral("no frame rendered");
        return {};
    }
    QImage image = window->grabWindow();
    // Checked after the grab so that warnings raised while drawing count too; a screen that warned
    // is not saved.
    if (warned())
        return {};
    const QString dir = QStringLiteral(TAVRIN_TEST_BIN_DIR "/../screenshots");
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

} // namespace tavrin::test

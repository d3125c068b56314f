// The app's window: the QML root with the singletons every screen reads (Theme, icon names), the
// shell behind it, the window's scene phase and the links other `tavrin` processes forward.
#pragma once

#include "Shared/Cloud/CloudEndpoints.h"

#include <QQmlApplicationEngine>
#include <QUrl>
#include <memory>

namespace tavrin {

class AppShell;
class InstanceChannel;
class ScenePhase;

class AppWindow {
public:
    AppWindow();
    ~AppWindow();
    // Makes the shell (unless a test gave one) and shows the root; false (after logging QML's
    // errors) when the root cannot be created.
    bool load(const QUrl& root = QUrl(QStringLiteral("qrc:/Tavrin/Shell/Main.qml")));
    QQmlApplicationEngine& engine() { return m_engine; }
    AppShell* shell() const { return m_shell.get(); }
    // Links handed over by later `tavrin` processes open here and bring the window to the front.
    void listen(InstanceChannel& channel);

    // Registers the kit's singletons and the view-model types for QML; safe to call more than once.
    static void registerTypes();
    // The build's endpoints, or those of a local cloud named by TAVRIN_CLOUD_ORIGIN (and
    // TAVRIN_RELAY_ORIGIN) as scripts/run and the tests do.
    static CloudEndpoints cloudEndpoints();
    // The QML modules the app's screens import, and those Qt loads only when a screen first needs
    // them (the file dialog's own implementation), that do not load here: each by name. Logged at
    // start-up, so a missing package shows at once rather than as a crash when a dialog opens.
    static QStringList unavailableModules(QQmlEngine& engine);

private:
    void activate();

    std::unique_ptr<AppShell> m_shell;
    std::unique_ptr<ScenePhase> m_phase;
    QQmlApplicationEngine m_engine;
};

} // namespace tavrin

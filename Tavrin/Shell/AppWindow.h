// Loads the app's QML root with the singletons every screen reads (Theme, icon names).
#pragma once

#include <QQmlApplicationEngine>
#include <QUrl>

namespace tavrin {

class AppWindow {
public:
    AppWindow();
    // False (after logging QML's errors) when the root cannot be created.
    bool load(const QUrl& root = QUrl(QStringLiteral("qrc:/Tavrin/Shell/Main.qml")));
    QQmlApplicationEngine& engine() { return m_engine; }

    // Registers Theme and SymbolIcons for QML; safe to call more than once.
    static void registerTypes();

private:
    QQmlApplicationEngine m_engine;
};

} // namespace tavrin

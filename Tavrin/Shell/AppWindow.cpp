// Screens reach shared values through QML singletons rather than context properties.
#include "Tavrin/Shell/AppWindow.h"

#include "Tavrin/History/FilterBar.h"
#include "Tavrin/Shell/SymbolIcons.h"
#include "Tavrin/Shell/Theme.h"

#include <QIcon>
#include <QQmlEngine>
#include <QStandardPaths>

namespace tavrin {


class Icons : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString name(const QString& symbol) const { return SymbolIcons::iconName(symbol); }
};

void AppWindow::registerTypes()
{
    static const bool once = [] {
        // Without a desktop platform theme (offscreen, bare X sessions) Qt looks only in
        // its resources: add the system's icon folders and the theme setup installs.
        QStringList paths = QIcon::themeSearchPaths();
        for (const auto& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                         QStandardPaths::LocateDirectory)) {
            if (!paths.contains(dir))
                paths.append(dir);
        }
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        qmlRegisterSingletonType<Theme>("Tavrin", 1, 0, "Theme",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Theme; });
        qmlRegisterSingletonType<Icons>("Tavrin", 1, 0, "Icons",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Icons; });
        qmlRegisterUncreatableType<FilterBar>("Tavrin", 1, 0, "FilterBarModel", QStringLiteral("view model"));
        return true;
    }();
    (void)once;
}

AppWindow::AppWindow()
{
    registerTypes();
}

bool AppWindow::load(const QUrl& root)
{
    m_engine.load(root);
    return !m_engine.rootObjects().isEmpty();
}

} // namespace tavrin

#include "AppWindow.moc"

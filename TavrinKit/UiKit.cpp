/*
 * Prepares the process-wide state that the QML engines share, then each engine on its own. The
 * icon theme and search paths chosen at registration are the ones SymbolImages later searches, so
 * registration comes before the first symbol is drawn. Registration and translation each run once,
 * while the font and the image provider are set again on every call.
 */
#include "TavrinKit/UiKit.h"

#include "Platform/Core/Log.h"
#include "TavrinKit/FileChooser.h"
#include "TavrinKit/SymbolIcons.h"
#include "TavrinKit/SymbolImages.h"
#include "TavrinKit/Theme.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTranslator>

namespace tavrin {

namespace {

Q_LOGGING_CATEGORY(lcKit, "App")

class Icons : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE QString name(const QString& symbol) const { return SymbolIcons::iconName(symbol); }
};

} // namespace

void UiKit::registerTypes()
{
    // The lambda runs during the first call; later calls find the static initialised and skip it.
    static const bool once = [] {
        // Without a desktop platform theme (offscreen, bare X sessions) Qt looks only in
        // its resources: add the system's icon folders and the theme setup installs.
        QStringList paths = QIcon::themeSearchPaths();
        // Appended after the paths Qt already has, so those keep precedence when a theme exists in
        // both.
        for (const auto& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                         QStandardPaths::LocateDirectory)) {
            if (!paths.contains(dir))
                paths.append(dir);
        }
        QIcon::setThemeSearchPaths(paths);
        // hicolor is the bare fallback theme, so it counts as no choice; a theme the desktop did
        // choose is kept.
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        qmlRegisterSingletonType<Theme>("Tavrin", 1, 0, "Theme",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Theme; });
        qmlRegisterSingletonType<Icons>("Tavrin", 1, 0, "Icons",
                                        [](QQmlEngine*, QJSEngine*) -> QObject* { return new Icons; });
        qmlRegisterType<FileChooser>("Tavrin", 1, 0, "FileChooser");
        return true;
    }();
    (void)once;
}

bool UiKit::installTranslations()
{
    static const bool installed = [] {
        const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
        // Qt's own formatting (dates, sizes, the controls' texts) follows the interface, not a C
        // or English system locale.
        QLocale::setDefault(chinese);
        // Parented to the application object, which therefore has to exist before this call.
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (!translator->load(chinese, QStringLiteral("qt"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            qCWarning(lcKit).noquote() << Log::line("qt_translations_missing", {{"locale", chinese.name()}});
            delete translator;
            // The static remembers this result too, so a missing catalogue is not looked for
            // again.
            return false;
        }
        return QCoreApplication::installTranslator(translator);
    }();
    return installed;
}

void UiKit::useInterfaceFont()
{
    // Starts from the current application font, so its size and weight survive the change of
    // family.
    QFont font = QGuiApplication::font();
    font.setFamilies({QStringLiteral("Noto Sans CJK SC")});
    QGuiApplication::setFont(font);
}

void UiKit::prepareEngine(QQmlEngine& engine)
{
    // The engine takes ownership of the provider, hence a new one for each engine.
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImages);
}

} // namespace tavrin

#include "UiKit.moc"

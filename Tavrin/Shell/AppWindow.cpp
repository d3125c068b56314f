// Screens reach shared values through QML singletons rather than context properties.
#include "Tavrin/Shell/AppWindow.h"

#include "Platform/Info.h"
#include "Platform/InstanceChannel.h"
#include "Platform/Log.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Sync/CloudController.h"
#include "Tavrin/Account/AccountDetailsView.h"
#include "Tavrin/Account/RecoverySetupView.h"
#include "Tavrin/Codes/VerificationInboxView.h"
#include "Tavrin/Devices/DevicesView.h"
#include "Tavrin/Login/EmailLoginView.h"
#include "Tavrin/Pairing/PairingView.h"
#include "Tavrin/Scanner/QRScanner.h"
#include "Tavrin/History/ClipRowModel.h"
#include "Tavrin/History/ClipThumbnails.h"
#include "Tavrin/History/FilterBar.h"
#include "Tavrin/History/HistoryView.h"
#include "Tavrin/Shell/AccountToast.h"
#include "Tavrin/Shell/AppLog.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/Shell/ScenePhase.h"
#include "Tavrin/Shell/SymbolIcons.h"
#include "Tavrin/Shell/SymbolImages.h"
#include "Tavrin/Shell/Theme.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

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
        const QString vm = QStringLiteral("view model");
        qmlRegisterUncreatableType<FilterBar>("Tavrin", 1, 0, "FilterBarModel", vm);
        qmlRegisterUncreatableType<AppShell>("Tavrin", 1, 0, "AppShellModel", vm);
        qmlRegisterUncreatableType<HistoryView>("Tavrin", 1, 0, "HistoryViewModel", vm);
        qmlRegisterUncreatableType<ClipRowModel>("Tavrin", 1, 0, "ClipRowModel", vm);
        qmlRegisterUncreatableType<VerificationInboxView>("Tavrin", 1, 0, "VerificationInboxModel", vm);
        qmlRegisterUncreatableType<AccountToastPresenter>("Tavrin", 1, 0, "AccountToastModel", vm);
        qmlRegisterUncreatableType<DevicesView>("Tavrin", 1, 0, "DevicesViewModel", vm);
        qmlRegisterUncreatableType<EmailLoginView>("Tavrin", 1, 0, "EmailLoginModel", vm);
        qmlRegisterUncreatableType<AccountDetailsView>("Tavrin", 1, 0, "AccountDetailsModel", vm);
        qmlRegisterUncreatableType<RecoverySetupView>("Tavrin", 1, 0, "RecoverySetupModel", vm);
        qmlRegisterUncreatableType<PairingView>("Tavrin", 1, 0, "PairingViewModel", vm);
        qmlRegisterType<QRScanner>("Tavrin", 1, 0, "QRScannerCamera");
        return true;
    }();
    (void)once;
}

void AppWindow::prepareEngine(QQmlEngine& engine)
{
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImages);
}

CloudEndpoints AppWindow::cloudEndpoints()
{
    const QString origin = qEnvironmentVariable("TAVRIN_CLOUD_ORIGIN");
    if (origin.isEmpty())
        return CloudEndpoints::build();
    return CloudEndpoints::at(QUrl(origin), QUrl(qEnvironmentVariable("TAVRIN_RELAY_ORIGIN")));
}

AppWindow::AppWindow()
{
    registerTypes();
    prepareEngine(m_engine);
}

// The engine is the last member, so the QML goes first, then the phase, then the shell.
AppWindow::~AppWindow() = default;

bool AppWindow::load(const QUrl& root)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (!m_shell) {
        CloudAPI::Options options;
        options.endpoints = cloudEndpoints();
        // Pairing goes to the information dictionary's endpoint when it names one, else to this cloud's.
        if (Info::value(Info::pairingURLKey).isEmpty())
            options.pairingEndpoint = options.endpoints.pairing();
        CloudController::Environment environment;
        environment.api = std::make_unique<CloudAPI>(std::move(options));
        m_shell = std::make_unique<AppShell>(std::make_unique<CloudController>(false, std::move(environment)));
    }
    m_engine.addImageProvider(QStringLiteral("thumbnail"), new ClipThumbnails(m_shell->clips()));
    m_engine.setInitialProperties({{QStringLiteral("shell"), QVariant::fromValue<QObject*>(m_shell.get())}});
    m_engine.load(root);
    if (m_engine.rootObjects().isEmpty())
        return false;
    auto* window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().constFirst());
    if (!window)
        return false;
    // The list was loaded before the first frame; the start-up task (bootstrap, clipboard capture,
    // pruning, reload) runs once that frame is on screen.
    AppShell* started = m_shell.get();
    QObject::connect(window, &QQuickWindow::frameSwapped, window,
                     [sinceStart, started, once = std::make_shared<bool>(false)] {
        if (std::exchange(*once, true))
            return;
        qCInfo(lcApp).noquote() << Log::line("first_frame", {{"elapsed_ms", QString::number(sinceStart.elapsed())}});
        QMetaObject::invokeMethod(started, [started] { started->start(); }, Qt::QueuedConnection);
    });
    m_phase = std::make_unique<ScenePhase>();
    AppShell* shell = m_shell.get();
    QObject::connect(m_phase.get(), &ScenePhase::phaseChanged, shell, [shell](ScenePhase::Phase p) { shell->setPhase(p); });
    QObject::connect(m_phase.get(), &ScenePhase::reactivated, shell, [shell] { shell->reactivate(); });
    m_phase->watch(window);
    shell->setPhase(m_phase->phase());
    // A window that is never drawn (started minimised, say) still starts.
    QTimer::singleShot(std::chrono::seconds(3), shell, [shell] { shell->start(); });
    return true;
}

void AppWindow::listen(InstanceChannel& channel)
{
    QObject::connect(&channel, &InstanceChannel::received, &channel, [this](const QString& message) {
        activate();
        if (m_shell && !message.isEmpty())
            m_shell->openURL(message);
    });
}

void AppWindow::activate()
{
    if (m_engine.rootObjects().isEmpty())
        return;
    if (auto* window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().constFirst())) {
        if (window->visibility() == QWindow::Minimized || !window->isVisible())
            window->showNormal();
        window->raise();
        window->requestActivate();
    }
}

} // namespace tavrin

#include "AppWindow.moc"

// Screens reach shared values through QML singletons rather than context properties.
#include "Tavrin/Shell/AppWindow.h"

#include "Platform/System/Info.h"
#include "Platform/System/InstanceChannel.h"
#include "Platform/Core/Log.h"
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
#include "Tavrin/KeyboardSetup/KeyboardSetupView.h"
#include "TavrinKit/AccountToast.h"
#include "Tavrin/Shell/AppLog.h"
#include "Tavrin/Shell/AppShell.h"
#include "Tavrin/Shell/ScenePhase.h"
#include "TavrinKit/UiKit.h"

#include <QClipboard>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>
#include <map>
#include <optional>

namespace tavrin {

void AppWindow::registerTypes()
{
    static const bool once = [] {
        UiKit::registerTypes();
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
        // One guide per showing, so its try-it field starts empty every time.
        qmlRegisterType<KeyboardSetupView>("Tavrin", 1, 0, "KeyboardSetupModel");
        return true;
    }();
    (void)once;
}

CloudEndpoints AppWindow::cloudEndpoints()
{
    return CloudEndpoints::configured();
}

QStringList AppWindow::unavailableModules(QQmlEngine& engine)
{
    static const QRegularExpression importLine(QStringLiteral("^import\\s+([A-Za-z][\\w.]*)(\\s+\\d+\\.\\d+)?"),
                                               QRegularExpression::MultilineOption);
    static const QRegularExpression notInstalled(QStringLiteral("module \"([^\"]+)\" is not installed"));
    // module -> the import line that loads it, from the QML files in one resource folder
    const auto importsIn = [](const QString& folder, QDirIterator::IteratorFlags flags) {
        std::map<QString, QString> imports;
        QDirIterator files(folder, {QStringLiteral("*.qml")}, QDir::Files, flags);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll());
            for (auto m = importLine.globalMatch(text); m.hasNext();) {
                const QRegularExpressionMatch match = m.next();
                imports.emplace(match.captured(1), match.captured(0));
            }
        }
        return imports;
    };
    // The module that failed to load, or nothing.
    const auto check = [&](const QString& module, const QString& line) -> std::optional<QString> {
        QQmlComponent component(&engine);
        component.setData((line + QStringLiteral("\nimport QtQml\nQtObject {}\n")).toUtf8(),
                          QUrl(QStringLiteral("qrc:/Tavrin/module-check.qml")));
        if (!component.isError())
            return std::nullopt;
        for (const QQmlError& error : component.errors()) {
            const QRegularExpressionMatch m = notInstalled.match(error.description());
            if (m.hasMatch())
                return m.captured(1);
        }
        return module;
    };
    std::map<QString, QString> imports = importsIn(QStringLiteral(":/Tavrin"), QDirIterator::Subdirectories);
    imports.merge(importsIn(QStringLiteral(":/TavrinKit"), QDirIterator::NoIteratorFlags));
    // Without a desktop dialog service Qt falls back to its own QML file dialog, whose imports load
    // only when the first one opens; its plugin brings those files along as resources.
    if (imports.count(QStringLiteral("QtQuick.Dialogs"))) {
        const QString impl = QStringLiteral("QtQuick.Dialogs.quickimpl");
        imports.emplace(impl, QStringLiteral("import ") + impl);
        if (!check(impl, imports[impl]))
            imports.merge(importsIn(QStringLiteral(":/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml"), QDirIterator::NoIteratorFlags));
    }
    QStringList missing;
    for (const auto& [module, line] : imports) {
        if (const std::optional<QString> failed = check(module, line); failed && !missing.contains(*failed))
            missing.append(*failed);
    }
    return missing;
}

AppWindow::AppWindow()
{
    UiKit::useInterfaceFont();
    UiKit::installTranslations();
    registerTypes();
    UiKit::prepareEngine(m_engine);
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
                     [engine = &m_engine, sinceStart, started, once = std::make_shared<bool>(false)] {
        if (std::exchange(*once, true))
            return;
        qCInfo(lcApp).noquote() << Log::line("first_frame", {{"elapsed_ms", QString::number(sinceStart.elapsed())}});
        for (const QString& module : unavailableModules(*engine))
            qCWarning(lcApp).noquote() << Log::line("qml_module_missing", {{"module", module}});
        QMetaObject::invokeMethod(started, [started] { started->start(); }, Qt::QueuedConnection);
    });
    m_phase = std::make_unique<ScenePhase>();
    AppShell* shell = m_shell.get();
    QObject::connect(m_phase.get(), &ScenePhase::phaseChanged, shell, [shell](ScenePhase::Phase p) { shell->setPhase(p); });
    QObject::connect(m_phase.get(), &ScenePhase::reactivated, shell, [shell] { shell->reactivate(); });
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, shell, [shell] { shell->clipboardChanged(); });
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

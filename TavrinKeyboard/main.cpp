// The Tavrin keyboard: an IBus engine whose panel lists codes and clipboard records and inserts
// them into the focused field of any program. `tavrin-keyboard --ibus` is how the daemon starts it
// from the installed component; started by hand it registers the component itself.
#include "Platform/Input/IBusKeyboardHost.h"
#include "Platform/Files/SharedContainer.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/TitleRecognizer.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Sync/CloudController.h"
#include "Shared/Cloud/CloudEndpoints.h"
#include "TavrinKeyboard/KeyboardPanel.h"
#include "Shared/CodeExchange/VerificationCloudService.h"
#include "TavrinKeyboard/KeyboardViewController.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <cstdio>

// The keyboard titles no images (the app does): with no recognizer of its own the engine, which stays
// resident in every session, loads no text-recognition libraries.
std::unique_ptr<tavrin::TextRecognizer> tavrin::makeTitleRecognizer()
{
    return nullptr;
}

namespace {

// Full access: the shared container and the shared keychain answer.
bool fullAccess()
{
    try {
        const QFileInfo root(tavrin::SharedContainer::root());
        if (!root.isDir() || !root.isWritable())
            return false;
        tavrin::SecureKeychain::get(QStringLiteral("cloud-session-generation"), true);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tavrin-keyboard"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // The engine stays resident in every session and reads the history only when it changed: the
    // megabytes a read keeps for the next one are let go right after it.
    tavrin::HistoryStore::keepReadBuffers(false);

    tavrin::IBusKeyboardHost host({QGuiApplication::arguments().contains(QStringLiteral("--ibus")), fullAccess});
    QString error;
    if (!host.start(&error)) {
        std::fprintf(stderr, "tavrin-keyboard: %s\n", qPrintable(error));
        return 1;
    }
    QObject::connect(&host, &tavrin::IBusKeyboardHost::disconnected, &app, &QCoreApplication::quit);

    tavrin::KeyboardViewController::Environment environment;
    environment.host = &host;
    environment.makeCloud = [] {
        tavrin::CloudAPI::Options options;
        options.endpoints = tavrin::CloudEndpoints::configured();
        tavrin::CloudController::Environment cloud;
        cloud.api = std::make_unique<tavrin::CloudAPI>(std::move(options));
        return std::make_unique<tavrin::CloudController>(true, std::move(cloud));
    };
    // The keyboard reads and publishes codes but never collects mail.
    environment.codeService = [](QString deviceID, std::stop_token stop) -> QCoro::Task<void> {
        tavrin::VerificationCloudService service(deviceID);
        co_await service.run(false, stop);
    };
    tavrin::KeyboardViewController controller(std::move(environment));
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &controller,
                     &tavrin::KeyboardViewController::refreshVisibleHistory);
    QObject::connect(&controller, &tavrin::KeyboardViewController::linkOpened, [](const QString& url) {
        QDesktopServices::openUrl(QUrl(url));
    });

    tavrin::KeyboardPanel panel(controller, host);
    if (!panel.load(&error)) {
        std::fprintf(stderr, "tavrin-keyboard: %s\n", qPrintable(error));
        return 1;
    }
    const int status = QGuiApplication::exec();
    tavrin::ImageImport::waitForTitles();
    return status;
}

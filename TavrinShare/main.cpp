// tavrin-share: the share target. What a desktop hands it — paths and URLs as arguments (the %U of
// its desktop entry), a text/uri-list or plain text on standard input, or a drop onto its window —
// becomes its attachments; its window imports them into the shared history on "添加". It exits 0
// when everything was added or the user cancelled, 1 when some attachments were not added.
#include "Platform/Core/Clock.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "TavrinShare/ShareAttachment.h"
#include "TavrinShare/ShareTextInput.h"
#include "TavrinShare/ShareViewController.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QThreadPool>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrin;

namespace {

// Standard input is read only when it is a pipe or a file and no arguments came: a terminal or an
// inherited descriptor nobody writes to would block the window forever. It is read only as far as
// its items are known: a text past the history's size limit would be refused anyway.
ShareInput readStandardInput(qsizetype keep)
{
    ShareTextInput input(keep, CaptureService::maxTextBytes);
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode)))
        return input.finish();
    char buffer[65536];
    while (input.wantsMore()) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        input.feed(QByteArrayView(buffer, n));
    }
    return input.finish();
}

// Drops on the window go to the controller while it takes them.
class DropFilter : public QObject {
public:
    explicit DropFilter(ShareViewController& controller) : controller_(controller) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (controller_.acceptsDrop())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            controller_.drop(*drop->mimeData());
            drop->acceptProposedAction();
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    ShareViewController& controller_;
};

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Tavrin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("tavrin-share"));

    // One more than the limit is kept so that the run can tell "too many"; the rest is only counted.
    const qsizetype keep = ShareViewController::attachmentLimit + 1;
    const QStringList arguments = QGuiApplication::arguments().mid(1);
    ShareInput input = arguments.isEmpty() ? readStandardInput(keep) : ShareInput::fromArguments(arguments, keep);

    ShareViewController controller(std::move(input), Clock::system());
    int status = ShareViewController::completedStatus;
    QObject::connect(&controller, &ShareViewController::finished, &app, [&](int result) {
        status = result;
        QGuiApplication::quit();
    });

    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject*>(&controller)}});
    engine.load(QUrl(QStringLiteral("qrc:/TavrinShare/ShareWindow.qml")));
    if (engine.rootObjects().isEmpty())
        return 2;
    DropFilter drops(controller);
    if (auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst()))
        window->installEventFilter(&drops);

    QGuiApplication::exec();
    // A picture being converted when the user cancelled finishes before the store goes away.
    QThreadPool::globalInstance()->waitForDone();
    ImageImport::waitForTitles();
    return status;
}

// One device for the sync tests: a CloudController in its own process and container, driven by
// line commands on stdin and answering on stdout, with the sync log as "log <unix ms> <line>".
//
//   tavrin_sync_device <rest origin> <relay origin>
//   sendcode <email>            -> ok | error <message>
//   login <email> <code>        -> ok | error <message>
//   enable [<recovery key>]     -> key <generated or stored key> | error <message>
//   foreground 0|1              -> ok
//   capture <text>              -> ok | error <message>
//   image <bytes>               -> ok   (a generated PNG of about that size)
//   has <text>                  -> yes | no
//   status                      -> status <text>
//   pending                     -> pending <n>
//   quit
#include "Platform/Date.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/HistoryStore.h"
#include "Shared/Model/ImageImport.h"
#include "Shared/Model/LocalHistory.h"
#include "Shared/Sync/CloudController.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>

using namespace tavrin;

namespace {

void reply(const QString& line)
{
    std::cout << line.toStdString() << std::endl;
}

void logToStdout(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    if (QByteArray(context.category ? context.category : "") != "CloudSync")
        return;
    std::cout << "log " << QDateTime::currentMSecsSinceEpoch() << ' ' << message.toStdString() << std::endl;
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ClipboardFailure& failure) {
        return failure.errorDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

QCoro::Task<void> answer(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
        reply(QStringLiteral("ok"));
    } catch (...) {
        reply(QStringLiteral("error ") + describe(std::current_exception()));
    }
}

// A noisy image, so that its PNG stays about as large as asked.
QByteArray noisyPng(int bytes)
{
    const int side = std::max(8, int(std::sqrt(double(bytes) / 4)));
    QImage image(side, side, QImage::Format_RGBA8888);
    auto* random = QRandomGenerator::global();
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = random->generate() | 0xff000000u;
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::cerr << "usage: tavrin_sync_device <rest origin> <relay origin>" << std::endl;
        return 2;
    }
    qInstallMessageHandler(logToStdout);

    CloudAPI::Options options;
    options.endpoints = CloudEndpoints::at(QUrl(QString::fromUtf8(argv[1])), QUrl(QString::fromUtf8(argv[2])));
    CloudController::Environment environment;
    environment.api = std::make_unique<CloudAPI>(std::move(options));
    auto controller = std::make_unique<CloudController>(false, std::move(environment));
    CloudController* c = controller.get();
    (void)answer(c->bootstrap());

    QSocketNotifier input(fileno(stdin), QSocketNotifier::Read);
    QTextStream in(stdin);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        const QString line = in.readLine();
        if (line.isNull()) {
            app.quit();
            return;
        }
        const QString command = line.section(u' ', 0, 0);
        const QString rest = line.section(u' ', 1);
        if (command == "quit") {
            app.quit();
        } else if (command == "sendcode") {
            (void)answer(c->sendCode(rest));
        } else if (command == "login") {
            (void)answer(c->login(rest.section(u' ', 0, 0), rest.section(u' ', 1, 1)));
        } else if (command == "enable") {
            [](CloudController* c, QString key) -> QCoro::Task<void> {
                try {
                    co_await c->enable(key.isEmpty() ? std::nullopt : std::optional<QString>(key));
                    reply(QStringLiteral("key ")
                          + c->generatedRecoveryKey().value_or(c->credentials().recoveryKey.value_or(QString())));
                } catch (...) {
                    reply(QStringLiteral("error ") + describe(std::current_exception()));
                }
            }(c, rest);
        } else if (command == "foreground") {
            c->setForeground(rest == "1");
            reply(QStringLiteral("ok"));
        } else if (command == "capture") {
            try {
                Clip clip(rest, rest, Clip::Kind::text, QStringLiteral("系统剪贴板"), QStringLiteral("刚刚"),
                          QStringLiteral("iphone"));
                clip.fingerprint = ImageImport::textFingerprint(rest);
                clip.capturedAt = Date::now();
                LocalHistory::store().capture(clip);
                reply(QStringLiteral("ok"));
            } catch (...) {
                reply(QStringLiteral("error ") + describe(std::current_exception()));
            }
        } else if (command == "image") {
            try {
                Clip clip = LocalHistory::importPhoto(noisyPng(rest.toInt()));
                LocalHistory::store().capture(clip);
                reply(QStringLiteral("ok ") + clip.fingerprint.value_or(QString()));
            } catch (...) {
                reply(QStringLiteral("error ") + describe(std::current_exception()));
            }
        } else if (command == "has") {
            bool found = false;
            for (const Clip& r : LocalHistory::store().snapshot().records)
                found = found || r.text == rest || r.fingerprint == rest;
            reply(found ? QStringLiteral("yes") : QStringLiteral("no"));
        } else if (command == "status") {
            reply(QStringLiteral("status ") + c->status());
        } else if (command == "pending") {
            reply(QStringLiteral("pending ") + QString::number(LocalHistory::store().snapshot().pending.size()));
        } else {
            reply(QStringLiteral("error unknown command"));
        }
    });
    const int rc = app.exec();
    controller.reset();
    return rc;
}

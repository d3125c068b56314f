// Another program beside the app for the app's tests: it writes the shared history and code inbox
// as the keyboard or the share program would, and, on an X display, takes the focus or grabs the
// screen. The container comes from $TAVRIN_HOME.
//
//   text TEXT | link URL | rich TEXT HTML | image SIDE   captures a record; prints "id UUID"
//   delete UUID                prints "ok" once the record is deleted as a user edit elsewhere
//   code CODE SERVICE          captures a verification code (needs a signed-in session); "ok"
//   focus                      shows a window that takes the focus, prints "focused" and stays
//                              until its standard input closes
//   grab FILE                  saves the whole screen as a PNG; "ok"
//   clipboard                  prints "text " and the clipboard's plain text
//   selection                  prints "text " and the X11 primary selection's plain text
//   select TEXT                takes the primary selection with TEXT, prints "ok" and keeps it
//                              until its standard input closes
//
// On failure prints "error MESSAGE" and exits 1.
#include "Platform/Core/Date.h"
#include "Platform/Core/Uuid.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Verification/VerificationCode.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "support/InputClose.h"
#include "support/SamplePicture.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <cstdio>

using namespace tavrin;

namespace {

void say(const QString& line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString store(Clip clip)
{
    clip.capturedAt = Date::now();
    clip.originCapturedAt = clip.capturedAt;
    LocalHistory::store().capture(clip);
    for (const Clip& r : LocalHistory::store().snapshot().records) {
        if (r.fingerprint == clip.fingerprint)
            return Uuid::upperText(r.id);
    }
    throw ClipboardFailure(QStringLiteral("record not stored"));
}

QByteArray picture(int side)
{
    return test::samplePicture(side, side);
}

class FocusWindow : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::darkGray); }
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList a = app.arguments();
    const QString mode = a.value(1);
    try {
        if (mode == u"text" && a.size() == 3) {
            say(QStringLiteral("id ") + store(CaptureService::text(a[2], QStringLiteral("另一个程序"))));
            return 0;
        }
        if (mode == u"link" && a.size() == 3) {
            say(QStringLiteral("id ") + store(CaptureService::text(a[2], QStringLiteral("另一个程序"))));
            return 0;
        }
        if (mode == u"rich" && a.size() == 4) {
            const std::map<QString, QByteArray> formats{{CaptureService::htmlFormat, a[3].toUtf8()}};
            say(QStringLiteral("id ") + store(CaptureService::text(a[2], QStringLiteral("另一个程序"), formats)));
            return 0;
        }
        if (mode == u"image" && a.size() == 3) {
            Clip clip = LocalHistory::importPhoto(picture(a[2].toInt()));
            say(QStringLiteral("id ") + store(clip));
            return 0;
        }
        if (mode == u"delete" && a.size() == 3) {
            const std::vector<Clip> before = LocalHistory::store().snapshot().records;
            std::vector<Clip> after = before;
            const auto id = Uuid::parse(a[2]);
            std::erase_if(after, [&](const Clip& c) { return id && c.id == *id; });
            LocalHistory::save(after, before);
            say(QStringLiteral("ok"));
            return 0;
        }
        if (mode == u"code" && a.size() == 4) {
            const Date now = Date::now();
            VerificationCode code(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), a[2], a[3],
                                  VerificationCode::smsSource, std::nullopt, std::nullopt, std::nullopt, now,
                                  now.addingSeconds(VerificationCode::lifetimeSeconds),
                                  VerificationCode::derivedFingerprint(VerificationCode::smsSource, a[3], a[2], now));
            VerificationInboxStore::capture(code);
            say(QStringLiteral("ok"));
            return 0;
        }
        if (mode == u"focus" && a.size() == 2) {
            FocusWindow window;
            window.setGeometry(0, 0, 120, 80);
            window.show();
            window.requestActivate();
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &app, [&] {
                if (window.isActive()) {
                    poll.stop();
                    say(QStringLiteral("focused"));
                } else {
                    window.requestActivate();
                }
            });
            poll.start(50);
            return test::runUntilInputCloses(app);
        }
        if (mode == u"clipboard" && a.size() == 2) {
            say(QStringLiteral("text ") + QGuiApplication::clipboard()->text().replace(u'\n', u' '));
            return 0;
        }
        if (mode == u"selection" && a.size() == 2) {
            say(QStringLiteral("text ") + QGuiApplication::clipboard()->text(QClipboard::Selection).replace(u'\n', u' '));
            return 0;
        }
        if (mode == u"select" && a.size() == 3) {
            QGuiApplication::clipboard()->setText(a[2], QClipboard::Selection);
            say(QStringLiteral("ok"));
            return test::runUntilInputCloses(app);
        }
        if (mode == u"grab" && a.size() == 3) {
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            if (shot.isNull() || !shot.save(a[2], "PNG"))
                throw ClipboardFailure(QStringLiteral("grab failed"));
            say(QStringLiteral("ok"));
            return 0;
        }
    } catch (const ClipboardFailure& e) {
        say(QStringLiteral("error ") + e.errorDescription());
        return 1;
    } catch (const std::exception& e) {
        say(QStringLiteral("error ") + QString::fromUtf8(e.what()));
        return 1;
    }
    std::fputs("usage: see the head of tavrin_app_helper.cpp\n", stderr);
    return 2;
}

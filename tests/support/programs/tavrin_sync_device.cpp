// One device for the sync tests: a CloudController in its own process and container, driven by
// line commands on stdin and answering on stdout, with the sync log as "log <unix ms> <line>".
//
//   tavrin_sync_device <rest origin> <relay origin>
//   sendcode <email>            -> ok | error <message>
//   login <email> <code>        -> ok | error <message>
//   enable [<recovery key>]     -> key <generated or stored key> | error <message>
//   foreground 0|1              -> ok
//   capture <text>              -> ok | error <message>
//   image <bytes>               -> ok <fingerprint> <stored bytes>   (a noisy PNG of about that size)
//   has <text>                  -> yes | no   (a record with that text or fingerprint)
//   count <text>                -> count <n>  (records with that text or fingerprint)
//   status                      -> status <text>
//   pending                     -> pending <n>
//   autoreceive 0|1             -> ok
//   clipboard                   -> clipboard marked|plain|empty <text>
//   scan                        -> ok         (captures the clipboard as on an activation)
//   favorite 0|1 <text>         -> ok | error <message>
//   isfavorite <text>           -> yes | no
//   group <name> <text>         -> ok | error <message>   (makes the group when missing)
//   ingroup <name> <text>       -> yes | no
//   delete <text>               -> ok | error <message>
//   blobsha <text>              -> blobsha <hex> | blobsha none   (SHA-256 of the record's image)
//   pairing 0|1                 -> ok         (the pairing screen closed or opened)
//   pair <scanned text>         -> ok | error <message>   (joins the desktop's pairing)
//   pairtick                    -> pair <decision kind or -> <phone confirmed 0|1> <completed 0|1> | error <message>
//   pairselect phone|desktop    -> ok | error <message>
//   pairconfirm                 -> ok | error <message>
//   paircompleted               -> ok <scoped owner> | error <message>   (adopts what the pairing installed)
//   codes 0|1                   -> ok         (the code exchange runs, as while the app is active)
//   sms <text>                  -> ok <id> | error <message>   (a code taken into the inbox here)
//   inbox                       -> inbox <code,code,…>   (the valid codes of the inbox, newest first)
//   deletecode <code>           -> ok | error <message>
//   clearcodes                  -> ok | error <message>
//   codestatus                  -> codestatus <text>
//   inboxjson                   -> inboxjson <the whole inbox state as JSON> | error <message>
//   forgetdeviceid              -> ok | error <message>   (removes this device's verification identifier item)
//   addmailbox <email> <secret> -> ok | error <message>   (the mailbox screen's save)
//   mailboxes                   -> mailboxes <email:connected,…> error=<text or ->
//   collecting                  -> collecting <mailbox,…>   (mailboxes with a mail worker here)
//   desktopqr <png file>        -> ok | error <message>   (as a desktop of this account without a key: creates a
//                                  pairing and saves its QR code as a picture)
//   desktopfinish               -> key <key> | error <message>   (confirms, takes the phone's key; up to 60 s)
//   desktopstate                -> state <the pairing record's state, as the server has it> | error <message>
//   quit
//
// With TAVRIN_IMAP_SERVER=<host>:<port> and TAVRIN_IMAP_CA_FILE=<CA file> the mail workers read
// that server instead of the providers', as the app's do.
#include "support/DesktopPairing.h"
#include "support/QRImage.h"

#include "Platform/Crypto/Crypto.h"
#include "Platform/Core/Date.h"
#include "Platform/Pasteboard/Pasteboard.h"
#include "Shared/Cloud/CloudAPI.h"
#include "Shared/Cloud/Pairing/PhonePairing.h"
#include "Shared/Model/Capture/CaptureService.h"
#include "Shared/Model/ClipboardFailure.h"
#include "Shared/Model/FailureText.h"
#include "Shared/Model/History/HistoryStore.h"
#include "Shared/Model/Settings/SecureKeychain.h"
#include "Shared/Model/Capture/ImageImport.h"
#include "Shared/Model/Capture/LocalHistory.h"
#include "Shared/Sync/CloudController.h"
#include "Shared/Mail/MobileMailCollector.h"
#include "Shared/Mail/MobileMailConfigurations.h"
#include "Shared/CodeExchange/VerificationCloudService.h"
#include "Shared/Verification/VerificationInboxStore.h"
#include "Platform/System/NotificationCenter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QElapsedTimer>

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

QCoro::Task<void> answer(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
        reply(QStringLiteral("ok"));
    } catch (...) {
        reply(QStringLiteral("error ") + failureText(std::current_exception()));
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

bool matches(const Clip& record, const QString& key)
{
    return record.text == key || record.fingerprint == key;
}

// Applies `change` to the records matching `key` as the history screen would, so that the change
// is queued for the account like a user's.
void edit(const QString& key, const std::function<void(Clip&)>& change)
{
    HistoryStore& store = LocalHistory::store();
    const std::vector<Clip> before = store.snapshot().records;
    std::vector<Clip> edited;
    bool found = false;
    for (const Clip& record : before) {
        if (!matches(record, key)) {
            edited.push_back(record);
            continue;
        }
        found = true;
        Clip changed = record;
        change(changed);
        if (!changed.id.isNull())
            edited.push_back(changed);
    }
    if (!found)
        throw ClipboardFailure::unavailable(QStringLiteral("no such record"));
    store.update(edited, before);
}

std::optional<QUuid> groupNamed(const QString& name)
{
    for (const ClipGroup& group : LocalHistory::store().snapshot().groups) {
        if (group.name == name)
            return group.id;
    }
    return std::nullopt;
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
    options.pairingEndpoint = options.endpoints.pairing();
    CloudController::Environment environment;
    environment.api = std::make_unique<CloudAPI>(std::move(options));
    auto controller = std::make_unique<CloudController>(false, std::move(environment));
    CloudController* c = controller.get();
    (void)answer(c->bootstrap());

    std::unique_ptr<PhonePairing> pairing;
    std::optional<test::DesktopPairing> desktop;
    QTimer desktopSteps;
    QElapsedTimer desktopWait;
    QObject::connect(&desktopSteps, &QTimer::timeout, [&] {
        desktop->step();
        if (desktop->received) {
            desktopSteps.stop();
            reply(QStringLiteral("key ") + *desktop->received);
        } else if (desktopWait.elapsed() > 60'000) {
            desktopSteps.stop();
            reply(QStringLiteral("error no key from the phone"));
        }
    });

    MobileMailCollector collector(MobileMailCollector::Options::configured());
    VerificationCloudService::Options codeOptions;
    codeOptions.endpoints = CloudEndpoints::at(QUrl(QString::fromUtf8(argv[1])), QUrl(QString::fromUtf8(argv[2])));
    codeOptions.collector = &collector;
    auto codes = std::make_unique<VerificationCloudService>(std::nullopt, codeOptions);
    std::optional<std::stop_source> codesRun;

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
                    // Not a ?: inside the co_await: g++ 12 frees its temporary twice.
                    std::optional<QString> given;
                    if (!key.isEmpty())
                        given = key;
                    co_await c->enable(given);
                    reply(QStringLiteral("key ")
                          + c->generatedRecoveryKey().value_or(c->credentials().recoveryKey.value_or(QString())));
                } catch (...) {
                    reply(QStringLiteral("error ") + failureText(std::current_exception()));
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
                reply(QStringLiteral("error ") + failureText(std::current_exception()));
            }
        } else if (command == "image") {
            try {
                Clip clip = LocalHistory::importPhoto(noisyPng(rest.toInt()));
                LocalHistory::store().capture(clip);
                const qsizetype size = clip.imageFile ? LocalHistory::store().blob(*clip.imageFile).size() : 0;
                reply(QStringLiteral("ok ") + clip.fingerprint.value_or(QString()) + u' ' + QString::number(size));
            } catch (...) {
                reply(QStringLiteral("error ") + failureText(std::current_exception()));
            }
        } else if (command == "has") {
            bool found = false;
            for (const Clip& r : LocalHistory::store().snapshot().records)
                found = found || r.text == rest || r.fingerprint == rest;
            reply(found ? QStringLiteral("yes") : QStringLiteral("no"));
        } else if (command == "count") {
            int n = 0;
            for (const Clip& r : LocalHistory::store().snapshot().records)
                n += matches(r, rest) ? 1 : 0;
            reply(QStringLiteral("count ") + QString::number(n));
        } else if (command == "autoreceive") {
            c->setAutoReceive(rest == "1");
            reply(QStringLiteral("ok"));
        } else if (command == "clipboard") {
            Pasteboard& board = Pasteboard::general();
            const std::optional<QString> text = board.string();
            const bool marked = board.data(Pasteboard::markerType).has_value();
            reply(QStringLiteral("clipboard ") + (text ? (marked ? "marked " : "plain ") + *text : QStringLiteral("empty")));
        } else if (command == "scan") {
            try {
                CaptureService::pasteboard(QStringLiteral("系统剪贴板"));
                reply(QStringLiteral("ok"));
            } catch (...) {
                reply(QStringLiteral("error ") + failureText(std::current_exception()));
            }
        } else if (command == "favorite" || command == "delete" || command == "group") {
            try {
                if (command == "favorite") {
                    const bool on = rest.section(u' ', 0, 0) == "1";
                    edit(rest.section(u' ', 1), [on](Clip& r) { r.favorite = on; });
                } else if (command == "delete") {
                    edit(rest, [](Clip& r) { r.id = QUuid(); });
                } else {
                    const QString name = rest.section(u' ', 0, 0);
                    if (!groupNamed(name))
                        LocalHistory::store().createGroup(name);
                    const QUuid group = *groupNamed(name);
                    edit(rest.section(u' ', 1), [group](Clip& r) {
                        QList<QUuid> ids = r.groupIDs.value_or(QList<QUuid>());
                        if (!ids.contains(group))
                            ids.append(group);
                        r.groupIDs = ids;
                    });
                }
                reply(QStringLiteral("ok"));
            } catch (...) {
                reply(QStringLiteral("error ") + failureText(std::current_exception()));
            }
        } else if (command == "isfavorite" || command == "ingroup") {
            const QString key = command == "ingroup" ? rest.section(u' ', 1) : rest;
            const std::optional<QUuid> group = command == "ingroup" ? groupNamed(rest.section(u' ', 0, 0)) : std::nullopt;
            bool yes = false;
            for (const Clip& r : LocalHistory::store().snapshot().records) {
                if (!matches(r, key))
                    continue;
                yes = yes
                    || (command == "isfavorite" ? r.favorite
                                                : group && r.groupIDs.value_or(QList<QUuid>()).contains(*group));
            }
            reply(yes ? QStringLiteral("yes") : QStringLiteral("no"));
        } else if (command == "blobsha") {
            QString answer = QStringLiteral("none");
            HistoryStore& store = LocalHistory::store();
            for (const Clip& r : store.snapshot().records) {
                if (matches(r, rest) && r.imageFile) {
                    try {
                        answer = QString::fromLatin1(Crypto::sha256(store.blob(*r.imageFile)).toHex());
                    } catch (...) {
                        answer = QStringLiteral("unreadable");
                    }
                    break;
                }
            }
            reply(QStringLiteral("blobsha ") + answer);
        } else if (command == "desktopqr") {
            desktop.emplace(test::DesktopPairing::forSession(QUrl(QString::fromUtf8(argv[1])), qEnvironmentVariable("TAVRIN_CA_FILE"),
                                                             c->credentials().cookie, c->credentials().owner));
            const bool saved = !desktop->peer->qr().pairId.isEmpty() && test::qrImage(desktop->code(), 360).save(rest, "PNG");
            reply(saved ? QStringLiteral("ok") : QStringLiteral("error no pairing"));
        } else if (command == "desktopfinish") {
            if (!desktop) {
                reply(QStringLiteral("error no pairing"));
            } else {
                desktopWait.start();
                desktopSteps.start(300);
            }
        } else if (command == "desktopstate") {
            reply(desktop ? QStringLiteral("state ") + desktop->state() : QStringLiteral("error no pairing"));
        } else if (command == "pairing") {
            c->setPairingActive(rest == "1");
            reply(QStringLiteral("ok"));
        } else if (command == "pair") {
            [](CloudController* c, QString text, std::unique_ptr<PhonePairing>* pairing) -> QCoro::Task<void> {
                try {
                    *pairing = co_await c->joinPairing(text);
                    reply(QStringLiteral("ok"));
                } catch (...) {
                    reply(QStringLiteral("error ") + failureText(std::current_exception()));
                }
            }(c, rest, &pairing);
        } else if (command == "pairtick" || command == "pairselect" || command == "pairconfirm") {
            if (!pairing) {
                reply(QStringLiteral("error no pairing"));
                return;
            }
            [](PhonePairing* p, QString command, QString rest) -> QCoro::Task<void> {
                try {
                    if (command == "pairselect") {
                        co_await p->select(rest);
                    } else if (command == "pairconfirm") {
                        co_await p->confirm();
                    } else {
                        co_await p->tick();
                        const PairingRecord& row = p->row();
                        const auto confirmed = row.confirmations.find(QStringLiteral("phone"));
                        const bool phoneConfirmed = confirmed != row.confirmations.end() && confirmed->second;
                        reply(QStringLiteral("pair %1 %2 %3")
                                  .arg(row.decision ? row.decision->kind : QStringLiteral("-"))
                                  .arg(phoneConfirmed ? 1 : 0)
                                  .arg(p->completed() ? 1 : 0));
                        co_return;
                    }
                    reply(QStringLiteral("ok"));
                } catch (...) {
                    reply(QStringLiteral("error ") + failureText(std::current_exception()));
                }
            }(pairing.get(), command, rest);
        } else if (command == "paircompleted") {
            [](CloudController* c) -> QCoro::Task<void> {
                try {
                    co_await c->pairingCompleted();
                    reply(QStringLiteral("ok ") + c->credentials().scopedOwner());
                } catch (...) {
                    reply(QStringLiteral("error ") + failureText(std::current_exception()));
                }
            }(c);
        } else if (command == "codes") {
            if (codesRun)
                codesRun->request_stop();
            codesRun.reset();
            if (rest == "1") {
                codesRun.emplace();
                (void)codes->run(true, codesRun->get_token());
            }
            reply(QStringLiteral("ok"));
        } else if (command == "sms" || command == "deletecode" || command == "clearcodes" || command == "addmailbox") {
            try {
                QString answer = QStringLiteral("ok");
                if (command == "sms") {
                    const VerificationCode code = VerificationCode::extract(rest, Date::now());
                    VerificationInboxStore::capture(code);
                    // As the SMS intent's pass would, and the running exchange picks it up.
                    NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
                    answer += u' ' + code.id;
                } else if (command == "deletecode") {
                    for (const VerificationCode& code : VerificationInboxStore::read().records) {
                        if (code.code == rest)
                            VerificationInboxStore::remove(code.id);
                    }
                } else if (command == "clearcodes") {
                    VerificationInboxStore::clear();
                } else {
                    MobileMailConfigurations::save(c->credentials().scopedOwner(), std::nullopt, rest.section(u' ', 0, 0),
                                                   rest.section(u' ', 1));
                    NotificationCenter::defaultCenter().post(NotificationName::verificationCloudChanged);
                }
                reply(answer);
            } catch (...) {
                reply(QStringLiteral("error ") + failureText(std::current_exception()));
            }
        } else if (command == "inbox") {
            QStringList listed;
            try {
                for (const VerificationCode& code : VerificationCode::visible(VerificationInboxStore::read().records,
                                                                              QStringLiteral("全部"), {}, std::nullopt, {},
                                                                              Date::now()))
                    listed << code.code;
            } catch (...) {
            }
            reply(QStringLiteral("inbox ") + listed.join(u','));
        } else if (command == "inboxjson") {
            try {
                reply(QStringLiteral("inboxjson ") + QString::fromUtf8(Json::dump(VerificationInboxStore::read().toJson())));
            } catch (...) {
                reply(QStringLiteral("error ") + failureText(std::current_exception()));
            }
        } else if (command == "forgetdeviceid") {
            try {
                SecureKeychain::set(std::nullopt, VerificationCloudService::deviceAccount, false);
                reply(QStringLiteral("ok"));
            } catch (...) {
                reply(QStringLiteral("error ") + failureText(std::current_exception()));
            }
        } else if (command == "codestatus") {
            QString state;
            try {
                state = VerificationInboxStore::read().cloudState;
            } catch (...) {
                state = failureText(std::current_exception());
            }
            reply(QStringLiteral("codestatus ") + state);
        } else if (command == "mailboxes") {
            try {
                const QString owner = c->credentials().scopedOwner();
                QStringList listed;
                for (const MailConfigurationSummary& s : MobileMailConfigurations::list(owner))
                    listed << s.email + (s.connected ? QStringLiteral(":1") : QStringLiteral(":0"));
                reply(QStringLiteral("mailboxes ") + listed.join(u',') + QStringLiteral(" error=")
                      + MobileMailConfigurations::error(owner).value_or(QStringLiteral("-")));
            } catch (...) {
                reply(QStringLiteral("error ") + failureText(std::current_exception()));
            }
        } else if (command == "collecting") {
            QStringList listed;
            for (const QString& mailbox : collector.mailboxes())
                listed << mailbox;
            reply(QStringLiteral("collecting ") + listed.join(u','));
        } else if (command == "status") {
            reply(QStringLiteral("status ") + c->status());
        } else if (command == "pending") {
            reply(QStringLiteral("pending ") + QString::number(LocalHistory::store().snapshot().pending.size()));
        } else {
            reply(QStringLiteral("error unknown command"));
        }
    });
    const int rc = app.exec();
    if (codesRun)
        codesRun->request_stop();
    codes.reset();
    pairing.reset();
    controller.reset();
    return rc;
}

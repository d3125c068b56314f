// The phone's side of one QR pairing with a desktop: it joins the desktop's pairing, follows the
// server's record by polling, sends the user's choice and confirmation, and hands the account's
// recovery key over or installs the key or grant it receives.
#pragma once

#include "Platform/Core/Clock.h"
#include "Platform/Crypto/P256.h"
#include "Shared/Cloud/Pairing/PairingCalls.h"
#include "Shared/Cloud/Pairing/PairingEnvelope.h"
#include "Shared/Cloud/Pairing/PairingQR.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tavrin {

class PhonePairing final {
public:
    // Scanned text longer than this many UTF-8 bytes is not a pairing code.
    static constexpr qsizetype maximumCodeBytes = 4096;

    // A scanned code that passed every check before the join: its fields and the bootstrap bytes.
    struct ScannedCode {
        PairingQR qr;
        QByteArray bootstrap;
    };

    // Reads and checks a scanned text against the phone's clock (milliseconds since 1970). Throws
    // ClipboardFailure "这不是剪贴板连接二维码" (also for text that is not a code's JSON),
    // "二维码已过期、版本不兼容或来自其他环境，请更新两端并刷新" or "扫码数据格式无效".
    static ScannedCode scan(const QString& text, std::int64_t nowMs);

    // Joins the desktop's pairing for this phone and returns the session.
    static QCoro::Task<std::unique_ptr<PhonePairing>> join(QString text, PairingCalls& api, QString device,
                                                           Clock& clock = Clock::system());

    ~PhonePairing();
    PhonePairing(const PhonePairing&) = delete;
    PhonePairing& operator=(const PhonePairing&) = delete;

    const PairingRecord& row() const { return row_; }
    bool working() const { return working_; }
    bool completed() const { return completed_; }

    // The user's choice of which side hands the key over: "phone" or "desktop".
    QCoro::Task<void> select(QString source);
    // The user confirmed direction and term.
    QCoro::Task<void> confirm();
    // One poll of the server's record; the screen calls it every 0.5 s.
    QCoro::Task<void> tick();
    // Ends the session (cancelling it on the server while it is pending) and wipes its secrets.
    QCoro::Task<void> close();

    // Called whenever row, working or completed changed; the screen's view model re-reads them.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    PhonePairing(PairingCalls& api, Clock& clock, ScannedCode code, QString device);

    json body() const;
    // One signed session call; its record is taken once the session still stands.
    QCoro::Task<void> send(QString path, json body);
    // Runs `step`, then `settle` unless the session went meanwhile, then rethrows what the step threw.
    QCoro::Task<void> guarded(std::function<QCoro::Task<void>()> step, std::function<void()> settle);
    void accept(const PairingRecord& record);
    QCoro::Task<void> advance();
    QCoro::Task<void> install();
    void setWorking(bool value);
    void setCompleted();
    std::int64_t nowMs() const;

    PairingCalls& api_;
    Clock& clock_;
    PairingQR qr_;
    QByteArray bootstrap_;
    QString device_;
    P256PrivateKey exchange_;
    P256PrivateKey signing_;
    QString token_;
    // What the join sent about this phone; every later record must still say the same.
    QString publicKey_;
    QString signingKey_;

    void changed() const
    {
        if (observer_)
            observer_();
    }

    std::function<void()> observer_;
    PairingRecord row_;
    bool working_ = false;
    bool completed_ = false;
    std::optional<QString> receivedKey_;
    std::optional<PairingEnvelope> outgoing_;
    bool closed_ = false;
    // A record stopped naming this phone: the session sends nothing more, not even a cancel.
    bool mismatched_ = false;
    std::optional<QUuid> pollID_;
    bool progressing_ = false;
    // Cleared on destruction, so a call that resumes afterwards touches nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tavrin

// One recognised one-time code, from an SMS or a mail: its local and wire JSON forms, the validity
// rule every stored, sent or shown code passes, duplicate delivery, and the recogniser's entry.
#pragma once

#include "Platform/Core/Date.h"
#include "Platform/Json/Json.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace tavrin {

struct VerificationCode {
    static inline const QString smsSource = QStringLiteral("sms");
    static inline const QString emailSource = QStringLiteral("email");
    // The service of an SMS code whose text names none.
    static inline const QString smsDefaultService = QStringLiteral("短信验证码");
    // Longest life of a code, and how far ahead of the clock a received time may lie.
    static constexpr double lifetimeSeconds = 300;
    static constexpr double clockSkewSeconds = 5;
    // Texts longer than this (UTF-8 bytes) are refused before any expression runs.
    static constexpr qsizetype maximumTextBytes = 16384;

    QString id;
    QString code;
    QString service;
    QString source;
    std::optional<QString> recipientEmail;
    std::optional<QString> sourceDeviceID;
    std::optional<QString> emailIdentity;
    Date receivedAt;
    Date expiresAt;
    QString fingerprint;

    VerificationCode() = default;
    VerificationCode(QString id, QString code, QString service, QString source,
                     std::optional<QString> recipientEmail, std::optional<QString> sourceDeviceID,
                     std::optional<QString> emailIdentity, Date receivedAt, Date expiresAt, QString fingerprint);

    bool operator==(const VerificationCode&) const = default;

    // Local form: dates as seconds since 2001; absent optionals left out. A missing fingerprint is
    // computed from the record. Throws DecodeError.
    static VerificationCode fromJson(const json& value);
    json toJson() const;

    // Wire form: dates as milliseconds since 1970, truncated toward zero.
    QByteArray wireData() const;
    // Throws DecodeError for a bad record, ClipboardFailure "云端验证码格式或有效期无效" for one not valid now.
    static VerificationCode fromWire(const QByteArray& bytes, Date now = Date::now());

    bool isValid(Date at = Date::now()) const;
    bool sameDelivery(const VerificationCode& other) const;
    // "来自 “<短信 | recipient>” · HH:mm:ss" in the device's time zone.
    QString sourceSummary() const;

    // Codes for one filter of the history list, valid at now, newest first (stable).
    static std::vector<VerificationCode> visible(const std::vector<VerificationCode>& records, const QString& category,
                                                 const QString& query, const std::optional<QString>& device,
                                                 const QString& localDeviceID, Date now);

    // The one code in an SMS or mail text, or ClipboardFailure with the reason none was taken
    // (VerificationCodeRecognizer).
    static VerificationCode extract(const QString& text, Date receivedAt, Date now = Date::now());

    // The fingerprint of a record that arrived without one.
    static QString derivedFingerprint(const QString& source, const QString& service, const QString& code,
                                      Date receivedAt);

private:
    // Its candidate test is the shape rule.
    friend class VerificationCodeRecognizer;

    // 4 to 8 ASCII letters and digits with a digit, or a Steam Guard code for a Steam service.
    static bool supports(const QString& code, const QString& service);
    static VerificationCode decode(const json& value, bool wire);
};

} // namespace tavrin

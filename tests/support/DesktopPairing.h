// The desktop app's side of a QR pairing as the tests play it, over the desktop test peer: it
// confirms, hands its key over or takes the phone's, and finishes.
#pragma once

#include "support/CloudProcess.h"
#include "support/CloudTestClient.h"
#include "support/PairingTestPeer.h"

#include "BuildConstants.h"
#include "Shared/Cloud/Pairing/PairingRecord.h"
#include "Shared/Cloud/Pairing/PairingWire.h"
#include "Shared/Model/Wire/CipherEnvelope.h"
#include "Shared/Model/Wire/CloudProtocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tavrin::test {

struct DesktopPairing {
    std::unique_ptr<CloudTestClient> http;
    QString owner;
    QString key; // empty: this desktop holds no key
    std::unique_ptr<PairingTestPeer> peer;
    std::optional<QString> received;

    // A desktop signed in to a new account with `email` (with a vault when `withKey`), or a
    // signed-out one, that has created its pairing and shows its code.
    static DesktopPairing create(const CloudProcess& cloud, bool signedIn, bool withKey, const QString& email)
    {
        DesktopPairing d;
        d.http = std::make_unique<CloudTestClient>(cloud);
        if (signedIn) {
            d.owner = d.http->signInNewAccount(cloud, email);
            if (withKey)
                storeVault(*d.http, d.owner, d.key = CloudProtocol::newKey());
        }
        const QString bearer =
            signedIn ? d.http->bearer()
                     : Json::fromStd(d.http->fetchAnonymousToken().object.value("token", std::string()));
        d.peer = std::make_unique<PairingTestPeer>(*d.http, "desktop", bearer);
        EXPECT_TRUE(d.peer->create(withKey).ok());
        return d;
    }

    // A desktop of the account whose session cookie it is, holding no key, that has created its
    // pairing and shows its code.
    static DesktopPairing forSession(const QUrl& restBase, const QString& caFile, const QString& cookie, const QString& owner)
    {
        DesktopPairing d;
        d.http = std::make_unique<CloudTestClient>(restBase, caFile);
        d.http->setCookie(cookie);
        d.http->fetchToken();
        d.owner = owner;
        d.peer = std::make_unique<PairingTestPeer>(*d.http, "desktop", d.http->bearer());
        d.peer->create(false);
        return d;
    }

    static void storeVault(CloudTestClient& http, const QString& owner, const QString& key)
    {
        const CipherEnvelope check = CipherEnvelope::seal(
            QByteArray(BuildConstants::vaultProof.data(), 24), CloudProtocol::key(key),
            CloudProtocol::aad(owner, QString::fromLatin1(BuildConstants::vaultEventLabel.data(), 11)));
        EXPECT_TRUE(http.sync("vault", json{{"check", check.toJson()}}).ok());
    }

    // One look at the record and the desktop's next move in it.
    void step()
    {
        const auto answer = peer->state();
        if (!answer.ok())
            return;
        const PairingRecord r = PairingRecord::fromJson(answer.object);
        if (r.state != "pending" || !r.decision)
            return;
        const PairingDecision& d = *r.decision;
        if (d.kind != "temporary" && d.kind != "permanent-key")
            return;
        const auto confirmed = [&](const char* side) {
            const auto it = r.confirmations.find(side);
            return it != r.confirmations.end() && it->second;
        };
        if (!confirmed("desktop")) {
            peer->step("/pair/confirm");
            return;
        }
        if (!confirmed("phone"))
            return;
        if (d.source == "desktop" && !r.envelope)
            peer->step("/pair/key", {{"envelope", PairingWire::seal(key, peer->exchange, peer->qr(), r,
                                                                    PairingWire::Side::desktop)
                                                      .toJson()}});
        if (d.target == "desktop" && r.envelope) {
            received = PairingWire::open(peer->exchange, peer->qr(), r, PairingWire::Side::desktop);
            peer->step("/pair/finish");
        }
    }

    // The text the desktop's QR code holds.
    QString code() const { return QString::fromUtf8(Json::dump(peer->qr().toJson())); }

    // The server's state of the pairing ("pending", "cancelled", "consumed", …).
    QString state() const
    {
        const auto answer = peer->state();
        return answer.ok() ? PairingRecord::fromJson(answer.object).state : QString();
    }
};

} // namespace tavrin::test

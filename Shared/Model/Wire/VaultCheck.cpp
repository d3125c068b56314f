// Sealing and proving the vault check.
#include "Shared/Model/Wire/VaultCheck.h"

#include "BuildConstants.h"
#include "Platform/Crypto/Crypto.h"
#include "Shared/Model/Wire/CloudProtocol.h"

namespace tavrin::VaultCheck {

namespace {

// Seals a fixed text under a content key, and proves a key by opening that envelope again. Both
// directions take the associated data and the text from the same two helpers, so changing the
// label, the text or the owner string makes existing checks fail.
QString aad(const QString& owner)
{
    const auto label = BuildConstants::vaultEventLabel;
    return CloudProtocol::aad(owner, QString::fromUtf8(label.data(), qsizetype(label.size())));
}

QByteArray proof()
{
    const auto text = BuildConstants::vaultProof;
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

CipherEnvelope seal(const QByteArray& contentKey, const QString& owner)
{
    return CipherEnvelope::seal(proof(), contentKey, aad(owner));
}

bool proves(const CipherEnvelope& check, const QByteArray& contentKey, const QString& owner)
{
    return Crypto::constantTimeEqual(check.open(contentKey, aad(owner)), proof());
}

} // namespace tavrin::VaultCheck

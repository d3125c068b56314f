// The account's vault check: a known text sealed under the account's content key, which proves
// that a recovery key is the account's before anything is sealed with it.
#pragma once

#include "Shared/Model/Wire/CipherEnvelope.h"

#include <QByteArray>
#include <QString>

namespace tavrin::VaultCheck {

// A new check for the account of `owner`, sealed under `contentKey`.
CipherEnvelope seal(const QByteArray& contentKey, const QString& owner);

// Whether `check` opens under `contentKey` to the known text, compared in constant time.
// Throws AuthenticationFailure when it was sealed under another key.
bool proves(const CipherEnvelope& check, const QByteArray& contentKey, const QString& owner);

} // namespace tavrin::VaultCheck

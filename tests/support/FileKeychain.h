// Test and benchmark programs keep their keychain items in their temporary containers, never in
// the keyring of the desktop they run on: they choose the file keychain as a user chooses it, and
// the programs they start inherit the choice. The Secret Service tests start a private keyring and
// choose it themselves.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tavrin::test {

inline void chooseFileKeychain()
{
    if (!qEnvironmentVariableIsSet("TAVRIN_INFO_TavrinKeychainBackend"))
        qputenv("TAVRIN_INFO_TavrinKeychainBackend", "file");
}

} // namespace tavrin::test

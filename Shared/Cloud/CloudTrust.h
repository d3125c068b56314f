// The TLS settings of every cloud connection: the system's roots, plus the one CA the user named
// (TAVRIN_CA_FILE, else the "TavrinCAFile" setting) for a local cloud. Peers are always verified.
#pragma once

#include <QSslConfiguration>

namespace tavrin::CloudTrust {

inline constexpr char caFileVariable[] = "TAVRIN_CA_FILE";
inline constexpr char caFileSetting[] = "TavrinCAFile";

QSslConfiguration configuration();

} // namespace tavrin::CloudTrust

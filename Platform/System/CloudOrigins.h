// The origins of the cloud a program is given: a local cloud named by TAVRIN_CLOUD_ORIGIN, with its
// relay named by TAVRIN_RELAY_ORIGIN, else the build's endpoints.
#pragma once

#include <QUrl>

namespace tavrin::CloudOrigins {

// TAVRIN_CLOUD_ORIGIN; empty when it is not set, and then the build's endpoints apply.
QUrl localCloud();
// The relay's origin: TAVRIN_RELAY_ORIGIN beside a local cloud, else the build's.
QUrl relay();

} // namespace tavrin::CloudOrigins

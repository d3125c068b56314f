// The manual redirect policy on the client's network access manager.
#include "Shared/Cloud/NoRedirect.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace tavrin::NoRedirect {

void apply(QNetworkAccessManager& manager)
{
    // Qt follows safe redirects by default; a redirected call would reach a place the client never chose.
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

} // namespace tavrin::NoRedirect

// One table of the supported providers, read by the IMAP client and the mailbox drafts.
#include "Shared/Mail/MailProviders.h"

#include <array>

namespace tavrin::MailProviders {
namespace {

struct Provider {
    const char16_t* domain;
    const char16_t* host;
    bool netease;
    bool gmail;
};

constexpr std::array<Provider, 6> providers{{
    {u"126.com", u"imap.126.com", true, false},
    {u"163.com", u"imap.163.com", true, false},
    {u"qq.com", u"imap.qq.com", false, false},
    {u"foxmail.com", u"imap.qq.com", false, false},
    {u"gmail.com", u"imap.gmail.com", false, true},
    {u"googlemail.com", u"imap.gmail.com", false, true},
}};

const Provider* find(const QString& domain)
{
    for (const auto& provider : providers) {
        if (domain == QStringView(provider.domain))
            return &provider;
    }
    return nullptr;
}

} // namespace

std::optional<QString> imapHost(const QString& domain)
{
    if (const auto* provider = find(domain))
        return QString::fromUtf16(provider->host);
    return std::nullopt;
}

bool isSupported(const QString& domain)
{
    return find(domain) != nullptr;
}

bool isNetEase(const QString& domain)
{
    const auto* provider = find(domain);
    return provider && provider->netease;
}

bool isGmail(const QString& domain)
{
    const auto* provider = find(domain);
    return provider && provider->gmail;
}

} // namespace tavrin::MailProviders

// Client set-up against the test server and the log capture.
#include "CloudClientFixture.h"

#include "Backend/Database.h"
#include "Platform/Core/Uuid.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace tavrin::test {

// Collects Qt log messages while a LogCapture lives, and gives each client test its own home, a
// server and clients pointed at that server. Qt's message handler is a plain function, so the
// static pointer is its only way to the capture: a second one alive at the same time would take
// over the lines. Sign-in requests a code, reads it from the server's outbox and logs in with it.
LogCapture* LogCapture::active_ = nullptr;

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return runEventLoopUntil(done, limit);
}

LogCapture::LogCapture() : previous_(qInstallMessageHandler(&LogCapture::handler))
{
    active_ = this;
}

LogCapture::~LogCapture()
{
    // Cleared before the handler is put back, so a message arriving in between is dropped instead
    // of reaching an object being destroyed.
    active_ = nullptr;
    qInstallMessageHandler(previous_);
}

void LogCapture::handler(QtMsgType, const QMessageLogContext& context, const QString& message)
{
    // The previous handler is not called, so captured messages do not reach the console.
    if (active_)
        active_->lines_.append(QString::fromUtf8(context.category ? context.category : "") + u' ' + message);
}

int LogCapture::count(const QString& text) const
{
    int n = 0;
    for (const QString& line : lines_)
        n += line.contains(text) ? 1 : 0;
    return n;
}

void CloudClientTest::SetUp()
{
    home = std::make_unique<TemporaryHome>();
    accessGroup = std::make_unique<ScopedEnvironment>("TAVRIN_INFO_SharedKeychainAccessGroup",
                                                      QByteArray("group.app.tavrin.tests"));
    CloudBackendTest::SetUp();
    // The base set-up can skip the test before it makes a server, and cloud is then null.
    if (cloud)
        caFile = std::make_unique<ScopedEnvironment>("TAVRIN_CA_FILE", QFile::encodeName(cloud->caFile()));
}

std::unique_ptr<CloudAPI> CloudClientTest::makeClient(CloudAPI::Options options)
{
    options.endpoints = CloudEndpoints::at(cloud->restBase(), cloud->relayBase());
    if (!options.pairingEndpoint)
        options.pairingEndpoint = options.endpoints.pairing();
    return std::make_unique<CloudAPI>(std::move(options));
}

CloudCredentials CloudClientTest::signIn(CloudAPI& api, const QString& email)
{
    settle(api.sendCode(email));
    const auto code = cloud->latestCode(email);
    EXPECT_TRUE(code.has_value());
    return settle(api.login(email, code.value_or(QString())));
}

// The update has no WHERE clause, so the wait is lifted for every address at once.
void CloudClientTest::skipCodeCooldown()
{
    // The server's own storage, whichever driver this variant runs on.
    Database::open(cloud->databaseLocation())->exec(QStringLiteral("UPDATE auth_codes SET sent_at = sent_at - 600000"));
}

QString CloudClientTest::newEmail()
{
    return QStringLiteral("user-%1@example.test").arg(Uuid::lowerText(Uuid::random()));
}

} // namespace tavrin::test

// Devices as real processes for the tests: each a tavrin_sync_device with its own container and
// keychain, driven by line commands, and an account fixture that signs them in to a fresh
// tavrin-cloud.
#pragma once

#include "CloudClientFixture.h"
#include "Backend/Database.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace tavrin::test {

using namespace std::chrono_literals;

// Runs the test process's event loop (the throttled link and the processes' pipes live on it).
inline void pump(std::chrono::milliseconds span)
{
    const QDeadlineTimer deadline(span);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                        int(std::max<qint64>(1, std::min<qint64>(50, deadline.remainingTime()))));
    } while (!deadline.hasExpired());
}

struct LogLine {
    qint64 ms;
    QString text;
};

// One tavrin_sync_device process.
class DeviceProcess {
public:
    DeviceProcess(const QString& home, const QString& name, const QUrl& rest, const QUrl& relay, const QString& caFile,
                  const QStringList& environment = {})
        : name_(name)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : environment)
            env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        env.insert("TAVRIN_HOME", home);
        env.insert("TAVRIN_CA_FILE", caFile);
        env.insert("TAVRIN_DEVICE_NAME", name);
        // Pointed at the test's cloud as a user points the programs at a local one: its relay is then used.
        env.insert("TAVRIN_CLOUD_ORIGIN", rest.toString());
        env.insert("TAVRIN_RELAY_ORIGIN", relay.toString());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process_.setProcessEnvironment(env);
        // Its warnings and crashes show in the test output.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin_sync_device"), {rest.toString(), relay.toString()});
        started_ = process_.waitForStarted(10'000);
        if (started_)
            started_ = read(30s) == "ok"; // bootstrap
    }

    DeviceProcess(const CloudProcess& cloud, const QString& home, const QString& name, const QStringList& environment = {})
        : DeviceProcess(home, name, cloud.restBase(), cloud.relayBase(), cloud.caFile(), environment)
    {
    }

    ~DeviceProcess()
    {
        if (::testing::Test::HasFailure()) {
            drain();
            const std::size_t from = log_.size() > 60 ? log_.size() - 60 : 0;
            for (std::size_t i = from; i < log_.size(); ++i)
                std::cerr << name_.toStdString() << ' ' << log_[i].ms << ' ' << log_[i].text.toStdString() << '\n';
        }
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.write("quit\n");
        if (!process_.waitForFinished(10'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
        }
    }

    bool started() const { return started_; }
    qint64 processId() const { return process_.processId(); }

    // Sends one command and returns its one-line answer (empty when none came in time).
    QString command(const QString& line, std::chrono::milliseconds limit = 60s)
    {
        process_.write((line + QLatin1Char('\n')).toUtf8());
        return read(limit);
    }

    // Repeats `line` until the answer is `expected` or the limit has passed.
    bool await(const QString& line, const QString& expected, std::chrono::milliseconds limit = 30s)
    {
        const QDeadlineTimer deadline(limit);
        while (!deadline.hasExpired()) {
            if (command(line) == expected)
                return true;
            pump(100ms);
        }
        return false;
    }

    // Sync log lines with the wall time they were written at.
    const std::vector<LogLine>& log()
    {
        pump(20ms);
        drain();
        return log_;
    }

    // Lines starting with `prefix` written at or after `since` (unix ms).
    std::vector<LogLine> lines(const QString& prefix, qint64 since = 0)
    {
        std::vector<LogLine> out;
        for (const LogLine& l : log()) {
            if (l.ms >= since && l.text.startsWith(prefix))
                out.push_back(l);
        }
        return out;
    }

    // Waits until a line starting with `prefix` (and matching `pattern`, when given) is written.
    std::optional<LogLine> awaitLine(const QString& prefix, const QRegularExpression& pattern = {},
                                     std::chrono::milliseconds limit = 30s, qint64 since = 0)
    {
        const QDeadlineTimer deadline(limit);
        for (;;) {
            for (const LogLine& l : lines(prefix, since)) {
                if (pattern.pattern().isEmpty() || pattern.match(l.text).hasMatch())
                    return l;
            }
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return std::nullopt;
            pump(50ms);
        }
    }

private:
    void drain()
    {
        buffer_ += process_.readAllStandardOutput();
        for (qsizetype end; (end = buffer_.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(buffer_.left(end));
            buffer_.remove(0, end + 1);
            if (line.startsWith(QLatin1String("log "))) {
                const QString rest = line.mid(4);
                log_.push_back({rest.section(u' ', 0, 0).toLongLong(), rest.section(u' ', 1)});
            } else {
                answers_.push_back(line);
            }
        }
    }

    QString read(std::chrono::milliseconds limit)
    {
        const QDeadlineTimer deadline(limit);
        for (;;) {
            drain();
            if (!answers_.empty()) {
                QString answer = answers_.front();
                answers_.erase(answers_.begin());
                return answer;
            }
            if (deadline.hasExpired() || process_.state() == QProcess::NotRunning)
                return {};
            pump(20ms);
        }
    }

    QString name_;
    QProcess process_;
    bool started_ = false;
    QByteArray buffer_;
    std::vector<QString> answers_;
    std::vector<LogLine> log_;
};

// Signs a device in to email's account and switches sync on, for programs that run outside a test:
// the recovery key (generated, or `key` when given), or "" when a step failed.
inline QString joinAccount(DeviceProcess& device, const CloudProcess& cloud, const QString& email, const QString& key = {})
{
    Database::open(cloud.databaseLocation())->exec(QStringLiteral("UPDATE auth_codes SET sent_at = sent_at - 600000"));
    if (device.command("sendcode " + email) != "ok")
        return {};
    const auto code = cloud.latestCode(email);
    if (!code || device.command("login " + email + " " + *code) != "ok")
        return {};
    const QString answer = device.command("enable " + key);
    if (!answer.startsWith("key ") || device.command("foreground 1") != "ok" || !device.await("status", "status 已连接"))
        return {};
    return answer.mid(4);
}

class DeviceAccountTest : public CloudClientTest {
protected:
    QString newHome()
    {
        homes_.push_back(std::make_unique<QTemporaryDir>());
        return homes_.back()->path();
    }

    // Signs the device in and switches sync on; returns the recovery key.
    QString join(DeviceProcess& device, const QString& email, const QString& key = {})
    {
        skipCodeCooldown();
        EXPECT_EQ(device.command("sendcode " + email), "ok");
        const auto code = cloud->latestCode(email);
        EXPECT_TRUE(code);
        EXPECT_EQ(device.command("login " + email + " " + code.value_or(QString())), "ok");
        const QString answer = device.command("enable " + key);
        EXPECT_TRUE(answer.startsWith("key ")) << answer.toStdString();
        EXPECT_EQ(device.command("foreground 1"), "ok");
        EXPECT_TRUE(device.await("status", "status 已连接"));
        return answer.mid(4);
    }

    // Two devices of one new account.
    void joinBoth(DeviceProcess& a, DeviceProcess& b)
    {
        const QString email = newEmail();
        const QString key = join(a, email);
        ASSERT_EQ(key.size(), 43);
        join(b, email, key);
    }

    std::vector<std::unique_ptr<QTemporaryDir>> homes_;
};

} // namespace tavrin::test

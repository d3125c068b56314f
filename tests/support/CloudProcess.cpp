// Starting and stopping tavrin-cloud for tests.
#include "CloudProcess.h"

#include "Backend/Database.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Json/Json.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QThread>

namespace tavrin::test {

// Runs the server as a child process and follows it through two channels: a "listening" line on
// standard output with its URLs and paths, and a log file in the data directory that takes its
// standard error. Construction settles where the data lives, start() launches the program and
// waits for that line, and stop() or kill() ends it but keeps the options and data for another
// start. The destructor stops the server before it drops the private database. Failures to start
// are kept as text in error_ and reported by start() returning false.
CloudProcess::CloudProcess() : CloudProcess(Options{}) {}

CloudProcess::CloudProcess(Options options)
    : options_(std::move(options))
{
    // The "cloud" folder does not exist yet; start() creates it. It goes away with temporary_,
    // while a directory given by the caller is left in place.
    if (options_.dataDirectory.isEmpty()) {
        temporary_ = std::make_unique<QTemporaryDir>();
        options_.dataDirectory = temporary_->filePath(QStringLiteral("cloud"));
    }
    if (!options_.sharedDatabase
        && (options_.database.startsWith(QLatin1String("postgresql://")) || options_.database.startsWith(QLatin1String("postgres://"))))
        createPrivateDatabase();
}

CloudProcess::~CloudProcess()
{
    stop();
    dropPrivateDatabase();
}

// Tests run in parallel against one PostgreSQL server. Servers sharing a database would see each
// other's rows where the server scans more than one account (pruning, ended grants), so every
// process gets a database of its own; restarts of the same process keep it.
void CloudProcess::createPrivateDatabase()
{
    const QString name = QStringLiteral("tavrin_test_%1").arg(QString::fromLatin1(Crypto::randomBytes(8).toHex()));
    try {
        auto admin = Database::open(options_.database);
        // A database name cannot be a bound value; this one is made of hex digits only.
        admin->exec(QStringLiteral("CREATE DATABASE %1").arg(name));
    } catch (const std::exception& e) {
        error_ = QStringLiteral("cannot create a private PostgreSQL database: %1").arg(QString::fromUtf8(e.what()));
        // Remembered instead of thrown, so the failure shows up at start(). privateDatabase_ stays
        // empty, so nothing is dropped later.
        databaseMissing_ = true;
        return;
    }
    // The original URL is kept because PostgreSQL cannot drop the database a connection is using;
    // dropPrivateDatabase() connects through this one.
    adminDatabase_ = options_.database;
    privateDatabase_ = name;
    QUrl url(options_.database);
    url.setPath(QLatin1Char('/') + name);
    options_.database = url.toString();
}

// For a private database this is the rewritten URL, not the one the caller passed in.
QString CloudProcess::databaseLocation() const
{
    if (!options_.database.isEmpty())
        return options_.database;
    return QDir(options_.dataDirectory).filePath(QStringLiteral("cloud.sqlite"));
}

void CloudProcess::dropPrivateDatabase()
{
    if (privateDatabase_.isEmpty())
        return;
    try {
        auto admin = Database::open(adminDatabase_);
        // FORCE ends sessions still open on the database, which would otherwise make the drop
        // fail.
        admin->exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(privateDatabase_));
    } catch (const std::exception&) {
        // The test server is thrown away after the run; a leftover database harms nothing.
    }
    privateDatabase_.clear();
}

QString CloudProcess::programPath() const
{
    return options_.program.isEmpty() ? QStringLiteral(TAVRIN_TEST_BIN_DIR "/tavrin-cloud") : options_.program;
}

bool CloudProcess::running() const
{
    return process_ && process_->state() == QProcess::Running;
}

qint64 CloudProcess::processId() const
{
    return process_ ? process_->processId() : 0;
}

// A process that has already ended is answered at once. process_ is kept, so asking again gives
// the same exit code until stop(), kill() or start() discards it.
std::optional<int> CloudProcess::waitForExit(int timeoutMs)
{
    if (!process_)
        return std::nullopt;
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(timeoutMs))
        return std::nullopt;
    collectOutput();
    if (process_->exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return process_->exitCode();
}

// Reading standard output consumes it, so it is appended; the log file is read again in full and
// replaces log_. As the file is opened for appending, log_ also holds earlier runs on the same
// directory.
void CloudProcess::collectOutput()
{
    if (!process_)
        return;
    pendingStdout_ += process_->readAllStandardOutput();
    QFile log(QDir(options_.dataDirectory).filePath(QStringLiteral("cloud.log")));
    if (log.open(QIODevice::ReadOnly))
        log_ = QString::fromUtf8(log.readAll());
}

qint64 CloudProcess::residentBytes() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(processId()));
    if (processId() == 0 || !status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Call this after a successful start and before the next one: the URLs outlive stop() and kill(),
// but start() clears them.
void CloudProcess::keepPorts()
{
    // The last --port wins, so these override the ephemeral ones.
    options_.extraArguments << QStringLiteral("--port") << QString::number(rest_.port());
    if (relay_.isValid())
        options_.extraArguments << QStringLiteral("--relay-port") << QString::number(relay_.port());
}

bool CloudProcess::start(int timeoutMs)
{
    stop();
    if (databaseMissing_)
        return false; // error_ says why
    // Cleared so that a valid rest_ below can only come from this run's listening line.
    rest_ = relay_ = QUrl();
    pendingStdout_.clear();
    process_ = std::make_unique<QProcess>();
    // The log goes to a file, so a chatty server never blocks on a full pipe.
    QDir().mkpath(options_.dataDirectory);
    process_->setStandardErrorFile(QDir(options_.dataDirectory).filePath(QStringLiteral("cloud.log")), QIODevice::Append);
    QStringList arguments{QStringLiteral("--data"), options_.dataDirectory, QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--relay-port"), QStringLiteral("0")};
    if (!options_.database.isEmpty())
        arguments << QStringLiteral("--database") << options_.database;
    arguments << options_.extraArguments;
    QProcessEnvironment environment = options_.baseEnvironment.value_or(QProcessEnvironment::systemEnvironment());
    // Only the first "=" separates name and value: "A=b=c" sets A to "b=c".
    for (const QString& entry : options_.environment)
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process_->setProcessEnvironment(environment);
    process_->start(programPath(), arguments);
    if (!process_->waitForStarted(5'000)) {
        error_ = QStringLiteral("cannot start %1: %2").arg(programPath(), process_->errorString());
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // The short wait lets the loop notice an exit or the deadline even when the program prints
        // nothing.
        process_->waitForReadyRead(100);
        collectOutput();
        const int end = pendingStdout_.indexOf('\n');
        // The line is read only once its newline has arrived, and it must be the first thing the
        // program prints.
        if (end >= 0 && pendingStdout_.startsWith("listening ")) {
            const QString line = QString::fromUtf8(pendingStdout_.left(end));
            for (const QString& field : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const int eq = field.indexOf(QLatin1Char('='));
                // Skips words without "=", such as the leading "listening".
                if (eq < 0)
                    continue;
                const QString key = field.left(eq);
                const QString value = field.mid(eq + 1);
                if (key == QLatin1String("rest"))
                    rest_ = QUrl(value);
                else if (key == QLatin1String("relay"))
                    relay_ = QUrl(value);
                else if (key == QLatin1String("ca"))
                    ca_ = value;
                else if (key == QLatin1String("outbox"))
                    outbox_ = value;
            }
            pendingStdout_.remove(0, end + 1);
            // Only the REST address is required; a server without a relay leaves relay_ empty.
            if (rest_.isValid())
                return true;
        }
        if (process_->state() != QProcess::Running) {
            collectOutput();
            error_ = QStringLiteral("tavrin-cloud exited: %1").arg(log_);
            return false;
        }
    }
    // The process is left running here; the next start(), stop() or the destructor ends it.
    error_ = QStringLiteral("no listening line from tavrin-cloud: %1").arg(log_);
    return false;
}

void CloudProcess::stop()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(10'000)) {
            process_->kill();
            process_->waitForFinished(5'000);
        }
    }
    // Must come before the reset, since collectOutput() does nothing without a process.
    collectOutput();
    process_.reset();
}

void CloudProcess::kill()
{
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5'000);
    }
    collectOutput();
    process_.reset();
}

// Looks at least once, even with a time-out of 0. Reverse name order gives the newest message
// first as long as the file names sort by time of writing.
std::optional<QString> CloudProcess::latestCode(const QString& email, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    do {
        QDir dir(outbox_);
        const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::Reversed);
        for (const QString& name : files) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            try {
                const json message = Json::parse(file.readAll().trimmed());
                if (Json::string(message, "to") == email)
                    return Json::string(message, "code");
            } catch (const DecodeError&) {
            }
        }
        // Blocks this thread without running its event loop; the server is a separate process and
        // carries on.
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

} // namespace tavrin::test

// What the end-to-end tests of real windows share: an X server of their own (Xvfb), waiting on the
// event loop instead of sleeping, and helper programs that answer line commands.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin::test {

// Waits on the event loop, never sleeping blind.
template <class Condition>
inline bool waitUntil(Condition condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Runs a program to its end (bounded) and returns what it printed, trimmed.
inline QString run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, int timeoutMs = 60'000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// A server that prints one line once it is ready (Xvfb its display number, dbus-daemon its address).
class LineDaemon {
public:
    bool start(const QString& program, const QStringList& arguments)
    {
        process_.start(program, arguments);
        if (!process_.waitForStarted(10'000))
            return false;
        QByteArray out;
        waitUntil([&] { out += process_.readAllStandardOutput(); return out.contains('\n') || process_.state() != QProcess::Running; }, 20'000);
        line_ = QString::fromLatin1(out.trimmed());
        return out.contains('\n');
    }
    ~LineDaemon()
    {
        process_.terminate();
        if (!process_.waitForFinished(5'000))
            process_.kill();
        process_.waitForFinished(2'000);
    }
    QString line() const { return line_; }

private:
    QProcess process_;
    QString line_;
};

// An X server of its own; the display number comes back through -displayfd.
class VirtualDisplay {
public:
    bool start()
    {
        return daemon_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                      QStringLiteral("480x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    }
    QString name() const { return QStringLiteral(":") + daemon_.line(); }

private:
    LineDaemon daemon_;
};

// A helper program that answers line commands on stdout.
class LineProgram {
public:
    LineProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env)
    {
        process_.setProcessEnvironment(env);
        process_.setProgram(program);
        process_.setArguments(arguments);
        process_.start();
        process_.waitForStarted(30'000);
    }
    ~LineProgram()
    {
        if (process_.state() == QProcess::Running) {
            process_.closeWriteChannel();
            if (!process_.waitForFinished(10'000))
                process_.kill();
            process_.waitForFinished(5'000);
        }
    }
    // The next line that is not a log line.
    QString reply(int timeoutMs = 60'000)
    {
        QString line;
        waitUntil([&] {
            while (process_.canReadLine()) {
                const QString l = QString::fromUtf8(process_.readLine()).trimmed();
                if (!l.startsWith(QStringLiteral("log ")) && !l.isEmpty()) {
                    line = l;
                    return true;
                }
            }
            return process_.state() != QProcess::Running && !process_.canReadLine();
        }, timeoutMs);
        return line;
    }
    QString ask(const QString& command, int timeoutMs = 60'000)
    {
        process_.write((command + u'\n').toUtf8());
        return reply(timeoutMs);
    }
    void close() { process_.closeWriteChannel(); }

private:
    QProcess process_;
};

// A real program under test, its log on stderr kept whole. Standard input stays open until
// closeInput(), as a launcher's pipe would, or is the output of `feeder` (started afterwards by the
// caller), as a shell pipeline gives it.
class LoggedProgram {
public:
    LoggedProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                  QProcess* feeder = nullptr)
    {
        process_.setProcessEnvironment(env);
        if (feeder)
            feeder->setStandardOutputProcess(&process_);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                         [this] { log_ += QString::fromUtf8(process_.readAllStandardError()); });
        started_.start();
        process_.start(program, arguments);
        process_.waitForStarted(30'000);
    }
    ~LoggedProgram() { stop(); }
    // Ends the program (as the desktop does at log-out) and keeps the rest of its log.
    void stop()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(20'000))
                process_.kill();
            process_.waitForFinished(5'000);
        }
        log_ += QString::fromUtf8(process_.readAllStandardError());
    }
    bool waitForLog(const QString& text, int timeoutMs)
    {
        return waitUntil([&] { return log_.contains(text) || process_.state() != QProcess::Running; }, timeoutMs)
            && log_.contains(text);
    }
    bool waitForLog(const QRegularExpression& pattern, int timeoutMs)
    {
        return waitUntil([&] { return pattern.match(log_).hasMatch() || process_.state() != QProcess::Running; }, timeoutMs)
            && pattern.match(log_).hasMatch();
    }
    void write(const QByteArray& data) { process_.write(data); }
    void closeInput() { process_.closeWriteChannel(); }
    // The exit status once the program ended within the time, else nothing.
    std::optional<int> waitForExit(int timeoutMs)
    {
        if (!waitUntil([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs))
            return std::nullopt;
        log_ += QString::fromUtf8(process_.readAllStandardError());
        if (process_.exitStatus() != QProcess::NormalExit)
            return std::nullopt;
        return process_.exitCode();
    }
    bool running() const { return process_.state() == QProcess::Running; }
    qint64 pid() const { return process_.processId(); }
    qint64 sinceStart() const { return started_.elapsed(); }
    const QString& log() const { return log_; }

private:
    QProcess process_;
    QString log_;
    QElapsedTimer started_;
};

} // namespace tavrin::test

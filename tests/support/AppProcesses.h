// The processes of the app's end-to-end tests: an X server of its own (Xvfb), the real `tavrin`
// with its log, line-driven helper programs, and waits that run the event loop instead of sleeping.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace tavrin::test {

inline const QString binDir = QStringLiteral(TAVRIN_TEST_BIN_DIR);
inline const QString shotDir = QStringLiteral(TAVRIN_TEST_BIN_DIR "/../screenshots");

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

// An X server of its own; the display number comes back through -displayfd.
class VirtualDisplay {
public:
    bool start()
    {
        process_.setProgram(QStringLiteral("Xvfb"));
        process_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("480x900x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        process_.start();
        if (!process_.waitForStarted(10'000))
            return false;
        QByteArray out;
        if (!waitUntil([&] { out += process_.readAllStandardOutput(); return out.contains('\n') || process_.state() != QProcess::Running; }, 20'000))
            return false;
        display_ = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
        return out.contains('\n');
    }
    ~VirtualDisplay()
    {
        process_.terminate();
        process_.waitForFinished(5'000);
    }
    QString name() const { return display_; }

private:
    QProcess process_;
    QString display_;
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

// The running app: its log on stderr, kept whole.
class App {
public:
    App(const QProcessEnvironment& env, const QStringList& arguments = {})
    {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&process_, &QProcess::readyReadStandardError, &process_, [this] { log_ += QString::fromUtf8(process_.readAllStandardError()); });
        started_.start();
        process_.start(binDir + QStringLiteral("/tavrin"), arguments);
        process_.waitForStarted(30'000);
    }
    ~App()
    {
        process_.terminate();
        if (!process_.waitForFinished(20'000))
            process_.kill();
        process_.waitForFinished(5'000);
    }
    bool waitForLog(const QString& text, int timeoutMs)
    {
        return waitUntil([&] { return log_.contains(text) || process_.state() != QProcess::Running; }, timeoutMs) && log_.contains(text);
    }
    bool waitForLog(const QRegularExpression& pattern, int timeoutMs)
    {
        return waitUntil([&] { return pattern.match(log_).hasMatch() || process_.state() != QProcess::Running; }, timeoutMs)
            && pattern.match(log_).hasMatch();
    }
    qint64 sinceStart() const { return started_.elapsed(); }
    const QString& log() const { return log_; }

private:
    QProcess process_;
    QString log_;
    QElapsedTimer started_;
};

inline QString run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env, int timeoutMs = 60'000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs))
        p.kill();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace tavrin::test

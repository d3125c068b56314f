// QML's complaints (a failed binding, a binding loop, a TypeError on a null object) are warnings,
// not errors, so a screen that shows them still draws: the window tests look for them and fail.
#pragma once

#include <QMessageLogContext>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <utility>

namespace tavrin::test {

// The lines of a program's log that are QML warnings: those that name a QML file and line, and
// the engine's own ("QQmlComponent: …", "QML Dialog: …").
inline QStringList qmlWarnings(const QString& log)
{
    static const QRegularExpression line(QStringLiteral("^.*(?:(?:qrc|file):/\\S*\\.qml:\\d+|\\bQQml\\w+: |\\bQML \\w+: |Binding loop detected).*$"),
                                         QRegularExpression::MultilineOption);
    QStringList found;
    for (auto m = line.globalMatch(log); m.hasNext();)
        found.append(m.next().captured(0).trimmed());
    return found;
}

// Collects the QML warnings of this process while it lives; other messages go on as before.
class QmlWarningCollector {
public:
    QmlWarningCollector()
    {
        QMutexLocker lock(&mutex());
        previous_ = qInstallMessageHandler(&QmlWarningCollector::handle);
        current() = this;
    }
    ~QmlWarningCollector()
    {
        QMutexLocker lock(&mutex());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    QmlWarningCollector(const QmlWarningCollector&) = delete;
    QmlWarningCollector& operator=(const QmlWarningCollector&) = delete;

    QStringList take()
    {
        QMutexLocker lock(&mutex());
        return std::exchange(warnings_, {});
    }

private:
    static QMutex& mutex()
    {
        static QMutex m;
        return m;
    }
    static QmlWarningCollector*& current()
    {
        static QmlWarningCollector* c = nullptr;
        return c;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        QtMessageHandler previous = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (QmlWarningCollector* c = current()) {
                const QString file = QString::fromUtf8(context.file ? context.file : "");
                const QString located = file.endsWith(QStringLiteral(".qml")) ? file + u':' + QString::number(context.line) + QStringLiteral(": ") + message : message;
                if (type != QtDebugMsg && type != QtInfoMsg && !qmlWarnings(located).isEmpty())
                    c->warnings_.append(located);
                previous = c->previous_;
            }
        }
        if (previous)
            previous(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }

    QtMessageHandler previous_ = nullptr;
    QStringList warnings_;
};

} // namespace tavrin::test

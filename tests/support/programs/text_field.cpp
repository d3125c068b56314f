// A separate program with text fields, for the keyboard's end-to-end tests: it types through
// whatever input method QT_IM_MODULE names and answers on stdout, one line per command:
//   text       -> "text <the focused field's text as a JSON string>"
//   focus      -> "focus true" while its window is active and a field has the focus, else "focus false"
//   submits    -> "submits N": how often a field was submitted (Return in the one-line field, and
//                 in the chat box, where Return sends as chat programs do)
//   focus-top  -> focuses the one-line field at the top of the window; "ok" once it has the focus
//   field      -> "field X Y W H": the focused field's rectangle in screen pixels
//   cursor     -> "cursor X Y W H": its text cursor's rectangle in screen pixels, as input methods get it
//   grab FILE  -> saves the whole screen as a PNG; "ok"
// With `--chat` the window fills the screen and the chat box along its bottom edge has the focus,
// as in a maximised chat program; otherwise one field in a small window. It prints "ready" once
// the window is active with a field focused.
#include <QGuiApplication>
#include <QInputMethod>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("text-field"));
    const bool chat = QGuiApplication::arguments().contains(QStringLiteral("--chat"));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls
Window {
    property bool chat: false
    property int submits: 0
    width: chat ? Screen.width : 460; height: chat ? Screen.height : 200; x: chat ? 0 : 10; y: chat ? 0 : 10
    visible: true; title: "text field"; color: "#eef1f5"
    TextField {
        id: field; objectName: "field"; focus: !chat; width: 400
        anchors.horizontalCenter: parent.horizontalCenter
        y: chat ? 12 : (parent.height - height) / 2
        onAccepted: submits++
    }
    TextArea {
        id: box; objectName: "chat"; visible: chat; focus: chat
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 8 }
        height: 60
        placeholderText: "输入消息，回车发送"
        background: Rectangle { color: "white"; border.color: "#7a8699" }
        Keys.onReturnPressed: (event) => { submits++; event.accepted = true }
    }
})", QUrl());
    QObject* root = component.createWithInitialProperties({{QStringLiteral("chat"), chat}});
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    QQuickItem* field = window->findChild<QQuickItem*>(chat ? QStringLiteral("chat") : QStringLiteral("field"));
    window->requestActivate();
    field->forceActiveFocus();
    auto focused = [&] { return window->isActive() && field->hasActiveFocus(); };
    // Prints `answer` once the window is active with `field` focused.
    QTimer readiness;
    QString pending = QStringLiteral("ready");
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (!focused()) {
            window->requestActivate();
            field->forceActiveFocus();
            return;
        }
        readiness.stop();
        std::printf("%s\n", qPrintable(pending));
        std::fflush(stdout);
    });
    readiness.start(100);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            QCoreApplication::quit();
            return;
        }
        const QString command = QString::fromStdString(line);
        if (command == u"text") {
            const QString text = field->property("text").toString();
            std::printf("text %s\n", QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).constData());
        } else if (command == u"focus") {
            std::printf("focus %s\n", focused() ? "true" : "false");
        } else if (command == u"submits") {
            std::printf("submits %d\n", root->property("submits").toInt());
        } else if (command == u"focus-top") {
            field = window->findChild<QQuickItem*>(QStringLiteral("field"));
            field->forceActiveFocus();
            pending = QStringLiteral("ok");
            readiness.start(100);
            return;
        } else if (command == u"field") {
            const QPointF topLeft = field->mapToGlobal(QPointF(0, 0));
            std::printf("field %d %d %d %d\n", qRound(topLeft.x()), qRound(topLeft.y()), qRound(field->width()), qRound(field->height()));
        } else if (command == u"cursor") {
            const QRectF local = QGuiApplication::inputMethod()->cursorRectangle();
            const QPoint topLeft = window->mapToGlobal(local.topLeft().toPoint());
            std::printf("cursor %d %d %d %d\n", topLeft.x(), topLeft.y(), qRound(local.width()), qRound(local.height()));
        } else if (command.startsWith(u"grab ")) {
            const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(command.mid(5), "PNG");
            std::printf("%s\n", saved ? "ok" : "error grab failed");
        } else {
            std::printf("error unknown command\n");
        }
        std::fflush(stdout);
    });
    return QGuiApplication::exec();
}

// A separate program with one focused text field, for the keyboard's end-to-end test: it types
// through whatever input method QT_IM_MODULE names and answers on stdout, one line per command:
//   text   -> "text <the field's text as a JSON string>"
//   focus  -> "focus true" while its window is active and the field has the focus, else "focus false"
// It prints "ready" once the window is active with the field focused.
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonArray>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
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
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls
Window {
    width: 460; height: 200; x: 10; y: 10; visible: true; title: "text field"
    property alias field: field
    TextField { id: field; objectName: "field"; anchors.centerIn: parent; width: 400; focus: true }
})", QUrl());
    QObject* root = component.create();
    auto* window = qobject_cast<QQuickWindow*>(root);
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto* field = window->findChild<QQuickItem*>(QStringLiteral("field"));
    window->requestActivate();
    field->forceActiveFocus();
    auto focused = [&] { return window->isActive() && field->hasActiveFocus(); };
    QTimer readiness;
    QObject::connect(&readiness, &QTimer::timeout, [&] {
        if (!focused()) {
            window->requestActivate();
            field->forceActiveFocus();
            return;
        }
        readiness.stop();
        std::printf("ready\n");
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
        if (line == "text") {
            const QString text = field->property("text").toString();
            std::printf("text %s\n", QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).constData());
        } else if (line == "focus") {
            std::printf("focus %s\n", focused() ? "true" : "false");
        } else {
            std::printf("error unknown command\n");
        }
        std::fflush(stdout);
    });
    return QGuiApplication::exec();
}

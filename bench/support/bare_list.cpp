// The floor the keyboard's and the app's resident sizes are held to: a bare Qt Quick window with a
// ListView of N rows of text, nothing else loaded. Arguments: rows, width, height. Prints "shown"
// once the first frame with rows has been drawn, then runs until it is ended.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QStringList>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rows = args.value(1, QStringLiteral("1000")).toInt();
    const int width = args.value(2, QStringLiteral("480")).toInt();
    const int height = args.value(3, QStringLiteral("340")).toInt();
    // Rows of the length of an ordinary copy, as the benchmarks' records are.
    QStringList texts;
    texts.reserve(rows);
    for (int i = 0; i < rows; ++i)
        texts << QStringLiteral("记录 %1 的正文，长度和一次普通复制差不多").arg(i);
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("rows"), texts);
    engine.rootContext()->setContextProperty(QStringLiteral("windowWidth"), width);
    engine.rootContext()->setContextProperty(QStringLiteral("windowHeight"), height);
    engine.loadData(QByteArrayLiteral(R"(
import QtQuick
Window {
    visible: true
    width: windowWidth
    height: windowHeight
    ListView {
        objectName: "list"
        anchors.fill: parent
        model: rows
        delegate: Text { width: ListView.view.width; height: 44; text: modelData; verticalAlignment: Text.AlignVCenter }
    }
}
)"));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    bool said = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        if (said)
            return;
        said = true;
        std::printf("shown\n");
        std::fflush(stdout);
    });
    return app.exec();
}

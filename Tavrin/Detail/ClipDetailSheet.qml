// The detail screen as a sheet over the history tab.
import QtQuick
import Tavrin 1.0

Item {
    id: root
    required property var history

    DetailSheetModel {
        id: sheet
        history: root.history
    }

    // Taps outside the sheet do nothing: it closes through "完成", deletion or Escape.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea { anchors.fill: parent }
    }
    Loader {
        anchors.fill: parent
        anchors.topMargin: 10
        active: sheet.model !== null
        focus: true
        Keys.onEscapePressed: sheet.model.done()
        sourceComponent: ClipDetail { model_: sheet.model }
    }
}

// The import screen as a sheet over the history tab; Escape closes it only while no photos are being
// imported, as "取消" does.
import QtQuick
import Tavrin 1.0

Item {
    id: root
    required property var history

    ImportSheetModel {
        id: sheet
        history: root.history
    }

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
        Keys.onEscapePressed: sheet.model.cancel()
        sourceComponent: ImportView { model_: sheet.model }
    }
}

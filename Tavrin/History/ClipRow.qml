// One record: the large area belongs to the row (a click copies, a drag swipes); the favourite button, the source mark and the detail chevron
// sit at the trailing end. The row keeps no state; taps go to the history view model.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

Item {
    id: row
    required property var view
    required property int index
    required property string recordId
    required property string title
    required property string iconSymbol
    required property string thumbnail
    required property bool favorite
    required property string favoriteLabel
    required property string deviceSymbol
    required property bool local
    required property string sourceLabel
    required property string detailLabel

    implicitHeight: layout.implicitHeight + 30

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 20; anchors.rightMargin: 20
        anchors.topMargin: 15; anchors.bottomMargin: 15
        spacing: 8

        // Not a button of its own: the row around it copies on a click and swipes on a drag.
        Item {
            id: main
            Layout.fillWidth: true
            implicitHeight: mainContent.implicitHeight
            RowLayout {
                id: mainContent
                anchors.fill: parent
                spacing: 11
                ClipIcon { thumbnail: row.thumbnail; symbol: row.iconSymbol }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        Layout.fillWidth: true
                        text: row.title
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 15
                        font.weight: Font.Medium
                        color: Theme.ink
                    }
                    Text {
                        Layout.fillWidth: true
                        // Only this line follows the one-second tick.
                        text: { row.view.tick; return row.view.rows.compactMetadata(row.index) }
                        Accessible.name: { row.view.tick; return row.view.rows.metadata(row.index) }
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        font.pixelSize: 11
                        color: "#8a8a8e"
                    }
                }
            }
        }

        RowLayout {
            spacing: 6
            Layout.fillWidth: false
            AbstractButton {
                implicitWidth: 34; implicitHeight: 44
                Accessible.name: row.favoriteLabel
                onClicked: row.view.toggleFavorite(row.recordId)
                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        symbol: row.favorite ? "FavoriteFilled" : "FavoriteOutline"
                        pointSize: 19
                        color: row.favorite ? Theme.blue : Qt.rgba(0.49, 0.57, 0.67, 1)
                    }
                }
            }
            Rectangle { width: 1; height: 20; color: Qt.rgba(0.54, 0.54, 0.56, 0.2) }
            Item {
                implicitWidth: 24; implicitHeight: 24
                Accessible.name: row.sourceLabel
                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: row.deviceSymbol
                    pointSize: 14
                    color: row.local ? Theme.blue : "#8a8a8e"
                }
            }
            AbstractButton {
                implicitWidth: 24; implicitHeight: 44
                Accessible.name: row.detailLabel
                onClicked: row.view.openDetail(row.recordId)
                contentItem: Item {
                    SymbolIcon { anchors.centerIn: parent; symbol: "chevron.right"; pointSize: 13; color: "#c4c4c7" }
                }
            }
        }
    }
}

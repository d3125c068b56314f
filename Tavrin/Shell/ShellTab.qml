// One tab button of the shell: its symbol over its title, selecting the tab of its tag.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0
import "qrc:/TavrinKit"

TabButton {
    id: tab
    required property int tag
    required property string title
    required property string symbol
    required property var shell
    readonly property bool selected: shell.selectedTab === tag
    implicitHeight: 56
    Accessible.name: title
    onClicked: shell.selectedTab = tag
    background: Item {}
    contentItem: ColumnLayout {
        spacing: 2
        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            symbol: tab.symbol
            pointSize: 22
            color: tab.selected ? Theme.blue : "#8e8e93"
        }
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: tab.title
            font.pixelSize: 11
            color: tab.selected ? Theme.blue : "#8e8e93"
        }
    }
}

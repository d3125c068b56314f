// One tappable row of a form section: an optional symbol, a title, an optional value or chevron.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0

AbstractButton {
    id: row
    property string symbol
    property string value
    property bool navigates: false
    property bool destructive: false
    Layout.fillWidth: true
    implicitHeight: 46
    // A row with a value is read with it ("Tavrin，Linux 0.1.0 · 测试版").
    Accessible.name: row.value !== "" ? row.text + "，" + row.value : row.text
    background: Rectangle { color: row.down ? "#e5e5ea" : "transparent"; radius: 10 }
    contentItem: RowLayout {
        spacing: 12
        Item { implicitWidth: 4 }
        SymbolIcon { visible: row.symbol !== ""; symbol: row.symbol; pointSize: 18; color: Theme.blue }
        Text {
            Layout.fillWidth: true
            text: row.text
            font.pixelSize: 16
            color: row.destructive ? "#ff3b30" : "black"
        }
        Text { visible: row.value !== ""; text: row.value; font.pixelSize: 16; color: "#6e6e73" }
        SymbolIcon { visible: row.navigates; symbol: "chevron.right"; pointSize: 13; color: "#c7c7cc" }
        Item { implicitWidth: 8 }
    }
}

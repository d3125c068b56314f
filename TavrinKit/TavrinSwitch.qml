// The app's switch: its text at the leading end and the track at the trailing end, filled with the
// tint when on, grey when off, with a white knob.
import QtQuick
import QtQuick.Controls
import Tavrin 1.0

Switch {
    id: control
    font.family: "Noto Sans CJK SC"
    font.pixelSize: 17
    spacing: 12
    padding: 0
    topPadding: 6; bottomPadding: 6
    Accessible.name: text

    indicator: Rectangle {
        implicitWidth: 51
        implicitHeight: 31
        x: control.width - width - control.rightPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.blue : Qt.rgba(0.47, 0.47, 0.5, 0.16)
        opacity: control.enabled ? 1 : 0.45
        Behavior on color { ColorAnimation { duration: 120 } }
        Rectangle {
            x: control.checked ? parent.width - width - 2 : 2
            y: 2
            width: parent.height - 4
            height: width
            radius: width / 2
            color: "white"
            border.color: Qt.rgba(0, 0, 0, 0.06)
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Text {
        text: control.text
        font: control.font
        rightPadding: control.indicator.width + control.spacing
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: control.enabled ? Theme.ink : Theme.faint
    }
}

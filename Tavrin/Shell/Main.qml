// The app's window: the shell with its history tab.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavrin 1.0

ApplicationWindow {
    id: window
    width: 420
    height: 820
    visible: true
    title: "Tavrin"
    palette.highlight: Theme.blue
    font.family: "Noto Sans CJK SC"
}

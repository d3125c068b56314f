// A password field as the accessibility tree should see it: its label and one dot per character.
// Qt 6.4 hands a password field's clear text to every reader of the tree and drops its name, so
// the field itself stays out of the tree under this labelled stand-in.
import QtQuick
import QtQuick.Controls

Item {
    id: secret
    // The accessible name; `value` is what the field holds, `edited` what the user typed.
    property string label
    property string value
    property alias placeholderText: field.placeholderText
    property alias inputMethodHints: field.inputMethodHints
    property alias font: field.font
    signal edited(string text)
    // What readers of the tree get as the field's text.
    readonly property string text: "\u2022".repeat(field.length)

    Accessible.role: Accessible.EditableText
    Accessible.name: secret.label
    Accessible.description: field.placeholderText
    Accessible.focusable: true
    Accessible.focused: field.activeFocus
    implicitHeight: field.implicitHeight

    TextField {
        id: field
        Accessible.ignored: true
        anchors.fill: parent
        echoMode: TextInput.Password
        text: secret.value
        onTextEdited: secret.edited(text)
        background: Item {}
    }
}

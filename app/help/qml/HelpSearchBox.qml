import QtQuick

// The search box: every key release is reported, Return or Enter starts the
// search, the clear button empties the box.
Rectangle {
    id: frame
    signal keyReleased()
    signal startRequested()
    signal clearRequested()
    height: 26
    border.color: input.activeFocus ? "#5a8ad8" : "#a0a0a0"
    radius: 3

    TextInput {
        id: input
        objectName: "searchText"
        anchors.left: parent.left
        anchors.right: clear.left
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 5
        clip: true
        font.family: helpFont
        font.pixelSize: 13
        Keys.onReleased: frame.keyReleased()
        Keys.onReturnPressed: frame.startRequested()
        Keys.onEnterPressed: frame.startRequested()
    }
    Text {
        id: clear
        anchors.right: parent.right
        anchors.rightMargin: 5
        anchors.verticalCenter: parent.verticalCenter
        text: "\u2715"
        font.pixelSize: 12
        MouseArea {
            anchors.fill: parent
            onClicked: {
                input.text = ""
                frame.clearRequested()
            }
        }
    }
}

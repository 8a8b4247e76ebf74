import QtQuick

// One line of news above the main view. A text shown for a while goes away
// by itself; unshow removes the text only when it is the one shown.
Rectangle {
    id: bar

    property alias text: label.text
    readonly property int timeoutMs: 6000

    height: 32
    color: "#fff6d5"

    function show(newText, timed) {
        label.text = newText
        if (timed && newText !== "")
            hideTimer.restart()
        else
            hideTimer.stop()
    }

    function unshow(oldText) {
        if (label.text === oldText)
            show("", false)
    }

    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: "#d9c77a"
    }

    Text {
        id: label
        objectName: "notificationText"
        anchors.left: parent.left
        anchors.right: closeArea.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: Text.AlignLeft
        elide: Text.ElideRight
        color: "#333333"
        font.pixelSize: 14
    }

    MouseArea {
        id: closeArea
        objectName: "notificationClose"
        anchors.right: parent.right
        width: 32
        height: parent.height
        onClicked: bar.show("", false)
        Text {
            anchors.centerIn: parent
            text: "\u00d7"
            color: "#666666"
            font.pixelSize: 18
        }
    }

    Timer {
        id: hideTimer
        interval: bar.timeoutMs
        onTriggered: bar.show("", false)
    }
}

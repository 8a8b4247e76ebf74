import QtQuick

// News above the main view. The bar grows with its text (failure texts run
// to several lines), so that nothing of it is cut or drawn outside it. A
// text shown for a while goes away by itself; unshow removes the text only
// when it is the one shown.
Rectangle {
    id: bar

    property alias text: label.text
    readonly property int timeoutMs: 6000
    readonly property int minimumHeight: 32
    readonly property int verticalPadding: 7

    height: Math.max(minimumHeight, Math.ceil(label.implicitHeight) + 2 * verticalPadding)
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
        // Messages carry names from phones and files: never markup.
        textFormat: Text.PlainText
        anchors.left: parent.left
        anchors.right: closeArea.left
        anchors.leftMargin: 12
        // One line sits in the middle of the bar; more lines make it grow.
        y: Math.round((bar.height - height) / 2)
        horizontalAlignment: Text.AlignLeft
        // Long names of files and folders have no spaces to break at.
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        color: "#333333"
        font.pixelSize: 14
    }

    MouseArea {
        id: closeArea
        objectName: "notificationClose"
        anchors.right: parent.right
        width: 32
        height: bar.minimumHeight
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

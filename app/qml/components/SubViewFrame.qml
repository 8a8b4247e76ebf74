import QtQuick

// What the sub-views share: a title line, their content below it, and the
// topic the help opens at while the sub-view is shown.
Rectangle {
    id: frame

    property alias title: titleText.text
    property alias titleObjectName: titleText.objectName
    property string helpTopic: ""
    default property alias content: body.data

    signal closed()

    color: "#f7f7f7"

    Text {
        id: titleText
        objectName: "subViewTitle"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        horizontalAlignment: Text.AlignLeft
        font.pixelSize: 17
        font.bold: true
        color: "#333333"
    }

    Rectangle {
        id: stripe
        anchors.top: titleText.bottom
        anchors.topMargin: 8
        width: parent.width
        height: 1
        color: "#adadad"
    }

    Item {
        id: body
        anchors.top: stripe.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
    }
}

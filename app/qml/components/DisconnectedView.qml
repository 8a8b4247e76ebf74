import QtQuick

// The view without a phone.
Rectangle {
    color: "#ffffff"

    Image {
        id: picture
        objectName: "disconnectedPicture"
        anchors.left: parent.left
        anchors.leftMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        width: 110
        height: 160
        fillMode: Image.PreserveAspectFit
        source: "../images/phone_disconnected.png"
    }

    Column {
        anchors.left: picture.right
        anchors.leftMargin: 30
        anchors.verticalCenter: parent.verticalCenter
        spacing: 14

        Text {
            objectName: "disconnectedTitle"
            width: 330
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.WordWrap
            text: qsTr("No phone connected")
            font.pixelSize: 20
            font.bold: true
            color: "#333333"
        }
        DisconnectedTips {
            objectName: "disconnectedTips"
        }
    }
}

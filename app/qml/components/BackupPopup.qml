import QtQuick
import "qrc:/Teluma_UI/components"

// Asks before a backup or a restore starts.
Rectangle {
    id: popup

    property alias text: message.text
    property alias acceptText: acceptButton.text

    signal accepted()
    signal rejected()

    visible: false
    color: "#c0000000"

    function ask(question, confirmText) {
        message.text = question
        acceptButton.text = confirmText
        visible = true
    }

    // Swallows clicks on what lies below.
    MouseArea { anchors.fill: parent }

    Rectangle {
        anchors.centerIn: parent
        width: parent.width - 60
        height: 130
        radius: 4
        color: "#ffffff"

        Text {
            id: message
            objectName: "backupPopupText"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 14
            horizontalAlignment: Text.AlignLeft
            wrapMode: Text.WordWrap
            font.pixelSize: 13
            color: "#333333"
        }
        Row {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            spacing: 8
            Button {
                objectName: "backupPopupCancel"
                text: qsTr("Cancel")
                color: "grey"
                onClicked: {
                    popup.visible = false
                    popup.rejected()
                }
            }
            Button {
                id: acceptButton
                objectName: "backupPopupAccept"
                onClicked: {
                    popup.visible = false
                    popup.accepted()
                }
            }
        }
    }
}

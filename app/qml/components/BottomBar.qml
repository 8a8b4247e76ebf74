import QtQuick
import "qrc:/Teluma_UI/components"

// Backup, Settings, Help and About along the bottom of the window.
Rectangle {
    id: bar

    property bool backupAvailable: false
    property bool helpOpen: false

    signal backupRequested()
    signal settingsRequested()
    signal helpRequested()
    signal aboutRequested()

    height: 46
    color: "#f2f2f2"

    Rectangle {
        width: parent.width
        height: 1
        color: "#adadad"
    }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Button {
            objectName: "backupButton"
            text: qsTr("Backup")
            color: "grey"
            visible: bar.backupAvailable
            onClicked: bar.backupRequested()
        }
        Button {
            objectName: "settingsButton"
            text: qsTr("Settings")
            color: "grey"
            onClicked: bar.settingsRequested()
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Button {
            objectName: "helpButton"
            text: qsTr("Help")
            color: "grey"
            bEnabled: !bar.helpOpen
            onClicked: if (bEnabled) bar.helpRequested()
        }
        Button {
            objectName: "aboutButton"
            text: qsTr("About")
            color: "grey"
            onClicked: bar.aboutRequested()
        }
    }
}

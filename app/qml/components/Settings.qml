import QtQuick
import "qrc:/Teluma_UI/components"

// The application's settings and the three media rules. The application's
// settings are stored on OK, and Cancel gives back the stored values; a
// media rule's box and source take effect at once, in their model.
SubViewFrame {
    id: view
    objectName: "settingsView"
    title: qsTr("Settings")
    titleObjectName: "settingsTitle"
    helpTopic: "Settings.htm"

    Flickable {
        id: page
        anchors.fill: parent
        anchors.bottomMargin: 40
        contentHeight: content.height
        clip: true

        Column {
            id: content
            width: page.width
            spacing: 8

            MusicSettings { width: content.width }
            PhotosSettings { width: content.width }
            VideosSettings { width: content.width }

            Rectangle { width: content.width; height: 1; color: "#d0d0d0" }

            Checkbox {
                // The box places its label for right-to-left itself: the view's
                // mirroring must not mirror the label's alignment once more.
                LayoutMirroring.enabled: false
                LayoutMirroring.childrenInherit: true
                objectName: "openAutomaticallyCheckbox"
                width: content.width
                label: qsTr("Open this application when a phone is connected")
                checked: !!SettingsInterface?.openAutomatically
                onCheckboxClicked: function(status) { SettingsInterface.openAutomatically = status }
            }
            Checkbox {
                // The box places its label for right-to-left itself: the view's
                // mirroring must not mirror the label's alignment once more.
                LayoutMirroring.enabled: false
                LayoutMirroring.childrenInherit: true
                objectName: "syncAutomaticallyCheckbox"
                width: content.width
                label: qsTr("Sync automatically when a phone is connected")
                checked: !!SettingsInterface?.syncAutomatically
                onCheckboxClicked: function(status) { SettingsInterface.syncAutomatically = status }
            }
            Checkbox {
                // The box places its label for right-to-left itself: the view's
                // mirroring must not mirror the label's alignment once more.
                LayoutMirroring.enabled: false
                LayoutMirroring.childrenInherit: true
                objectName: "updateAutomaticallyCheckbox"
                width: content.width
                label: qsTr("Look for updates automatically")
                checked: !!SettingsInterface?.updateAutomatically
                onCheckboxClicked: function(status) { SettingsInterface.updateAutomatically = status }
            }

            Text {
                // The whole line, so that right to left (the alignment is
                // mirrored with the view) it starts at the right.
                width: content.width
                horizontalAlignment: Text.AlignLeft
                text: qsTr("Proxy sign-in")
                font.pixelSize: 13
                font.bold: true
                color: "#333333"
            }
            Row {
                spacing: 8
                LineEdit {
                    id: proxyUser
                    objectName: "proxyUsernameEdit"
                    width: 180
                    txtInit: qsTr("User name")
                    text: SettingsInterface?.proxyUsername ?? ""
                }
                // The stored password is never shown: only a new one is typed.
                LineEdit {
                    id: proxyPassword
                    objectName: "proxyPasswordEdit"
                    width: 180
                    bPasswd: true
                    txtInit: SettingsInterface?.proxyPasswordSet ? qsTr("(unchanged)") : qsTr("Password")
                }
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 8
        Button {
            objectName: "settingsCancelButton"
            text: qsTr("Cancel")
            color: "grey"
            onClicked: {
                SettingsInterface.revert()
                view.closed()
            }
        }
        Button {
            objectName: "settingsOkButton"
            text: qsTr("OK")
            onClicked: {
                SettingsInterface.proxyUsername = proxyUser.text
                if (proxyPassword.text !== "")
                    SettingsInterface.proxyPassword = proxyPassword.text
                SettingsInterface.commit()
                view.closed()
            }
        }
    }
}

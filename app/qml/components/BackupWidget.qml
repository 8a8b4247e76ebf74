import QtQuick
import "qrc:/Teluma_UI/components"

// Backing up the phone and restoring one of its backups.
SubViewFrame {
    id: view
    objectName: "backupView"
    title: qsTr("Backup and restore")
    titleObjectName: "backupTitle"
    helpTopic: "Backup_and_restore/Teluma_backup.htm"

    signal backupRequested()
    signal restoreRequested(int index)

    property bool restoring: false

    Text {
        id: intro
        objectName: "backupIntro"
        width: parent.width
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.WordWrap
        text: qsTr("A backup keeps your phone's contacts, messages and settings on this computer.")
        font.pixelSize: 13
        color: "#333333"
    }

    Checkbox {
        // The box places its label for right-to-left itself: the view's
        // mirroring must not mirror the label's alignment once more.
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        id: weekly
        objectName: "weeklyBackupCheckbox"
        anchors.top: intro.bottom
        anchors.topMargin: 8
        width: parent.width
        label: qsTr("Back up the phone every week")
        checked: !!SettingsInterface?.backupAutomatically
        // Stored at once, without the Settings view's OK.
        onCheckboxClicked: function(status) { SettingsInterface.setBackupAutomatically(status, true) }
    }

    RestoreSelection {
        id: points
        objectName: "restoreSelection"
        anchors.top: weekly.bottom
        anchors.topMargin: 8
        anchors.bottom: buttons.top
        anchors.bottomMargin: 8
        width: parent.width
    }

    Text {
        objectName: "backupFolderLink"
        anchors.left: parent.left
        anchors.verticalCenter: buttons.verticalCenter
        text: qsTr("Open backup folder")
        font.pixelSize: 12
        font.underline: true
        color: "#1d82da"
        MouseArea {
            anchors.fill: parent
            onClicked: BackupInterface.openBackupFolder()
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 8
        Button {
            objectName: "backupCloseButton"
            text: qsTr("Close")
            color: "grey"
            onClicked: view.closed()
        }
        Button {
            objectName: "restoreButton"
            text: qsTr("Restore")
            color: "black"
            bEnabled: points.current >= 0 && FlowState.transferType === 0
            onClicked: {
                if (!bEnabled)
                    return
                view.restoring = true
                popup.ask(qsTr("Restoring replaces what is on the phone with the chosen backup. The phone restarts afterwards."),
                          qsTr("Restore"))
            }
        }
        Button {
            objectName: "backupNowButton"
            text: qsTr("Back up now")
            bEnabled: FlowState?.transferType === 0
            onClicked: {
                if (!bEnabled)
                    return
                view.restoring = false
                popup.ask(qsTr("Back up the phone now? Keep it connected until the backup has finished."),
                          qsTr("Back up"))
            }
        }
    }

    BackupPopup {
        id: popup
        objectName: "backupPopup"
        parent: view
        anchors.fill: parent
        onAccepted: {
            if (view.restoring)
                view.restoreRequested(points.current)
            else
                view.backupRequested()
            view.closed()
        }
    }
}

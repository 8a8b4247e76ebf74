import QtQuick
import QtQuick.Controls as Controls
import "qrc:/Teluma_UI/components"
import "../scripts/folderbrowsing.js" as FolderBrowsing

// The sync rule of one media kind: whether it syncs, and from which
// application or folder of the computer.
Column {
    id: settings

    // A PC-side media model.
    required property var model
    // "music", "photos" or "videos".
    required property string kind
    property alias label: ruleBox.label

    spacing: 6

    function refreshFolder() {
        folderText.text = settings.model.currentIsFolder
            ? FolderBrowsing.displayName(NativeFolderBrowser, settings.model.selectedFolder()) : ""
    }

    // The rule's state has no change signal: it is read when the view opens.
    Component.onCompleted: {
        ruleBox.checked = settings.model.ruleEnabled()
        refreshFolder()
    }

    Checkbox {
        id: ruleBox
        objectName: settings.kind + "RuleCheckbox"
        width: settings.width
        onCheckboxClicked: function(status) { settings.model.checkboxRuleState = status }
    }

    Row {
        spacing: 8
        leftPadding: 24
        Controls.ComboBox {
            id: sources
            objectName: settings.kind + "SourceChooser"
            width: 200
            height: 26
            enabled: ruleBox.checked
            model: settings.model?.supportedApps ?? []
            onActivated: function(index) {
                // The model always lists the browse entry last, after the
                // applications; it is a choice of the chooser, not a source.
                if (index === count - 1) {
                    if (!FolderBrowsing.browse(NativeFolderBrowser, settings.model, true))
                        settings.model.selectPreviousApp()
                } else {
                    settings.model.selectApp(settings.model.supportedApps[index])
                }
                settings.refreshFolder()
            }
        }
        Text {
            id: folderText
            objectName: settings.kind + "FolderText"
            textFormat: Text.PlainText
            anchors.verticalCenter: parent.verticalCenter
            width: 200
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignLeft
            font.pixelSize: 12
            color: "#555555"
        }
    }
}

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

    // The rule's source as the model last named it: an application's name,
    // or the chosen folder's.
    property string sourceName: ""
    // The chosen folder as the chooser shows it ("" for an application).
    property string folderName: ""

    function refreshFolder() {
        var folder = settings.model.currentIsFolder ? settings.model.selectedFolder() : ""
        folderName = FolderBrowsing.displayName(NativeFolderBrowser, folder)
        folderText.text = folder
    }

    // The chooser shows the rule's source: its application, or the folder
    // entry (shown with the folder's name); nothing when it has none.
    function showSource() {
        refreshFolder()
        if (settings.model.currentIsFolder)
            sources.currentIndex = sources.count - 1
        else
            sources.currentIndex = sources.count > 1 ? (settings.model.supportedApps ?? []).indexOf(sourceName) : -1
    }

    // The model names the rule's source whenever its list or its choice
    // changes; the chooser's list follows the same signal, so the source is
    // shown once both have been taken.
    Connections {
        target: settings.model
        function onSupportedAppsReady(selectedApplication) {
            settings.sourceName = selectedApplication
            showSourceLater.restart()
        }
        function onCurrentIsFolderChanged() { showSourceLater.restart() }
    }
    Timer {
        id: showSourceLater
        interval: 0
        onTriggered: settings.showSource()
    }

    // The rule's state has no change signal: it is read when the view opens,
    // and the model is asked to name the rule's source again.
    Component.onCompleted: {
        ruleBox.checked = settings.model.ruleEnabled()
        settings.model.selectPreviousApp()
    }

    Checkbox {
        // The box places its label for right-to-left itself: the view's
        // mirroring must not mirror the label's alignment once more.
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        id: ruleBox
        objectName: settings.kind + "RuleCheckbox"
        width: settings.width
        onCheckboxClicked: function(status) { settings.model.checkboxRuleState = status }
    }

    // As wide as the rule, so that right to left the list is mirrored to
    // stand under the label, which starts at the right. The row's padding
    // is not mirrored: the indent is given on both sides.
    Row {
        width: settings.width
        spacing: 8
        leftPadding: 24
        rightPadding: 24
        Controls.ComboBox {
            id: sources
            objectName: settings.kind + "SourceChooser"
            width: 200
            height: 26
            enabled: ruleBox.checked
            model: settings.model?.supportedApps ?? []
            displayText: settings.model?.currentIsFolder && settings.folderName !== "" ? settings.folderName : currentText
            // A name longer than the list is cut with an ellipsis inside it,
            // not drawn over the folder beside it; names come from the
            // user's folders: never markup.
            contentItem: Text {
                leftPadding: 4 - sources.padding
                rightPadding: 4 - sources.padding
                text: sources.displayText
                textFormat: Text.PlainText
                font: sources.font
                color: sources.palette.buttonText
                // Set, so that the view's mirroring puts it at the right.
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            onActivated: function(index) {
                // The model always lists the browse entry last, after the
                // applications; it is a choice of the chooser, not a source.
                if (index === count - 1) {
                    if (!FolderBrowsing.browse(NativeFolderBrowser, settings.model, true, settings.kind)) {
                        settings.model.selectPreviousApp()
                        settings.showSource()
                        // Cancelled with no source ever chosen: a rule
                        // without a source syncs nothing and is not left on.
                        if (sources.currentIndex < 0 && !settings.model.currentIsFolder) {
                            ruleBox.checked = false
                            settings.model.checkboxRuleState = false
                        }
                        return
                    }
                } else {
                    // The model names its new source only when the rule
                    // changes; the chooser shows the user's choice at once.
                    settings.sourceName = settings.model.supportedApps[index]
                    settings.model.selectApp(settings.sourceName)
                }
                settings.showSource()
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

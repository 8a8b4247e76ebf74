import QtQuick
import "qrc:/Teluma_UI/components"
import "../scripts/folderbrowsing.js" as FolderBrowsing

// What the three selection views share: the select-all box, and Save and
// Cancel, which hand the working selection back to the model. A folder
// chosen as the source is synced whole: the view says so in place of a
// selection.
SubViewFrame {
    id: view

    // A PC-side media model.
    required property var model
    property alias selectAllObjectName: selectAll.objectName
    // The model's select-all property ("checkboxSelectAllItems", or the
    // music artists' own).
    property string selectAllProperty: "checkboxSelectAllItems"
    default property alias selectionContent: area.data
    readonly property bool wholeFolder: !!view.model?.currentIsFolder

    function confirm(accepted) {
        view.model.selectionConfirmed(accepted)
        view.closed()
    }

    Text {
        objectName: "wholeFolderNote"
        visible: view.wholeFolder
        width: parent.width
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        //: %1 is the folder chosen as the source in Settings.
        text: view.wholeFolder
              ? qsTr("The folder %1 is synced whole: everything in it goes to the phone, so there is nothing to select here.")
                    .arg(FolderBrowsing.displayName(NativeFolderBrowser, view.model.selectedFolder()))
              : ""
        font.pixelSize: 13
        color: "#333333"
    }

    Checkbox {
        // The box places its label for right-to-left itself: the view's
        // mirroring must not mirror the label's alignment once more.
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        id: selectAll
        objectName: "selectAllCheckbox"
        visible: !view.wholeFolder
        width: 200
        label: qsTr("Select all")
        checked: view.model[view.selectAllProperty] === true
        onCheckboxClicked: function(status) { view.model[view.selectAllProperty] = status }
    }

    Item {
        id: area
        visible: !view.wholeFolder
        anchors.top: selectAll.bottom
        anchors.topMargin: 6
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: buttons.top
        anchors.bottomMargin: 6
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        spacing: 8
        Button {
            objectName: "selectionCancelButton"
            text: qsTr("Cancel")
            color: "grey"
            onClicked: view.confirm(false)
        }
        Button {
            objectName: "selectionSaveButton"
            text: qsTr("Save")
            onClicked: view.confirm(true)
        }
    }
}

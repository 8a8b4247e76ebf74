import QtQuick
import "qrc:/Teluma_UI/components"

// What the three selection views share: the select-all box, and Save and
// Cancel, which hand the working selection back to the model.
SubViewFrame {
    id: view

    // A PC-side media model.
    required property var model
    property alias selectAllObjectName: selectAll.objectName
    // The model's select-all property ("checkboxSelectAllItems", or the
    // music artists' own).
    property string selectAllProperty: "checkboxSelectAllItems"
    default property alias selectionContent: area.data

    function confirm(accepted) {
        view.model.selectionConfirmed(accepted)
        view.closed()
    }

    Checkbox {
        id: selectAll
        objectName: "selectAllCheckbox"
        width: 200
        label: qsTr("Select all")
        checked: view.model[view.selectAllProperty] === true
        onCheckboxClicked: function(status) { view.model[view.selectAllProperty] = status }
    }

    Item {
        id: area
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

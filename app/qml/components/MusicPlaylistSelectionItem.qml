import QtQuick
import "qrc:/Teluma_UI/components"

// One row of the music selection: a playlist, an artist, or (indented) one
// of an artist's albums.
Item {
    id: row

    required property int index
    required property string title
    required property var selection
    required property var childItem
    required property var fullItemAmount
    required property var newItemAmount
    // The music model the row belongs to.
    property var selectionModel

    height: 26

    Checkbox {
        // The box places its label for right-to-left itself: the view's
        // mirroring must not mirror the label's alignment once more.
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        objectName: "rowCheckbox"
        x: row.childItem === true ? 24 : 0
        width: row.width - x - amount.width - 8
        wordWrap: false
        label: row.title
        checked: row.selection === true
        onCheckboxClicked: function(status) { row.selectionModel.selectItem(row.index, status) }
    }

    Text {
        id: amount
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: row.newItemAmount !== undefined && row.newItemAmount > 0
              //: Selection row, %1 is the number of new tracks.
              ? qsTr("%1 new").arg(row.newItemAmount)
              : (row.fullItemAmount !== undefined ? String(row.fullItemAmount) : "")
        font.pixelSize: 12
        color: "#777777"
    }
}

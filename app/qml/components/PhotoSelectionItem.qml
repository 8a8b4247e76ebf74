import QtQuick
import "qrc:/Teluma_UI/components"

// One photo album: its thumbnail, name and picture count.
Item {
    id: item

    required property int index
    required property string title
    required property var selection
    required property string photoAlbumThumbnail
    required property var fullItemAmount
    property var selectionModel

    width: 160
    height: 132

    Rectangle {
        id: frame
        x: 10
        width: 140
        height: 90
        color: "#e9e9e9"
        border.color: item.selection === true ? "#1d82da" : "#c8c8c8"
        border.width: item.selection === true ? 2 : 1
        Image {
            objectName: "thumbnail"
            anchors.fill: parent
            anchors.margins: 2
            asynchronous: true
            sourceSize.width: 140
            sourceSize.height: 90
            fillMode: Image.PreserveAspectCrop
            source: item.photoAlbumThumbnail
        }
    }

    Checkbox {
        // The box places its label for right-to-left itself: the view's
        // mirroring must not mirror the label's alignment once more.
        LayoutMirroring.enabled: false
        LayoutMirroring.childrenInherit: true
        objectName: "rowCheckbox"
        anchors.top: frame.bottom
        anchors.topMargin: 4
        x: 10
        width: 140
        wordWrap: false
        label: item.title
        checked: item.selection === true
        onCheckboxClicked: function(status) { item.selectionModel.selectItem(item.index, status) }
    }
}

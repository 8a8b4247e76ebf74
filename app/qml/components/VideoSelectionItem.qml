import QtQuick
import "qrc:/Teluma_UI/components"

// One video: its poster frame and name; a video already on the phone says so.
Item {
    id: item

    required property int index
    required property string title
    required property var selection
    required property string videoPosterArt
    required property var transferred
    property var selectionModel

    width: 160
    height: 132

    Rectangle {
        id: frame
        x: 10
        width: 140
        height: 90
        color: "#202020"
        border.color: item.selection === true ? "#1d82da" : "#c8c8c8"
        border.width: item.selection === true ? 2 : 1
        Image {
            objectName: "thumbnail"
            anchors.fill: parent
            anchors.margins: 2
            asynchronous: true
            sourceSize.width: 140
            sourceSize.height: 90
            fillMode: Image.PreserveAspectFit
            source: item.videoPosterArt
        }
        Text {
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 4
            visible: item.transferred === true
            text: qsTr("On phone")
            font.pixelSize: 11
            color: "#ffffff"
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

import QtQuick

// Text as large as it paints, with an optional tooltip below it.
Item {
    id: labelItem

    property alias text: label.text
    property string tooltipText: ""

    width: label.paintedWidth
    height: label.paintedHeight

    Common { id: common }

    Text {
        id: label
        objectName: "label"
        color: common.fontColor
        font.family: common.fontFamily
        font.pixelSize: common.fontSize
    }

    MouseArea {
        id: area
        property bool tooltipDismissed: false
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onPressed: function(mouse) {
            tooltipDismissed = true
            mouse.accepted = false
        }
        onExited: tooltipDismissed = false
    }

    TooltipLoader {
        text: labelItem.tooltipText
        shown: area.containsMouse && !area.tooltipDismissed
        orientation: "below"
    }
}

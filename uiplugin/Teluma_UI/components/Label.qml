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

    // A press still dismisses the tooltip, and goes on to what lies below.
    TooltipMouseArea {
        id: area
        acceptedButtons: Qt.AllButtons
        onPressed: function(mouse) { mouse.accepted = false }
    }

    TooltipLoader {
        text: labelItem.tooltipText
        shown: area.tooltipShown
        orientation: "below"
    }
}

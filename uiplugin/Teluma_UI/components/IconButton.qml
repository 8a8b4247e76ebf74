import QtQuick

// An image button: a disabled, active or hover image where one applies,
// else the plain icon; with a tooltip.
Item {
    id: iconButton

    property string icon: ""
    property string iconHover: ""
    property string iconDisabled: ""
    property string iconActive: ""
    property bool bActive: false
    property alias txtTooltip: tooltip.text
    property alias tooltipOrientation: tooltip.orientation

    signal iconButtonClicked()
    signal iconButtonEntered()
    signal iconButtonExited()

    width: image.implicitWidth
    height: image.implicitHeight

    Image {
        id: image
        objectName: "image"
        source: {
            if (!iconButton.enabled)
                return iconButton.iconDisabled
            if (iconButton.bActive && iconButton.iconActive !== "")
                return iconButton.iconActive
            if (area.containsMouse)
                return iconButton.iconHover
            return iconButton.icon
        }
    }

    TooltipMouseArea {
        id: area
        onEntered: iconButton.iconButtonEntered()
        onExited: iconButton.iconButtonExited()
        onClicked: iconButton.iconButtonClicked()
    }

    TooltipLoader {
        id: tooltip
        shown: area.tooltipShown
    }
}

import QtQuick

// A push button drawn from border images in one of three colours, with bold
// centred text; it grows with its text and is never smaller than its artwork.
Item {
    id: button

    property string text: "Text"
    // "blue", "black", or anything else for grey.
    property string color: "blue"
    readonly property string colourSet: color === "blue" || color === "black" ? color : "grey"
    // Set one of these to "" for the neutral artwork of that state.
    property string backgroundImage: common.images + "button_" + colourSet + "_normal.png"
    property string activeImage: common.images + "button_" + colourSet + "_pressed.png"
    property string hoverImage: common.images + "button_" + colourSet + "_hover.png"
    property string disabledImage: common.images + "button_" + colourSet + "_disabled.png"
    property alias backgroundImageBorder: normalLook.border
    property alias activeImageBorder: activeLook.border
    property alias hoverImageBorder: hoverLook.border
    property alias disabledImageBorder: disabledLook.border
    property alias tooltipText: tooltip.text
    property int minWidth: 0
    property int minHeight: 0
    property bool bEnabled: true

    signal clicked()

    readonly property bool pressed: area.pressed
    readonly property bool hovered: area.containsMouse

    width: Math.max(minWidth, label.implicitWidth + 36, 90)
    height: Math.max(minHeight, label.implicitHeight + 8, 27)

    Common { id: common }

    component Look: BorderImage {
        anchors.fill: parent
        border { left: 13; right: 13; top: 0; bottom: 0 }
        horizontalTileMode: BorderImage.Repeat
    }
    Look {
        id: normalLook
        visible: button.bEnabled && !button.pressed && !button.hovered
        source: button.backgroundImage !== "" ? button.backgroundImage : common.images + "button.png"
    }
    Look {
        id: hoverLook
        visible: button.bEnabled && !button.pressed && button.hovered
        source: button.hoverImage !== "" ? button.hoverImage : common.images + "button-hover.png"
    }
    Look {
        id: activeLook
        visible: button.bEnabled && button.pressed
        source: button.activeImage !== "" ? button.activeImage : common.images + "button-active.png"
    }
    Look {
        id: disabledLook
        visible: !button.bEnabled
        source: button.disabledImage !== "" ? button.disabledImage : common.images + "button-disabled.png"
    }

    Text {
        id: label
        objectName: "label"
        anchors.centerIn: parent
        anchors.horizontalCenterOffset: button.pressed ? 0 : -1
        anchors.verticalCenterOffset: button.pressed ? 0 : -1
        text: button.text
        color: button.colourSet === "grey" ? common.fontColor : common.fontColor_white
        font.family: common.fontFamily
        font.pixelSize: common.fontSize
        font.bold: true
    }

    TooltipMouseArea {
        id: area
        onClicked: {
            if (button.bEnabled)
                button.clicked()
        }
    }

    TooltipLoader {
        id: tooltip
        objectName: "tooltip"
        shown: area.tooltipShown
    }
}

import QtQuick

// A round mark and its label. A click only tells the current state: the
// owner decides what is checked.
Item {
    id: radio

    property bool checked: false
    // Whether a checked button shows its label in blue.
    property bool changeColor: true
    property alias label: labelText.text
    property alias labelWidth: labelText.width
    property int padding: 7

    signal radiobuttonClicked(bool status)

    width: mark.width + padding + labelText.width
    height: 16

    Common { id: common }

    Image {
        id: mark
        objectName: "mark"
        width: 16
        height: 16
        x: common.rtl ? radio.width - width : 0
        source: {
            var name
            if (!radio.enabled)
                name = radio.checked ? "radiobutton_selected_disabled" : "radiobutton_disabled"
            else if (radio.checked)
                name = area.containsMouse ? "radiobutton_selected_hover" : "radiobutton_selected"
            else
                name = "radiobutton_normal"
            return common.images + name + ".png"
        }
    }

    Text {
        id: labelText
        objectName: "label"
        x: common.rtl ? mark.x - radio.padding - width : mark.width + radio.padding
        anchors.verticalCenter: parent.verticalCenter
        width: implicitWidth
        // Aligned for right to left from common.rtl: the view's mirroring
        // must not flip it back.
        LayoutMirroring.enabled: false
        horizontalAlignment: common.rtl ? Text.AlignRight : Text.AlignLeft
        elide: Text.ElideRight
        font.family: common.fontFamily
        font.pixelSize: common.fontSize
        color: {
            if (!radio.enabled)
                return common.fontColor_disabled
            return radio.checked && radio.changeColor ? common.fontColor_blue : common.fontColor
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: radio.radiobuttonClicked(radio.checked)
    }
}

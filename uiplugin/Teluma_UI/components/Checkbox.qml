import QtQuick

// A check box and its label. A click flips `checked` and tells the new state.
Item {
    id: checkbox

    property bool checked: false
    // Whether a checked box shows its label in blue.
    property bool changeColor: true
    // Wrap a long label, or elide it on the right.
    property bool wordWrap: true
    property alias label: labelText.text
    property alias labelWidth: labelText.width
    property int padding: 7

    signal checkboxClicked(bool status)

    width: 200
    height: Math.max(box.height, labelText.y + labelText.height)

    Common { id: common }

    Image {
        id: box
        objectName: "box"
        width: 16
        height: 16
        x: common.rtl ? checkbox.width - width : 0
        source: {
            var name
            if (!checkbox.enabled)
                name = checkbox.checked ? "checkbox_selected_disabled" : "checkbox_disabled"
            else if (checkbox.checked)
                name = area.containsMouse ? "checkbox_selected_hover" : "checkbox_selected"
            else
                name = "checkbox_normal"
            return common.images + name + ".png"
        }
    }

    Text {
        id: labelText
        objectName: "label"
        // Aligned for right to left from common.rtl: the view's mirroring
        // must not flip it back.
        LayoutMirroring.enabled: false
        // Labels carry names from the user's libraries: never markup.
        textFormat: Text.PlainText
        y: box.y - 1
        x: common.rtl ? box.x - checkbox.padding - width : box.width + checkbox.padding
        width: checkbox.width - box.width - checkbox.padding
        horizontalAlignment: common.rtl ? Text.AlignRight : Text.AlignLeft
        wrapMode: checkbox.wordWrap ? Text.WordWrap : Text.NoWrap
        elide: checkbox.wordWrap ? Text.ElideNone : Text.ElideRight
        font.family: common.fontFamily
        font.pixelSize: common.fontSize
        color: {
            if (!checkbox.enabled)
                return common.fontColor_disabled
            return checkbox.checked && checkbox.changeColor ? common.fontColor_blue : common.fontColor
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            checkbox.checked = !checkbox.checked
            checkbox.checkboxClicked(checkbox.checked)
        }
    }
}

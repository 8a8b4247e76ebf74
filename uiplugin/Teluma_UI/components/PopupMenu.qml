pragma ComponentBehavior: Bound

import QtQuick
import "../scripts/mousemask.js" as MouseMaskScript

// A drop-down choice: a one-line field showing the current choice, and a list
// that opens over it with the last chosen entry lying over the field. A click
// on an entry chooses it; a click anywhere else closes the list unchanged.
Item {
    id: popup

    property int elementsToShow: 5
    property int sbWidth: 8
    property alias current: fieldText.text
    // Plain strings.
    property alias model: list.model
    property alias currentIndex: list.currentIndex
    property alias tooltipText: tooltip.text
    property int fontSize: common.fontSize_dropDown
    property bool bShowScroll: false

    property bool isOpen: false
    // The entry chosen last: the one that opens over the field.
    property int lastIndex: 0

    signal popupOpened()
    signal popupClosed(var selected)

    readonly property real rowHeight: height
    readonly property bool scrollShown: bShowScroll && list.count > elementsToShow

    width: 161
    height: fontSize + 10

    Component.onCompleted: lastIndex = Math.max(0, list.currentIndex)

    function toggle() {
        list.currentIndex = lastIndex
        if (isOpen) {
            onMouseMaskClicked(false)
            return
        }
        // With more entries than rows, the view starts at the chosen entry as
        // far as it can, and the list moves up until that entry is over the
        // field.
        var firstRow = Math.min(lastIndex, Math.max(0, list.count - elementsToShow))
        list.positionViewAtIndex(firstRow, ListView.Beginning)
        listBox.y = -(lastIndex - firstRow) * rowHeight
        isOpen = true
        MouseMaskScript.createMouseMask(popup)
        popupOpened()
    }

    function choose(index, text) {
        current = text
        lastIndex = index
        onMouseMaskClicked(true)
    }

    // Closes the list; `selected` tells whether an entry was chosen.
    function onMouseMaskClicked(selected) {
        if (!isOpen)
            return
        isOpen = false
        list.currentIndex = lastIndex
        popupClosed(selected)
        MouseMaskScript.destroyMouseMask()
    }

    Component.onDestruction: MouseMaskScript.destroyMouseMask()

    Common { id: common }

    Gradient {
        id: highlightGradient
        GradientStop { position: 0; color: "#0f69b9" }
        GradientStop { position: 1; color: "#3481c4" }
    }
    Gradient {
        id: chosenGradient
        GradientStop { position: 0; color: "#a5a6a6" }
        GradientStop { position: 1; color: "#a5a5a5" }
    }

    Rectangle {
        anchors.fill: parent
        visible: fieldArea.containsMouse
        gradient: highlightGradient
    }
    Text {
        id: fieldText
        objectName: "field"
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.right: arrow.left
        anchors.verticalCenter: parent.verticalCenter
        elide: Text.ElideRight
        font.family: common.fontFamily
        font.pixelSize: popup.fontSize
        color: {
            if (!popup.enabled)
                return common.fontColor_disabled
            return fieldArea.containsMouse ? common.fontColor_white : common.fontColor
        }
    }
    Image {
        id: arrow
        anchors.right: parent.right
        anchors.rightMargin: 7
        anchors.verticalCenter: parent.verticalCenter
        visible: fieldArea.containsMouse
        source: common.images + "dropdown_arrows_hover.png"
    }
    TooltipMouseArea {
        id: fieldArea
        onClicked: popup.toggle()
    }

    TopLevelItem {
        id: listBox
        objectName: "list"
        width: popup.width
        height: Math.min(list.count, popup.elementsToShow) * popup.rowHeight
        visible: popup.isOpen

        Rectangle {
            anchors.fill: parent
            color: "white"
            border.color: "#e5e6e7"
            border.width: 1
            radius: 2
        }
        ListView {
            id: list
            objectName: "listView"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            keyNavigationWraps: true
            onCurrentIndexChanged: {
                // An owner's choice while closed is the one that opens.
                if (!popup.isOpen && currentIndex >= 0)
                    popup.lastIndex = currentIndex
            }
            delegate: Item {
                id: row
                required property int index
                required property string modelData
                width: list.width - (popup.scrollShown ? popup.sbWidth : 0)
                height: popup.rowHeight

                readonly property bool highlighted: ListView.isCurrentItem
                readonly property bool chosen: index === popup.lastIndex

                Rectangle {
                    anchors.fill: parent
                    visible: row.highlighted || row.chosen
                    gradient: row.highlighted ? highlightGradient : chosenGradient
                }
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: 12
                    anchors.right: rowArrow.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.modelData
                    elide: Text.ElideRight
                    font.family: common.fontFamily
                    font.pixelSize: popup.fontSize
                    color: row.highlighted ? common.fontColor_white : common.fontColor
                }
                Image {
                    id: rowArrow
                    anchors.right: parent.right
                    anchors.rightMargin: 7
                    anchors.verticalCenter: parent.verticalCenter
                    visible: row.chosen
                    source: common.images + (row.highlighted ? "dropdown_arrows_hover.png" : "dropdown_arrows_normal.png")
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: list.currentIndex = row.index
                    onClicked: popup.choose(row.index, row.modelData)
                }
            }
        }
        ScrollBarMini {
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: popup.sbWidth
            height: parent.height - 8
            visible: popup.scrollShown
            target: list
        }
    }

    TooltipLoader {
        id: tooltip
        shown: fieldArea.tooltipShown && !popup.isOpen
    }
}

pragma ComponentBehavior: Bound

import QtQuick
import "../scripts/mousemask.js" as MouseMaskScript

// A drop-down list without a field of its own: its owner opens it with
// open(), and it grows upwards from its own bottom edge, as wide as its
// widest entry. A click on an entry chooses it; a click anywhere else closes
// the list unchanged.
Item {
    id: popup

    property int elementsToShow: 5
    // Entries with one role, "item".
    property alias model: list.model
    property string current: ""
    property alias currentIndex: list.currentIndex
    property alias tooltipText: tooltip.text
    property int fontSize: common.fontSize_dropDown
    // Owners may set it; the entries follow the application's layout
    // direction instead.
    property bool rtl: false

    property bool isOpen: false

    signal popupOpened()
    signal popupClosed(var selected)

    readonly property real rowHeight: fontSize + 10

    width: 160
    height: fontSize + 10

    function entryText(index) {
        var entries = list.model
        if (!entries)
            return ""
        var entry = Array.isArray(entries) ? entries[index] : entries.get(index)
        return entry ? String(entry.item) : ""
    }

    function entryCount() {
        var entries = list.model
        if (!entries)
            return 0
        return Array.isArray(entries) ? entries.length : entries.count
    }

    Component.onCompleted: {
        var widest = 0
        for (var i = 0; i < entryCount(); ++i) {
            metrics.text = entryText(i)
            widest = Math.max(widest, metrics.advanceWidth + 24)
        }
        if (widest > 160)
            width = Math.ceil(widest)
    }

    function open() {
        if (isOpen)
            return
        list.currentIndex = -1
        isOpen = true
        tooltip.dismissed = false
        MouseMaskScript.createMouseMask(popup)
        popupOpened()
    }

    function close() {
        onMouseMaskClicked(false)
    }

    // Closes the list; `selected` tells whether an entry was chosen.
    function onMouseMaskClicked(selected) {
        if (!isOpen)
            return
        isOpen = false
        popupClosed(selected)
        MouseMaskScript.destroyMouseMask()
    }

    Component.onDestruction: MouseMaskScript.destroyMouseMask()

    Common { id: common }

    TextMetrics {
        id: metrics
        font.family: common.fontFamily
        font.pixelSize: popup.fontSize
    }

    Gradient {
        id: highlightGradient
        GradientStop { position: 0; color: "#0f69b9" }
        GradientStop { position: 1; color: "#3481c4" }
    }

    TopLevelItem {
        id: listBox
        objectName: "list"
        anchors.bottom: parent.bottom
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
            delegate: Item {
                id: row
                required property int index
                // A list model's role, or an array entry's property.
                required property var model
                readonly property string item: model.item !== undefined ? model.item : model.modelData.item
                width: list.width
                height: popup.rowHeight

                Rectangle {
                    anchors.fill: parent
                    visible: row.ListView.isCurrentItem
                    gradient: highlightGradient
                }
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: common.rtl ? Text.AlignRight : Text.AlignLeft
                    text: row.item
                    elide: Text.ElideRight
                    font.family: common.fontFamily
                    font.pixelSize: popup.fontSize
                    color: row.ListView.isCurrentItem ? common.fontColor_white : common.fontColor
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: list.currentIndex = row.index
                    onPressed: tooltip.dismissed = true
                    onClicked: {
                        popup.current = row.item
                        popup.onMouseMaskClicked(true)
                    }
                }
            }
        }
    }

    TooltipLoader {
        id: tooltip
        property bool dismissed: false
        shown: !popup.isOpen && !dismissed
    }
}

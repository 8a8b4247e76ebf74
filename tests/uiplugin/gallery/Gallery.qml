import QtQuick
import com.halvern.QiloUi 1.0
import "qrc:/Teluma_UI/components"

// Every shared control in each of its states, for the screenshot references.
Rectangle {
    id: gallery
    width: 1250
    height: 1010
    color: "#f0f0f0"

    readonly property string images: "qrc:/Teluma_UI/resources/images/"

    Column {
        x: 10
        y: 10
        spacing: 10

        Section {
            name: "Button"
            height: 140
            Row {
                x: 10; y: 10; spacing: 10
                Button { text: "Sync" }
                Button { text: "Cancel"; color: "black" }
                Button { text: "Later"; color: "grey" }
            }
            Row {
                x: 10; y: 50; spacing: 10
                Button { text: "Off"; bEnabled: false }
                Button { objectName: "hover"; text: "Hover"; tooltipText: "Copies new files" }
                Button { objectName: "press"; text: "Press"; color: "grey" }
            }
            Button { x: 10; y: 100; text: "A long caption widens the button"; color: "black"; minHeight: 30 }
        }

        Section {
            name: "IconButton"
            height: 60
            Rectangle {
                x: 10; y: 10; width: 200; height: 40; color: "#333333"
                Row {
                    x: 10; y: 10; spacing: 20
                    component Icon: IconButton {
                        icon: gallery.images + "ScrollBar-ArrowUp.png"
                        iconHover: gallery.images + "ScrollBar-ArrowUpSelected.png"
                        iconActive: gallery.images + "checkbox_selected.png"
                        iconDisabled: gallery.images + "checkbox_disabled.png"
                    }
                    Icon {}
                    Icon { bActive: true }
                    Icon { enabled: false }
                    Icon { objectName: "hover"; txtTooltip: "Up"; tooltipOrientation: "right" }
                }
            }
        }

        Section {
            name: "Label"
            height: 70
            Label { x: 10; y: 10; text: "Plain label" }
            Label { objectName: "hover"; x: 150; y: 10; text: "Label with a tip"; tooltipText: "More about it" }
        }

        Section {
            name: "Checkbox"
            height: 210
            Column {
                x: 10; y: 10; spacing: 8
                Checkbox { label: "Unchecked" }
                Checkbox { label: "Checked"; checked: true }
                Checkbox { label: "Checked, no colour"; checked: true; changeColor: false }
                Checkbox { label: "Disabled"; enabled: false }
                Checkbox { objectName: "hover"; label: "Checked, hovered in the second shot"; checked: true }
                Checkbox { label: "Checked and disabled"; checked: true; enabled: false }
                Checkbox { width: 180; label: "A long label that wraps onto a second line" }
            }
            Checkbox { x: 210; y: 10; width: 180; wordWrap: false; label: "A long label that is elided instead" }
        }

        Section {
            name: "RadioButton"
            height: 110
            Column {
                x: 10; y: 10; spacing: 8
                RadioButton { label: "Not chosen" }
                RadioButton { label: "Chosen"; checked: true }
                RadioButton { objectName: "hover"; label: "Chosen, hovered in the second shot"; checked: true }
                RadioButton { label: "Disabled"; enabled: false }
            }
            Column {
                x: 210; y: 10; spacing: 8
                RadioButton { label: "Chosen and disabled"; checked: true; enabled: false }
                RadioButton { label: "Chosen, no colour"; checked: true; changeColor: false }
                RadioButton { label: "An elided long label"; labelWidth: 80 }
            }
        }

        Section {
            name: "LineEdit"
            height: 80
            LineEdit { x: 10; y: 10; width: 180; txtInit: "Search" }
            LineEdit { x: 210; y: 10; width: 180; text: "Some text" }
            LineEdit { x: 10; y: 45; width: 180; text: "secret"; bPasswd: true }
            LineEdit { objectName: "press"; x: 210; y: 45; width: 180; txtInit: "Focus me" }
        }

        Section {
            name: "Window"
            height: 260
            Window { x: 10; y: 10; width: 380; height: 240
                Text { x: 20; y: 40; text: "Content"; font.pixelSize: 13; font.family: "Tessit Text" }
            }
            // the close button
            Item { objectName: "hover"; x: 352; y: 13; width: 30; height: 17 }
        }
    }

    Column {
        x: 420
        y: 10
        spacing: 10

        Section {
            name: "TextEdit"
            height: 130
            TextEdit { x: 10; y: 10; width: 180; height: 110; txtInit: "Write a note" }
            TextEdit {
                x: 210; y: 10; width: 180; height: 110
                text: "Several lines of text wrap inside the area, and the view scrolls with the cursor."
            }
        }

        Section {
            name: "ProgressBar"
            height: 110
            Column {
                x: 10; y: 10; spacing: 8; width: 380
                ProgressBar { width: 380; iProgress: 0; busyDelay: 1000000000 }
                ProgressBar { width: 380; iProgress: 30; busyDelay: 1000000000 }
                ProgressBar { width: 380; iProgress: 100 }
                // busy ones: set once complete, as the first progress value ends the busy look
                ProgressBar { width: 380; iProgress: 3; Component.onCompleted: bBusy = true }
                ProgressBar { width: 380; iProgress: 60; Component.onCompleted: bBusy = true }
            }
        }

        Section {
            name: "Spinner"
            height: 50
            Spinner { x: 10; y: 14 }
            Rectangle {
                x: 50; y: 10; width: 30; height: 30; color: "#333333"
                Spinner { x: 4; y: 4; positive: false }
            }
        }

        Section {
            name: "MemoryBar"
            height: 90
            MemoryBar {
                objectName: "hover"
                x: 10; y: 40; width: 380
                iTotalSize: 16000
                memoryList: [
                    { type: "music", label: "Music", size: 3000 },
                    { type: "photos", label: "Photos", size: 2500 },
                    { type: "videos", label: "Videos", size: 4000 },
                ]
            }
            MemoryBar {
                x: 10; y: 65; width: 380
                iTotalSize: 1000
                memoryList: [
                    { type: "other", label: "Other", size: 300 },
                    { type: "new", label: "New", size: 400 },
                    { type: "over_capacity", label: "Over capacity", size: 600 },
                ]
            }
        }

        Section {
            name: "Tooltip"
            height: 160
            component Spot: Rectangle { width: 60; height: 20; color: "#dddddd" }
            Spot { x: 170; y: 40; Tooltip { text: "Above"; reallyShown: true } }
            Spot { x: 170; y: 100; Tooltip { text: "Below"; orientation: "below"; reallyShown: true } }
            Spot { x: 80; y: 70; Tooltip { text: "Left"; orientation: "left"; reallyShown: true } }
            Spot { x: 260; y: 70; Tooltip { text: "Right"; orientation: "right"; reallyShown: true } }
        }

        Section {
            name: "ScrollBar"
            height: 160
            ScrollBar { x: 10; y: 10; width: 300; height: 15 }
            ScrollBar { x: 10; y: 35; width: 300; height: 15; value: 50; documentSize: 300; viewSize: 100 }
            ScrollBar { x: 10; y: 60; width: 300; height: 15; value: 100; documentSize: 100; viewSize: 100 }
            ScrollBar { x: 10; y: 85; width: 300; height: 15; value: 20 }
            // the first arrow of the bar above
            Item { objectName: "hover"; x: 10; y: 85; width: 16; height: 15 }
            ScrollBar { x: 340; y: 10; width: 15; height: 140; vertical: true; value: 30 }
            ScrollBar { x: 370; y: 10; width: 15; height: 140; vertical: true; inverted: true; value: 30 }
        }

        Section {
            name: "ScrollBarMini"
            height: 120
            Flickable {
                id: miniView
                x: 10; y: 10; width: 200; height: 100
                contentWidth: 600; contentHeight: 300; contentY: 100; contentX: 50
                clip: true
                Grid {
                    columns: 6
                    Repeater {
                        model: 18
                        Rectangle {
                            required property int index
                            width: 100; height: 100
                            color: index % 2 ? "#c8dcf0" : "#f0dcc8"
                        }
                    }
                }
            }
            ScrollBarMini { x: 215; y: 10; width: 8; height: 100; target: miniView }
            ScrollBarMini { x: 10; y: 112; width: 200; height: 8; target: miniView; orientation: Qt.Horizontal }
        }
    }

    Column {
        x: 830
        y: 10
        spacing: 10

        Section {
            name: "PopupMenu"
            height: 200
            PopupMenu {
                objectName: "click"
                x: 10; y: 20
                model: ["Music", "Photos", "Videos", "Podcasts"]
                current: "Music"
                bShowScroll: true
            }
            PopupMenu { objectName: "hover"; x: 220; y: 20; model: ["Hover"]; current: "Hover" }
            PopupMenu { x: 220; y: 60; model: ["Off"]; current: "Disabled"; enabled: false }
        }

        Section {
            name: "PopupMenu2"
            height: 200
            PopupMenu2 {
                id: menu2
                x: 200; y: 150
                model: [{ item: "Copy to the phone" }, { item: "Copy everything that is new on the PC" },
                        { item: "Delete" }]
            }
            Button { objectName: "click"; x: 10; y: 150; text: "Open"; onClicked: menu2.open() }
        }

        Section {
            name: "ScrollView"
            height: 130
            ScrollView {
                x: 10; y: 10; width: 180; height: 110
                contentWidth: 300; contentHeight: 400
                Grid {
                    columns: 3
                    Repeater {
                        model: 12
                        Rectangle {
                            required property int index
                            width: 100; height: 100
                            color: index % 2 ? "#c8f0dc" : "#f0c8dc"
                        }
                    }
                }
            }
            ScrollView {
                x: 210; y: 10; width: 180; height: 110
                contentWidth: 100; contentHeight: 80
                Rectangle { width: 100; height: 80; color: "#dcc8f0" }
            }
        }

        Section {
            name: "ScrollGrid"
            height: 230
            ScrollGrid { x: 10; y: 10; width: 380; height: 210; count: 40 }
        }
    }
}

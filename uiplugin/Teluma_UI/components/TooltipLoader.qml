import QtQuick

// Makes a Tooltip for its parent only while there is text to show: a control
// with no tooltip text carries no tooltip object.
Item {
    id: loader

    property string text: ""
    property bool shown: false
    property string orientation: "below"
    // What is made; it gets the three properties above and is placed beside
    // this item (its parent's area).
    property Component realComponent: Component {
        Tooltip {}
    }
    readonly property alias item: itemLoader.item

    anchors.fill: parent

    Loader {
        id: itemLoader
        sourceComponent: loader.text !== "" ? loader.realComponent : null
    }
    Binding { target: itemLoader.item; property: "anchorItem"; value: loader }
    Binding { target: itemLoader.item; property: "text"; value: loader.text }
    Binding { target: itemLoader.item; property: "shown"; value: loader.shown }
    Binding { target: itemLoader.item; property: "orientation"; value: loader.orientation }
}

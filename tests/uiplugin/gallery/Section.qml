import QtQuick

// One control's part of the gallery: the screenshot program crops it out
// once as it stands, and once more for each item inside it named "hover"
// (the mouse rests on it), "press" (held down on it) or "click" (clicked).
Rectangle {
    property string name
    objectName: "shot:" + name
    width: 400
    color: "#ffffff"
    border.color: "#e0e0e0"
}

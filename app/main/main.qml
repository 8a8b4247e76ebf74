import QtQuick

// Stands in for the application's views until they exist: an empty page of
// the window's first size that hands its height to the window.
Rectangle {
    id: root
    width: 547
    height: 366
    color: "white"
    onHeightChanged: if (typeof mainWindow !== "undefined" && mainWindow) mainWindow.mainWindowHeight = height
    Component.onCompleted: if (typeof mainWindow !== "undefined" && mainWindow) mainWindow.mainWindowHeight = height
}

import QtQuick

// The albums or videos of a PC-side model as a grid of thumbnails.
GridView {
    id: grid

    required property var selectionModel

    clip: true
    cellWidth: 164
    cellHeight: 136
    model: selectionModel
}

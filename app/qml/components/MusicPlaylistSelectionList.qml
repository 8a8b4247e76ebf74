import QtQuick

// The rows of the music model in its current view (playlists, or artists
// with their albums).
ListView {
    id: list

    required property var selectionModel

    clip: true
    model: selectionModel
    delegate: MusicPlaylistSelectionItem {
        width: list.width
        selectionModel: list.selectionModel
    }
}

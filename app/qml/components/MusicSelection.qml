import QtQuick

// Which playlists, or which artists and albums, go to the phone.
SelectionView {
    id: view
    objectName: "musicSelectionView"
    title: qsTr("Select music")
    titleObjectName: "musicSelectionTitle"
    helpTopic: "Transferring_media/Music_transfer_settings.htm"
    model: MusicModelSource
    selectAllProperty: tabs.current === 1 ? "checkboxSelectAllArtists" : "checkboxSelectAllItems"

    Component.onCompleted: MusicModelSource.setArtistModelType(false)

    TabWidget {
        id: tabs
        objectName: "musicTabs"
        width: parent.width
        titles: [qsTr("Playlists"), qsTr("Artists")]
        onTabChosen: function(index) { MusicModelSource.setArtistModelType(index === 1) }
    }

    MusicPlaylistSelectionList {
        objectName: "selectionList"
        anchors.top: tabs.bottom
        anchors.topMargin: 4
        width: parent.width
        anchors.bottom: parent.bottom
        selectionModel: MusicModelSource
    }
}

import QtQuick

// Which videos go to the phone.
SelectionView {
    objectName: "videosSelectionView"
    title: qsTr("Select videos")
    titleObjectName: "videosSelectionTitle"
    helpTopic: "Transferring_media/Video_transfer_settings.htm"
    model: VideoModelSource

    MediaSelectionGrid {
        objectName: "selectionList"
        anchors.fill: parent
        selectionModel: VideoModelSource
        delegate: VideoSelectionItem { selectionModel: VideoModelSource }
    }
}

import QtQuick

// Which photo albums go to the phone.
SelectionView {
    objectName: "photosSelectionView"
    title: qsTr("Select photo albums")
    titleObjectName: "photosSelectionTitle"
    helpTopic: "Transferring_media/Photos_transfer_settings.htm"
    model: PhotoModelSource

    MediaSelectionGrid {
        objectName: "selectionList"
        anchors.fill: parent
        selectionModel: PhotoModelSource
        delegate: PhotoSelectionItem { selectionModel: PhotoModelSource }
    }
}

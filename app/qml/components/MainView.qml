import QtQuick
import "qrc:/Teluma_UI/components"

// The phone and its three media tabs, with sync and cancel. The counts come
// from the six models; the buttons follow the flow's state.
Rectangle {
    id: view

    property bool backupCancelAllowed: true
    property int musicInitProgress: 100
    property int imageInitProgress: 100
    property int videoInitProgress: 100
    readonly property int transferType: FlowState?.transferType ?? 0
    readonly property bool transferRunning: transferType !== 0
    // Cancel is offered only where it acts: a sync, a drop and a backup
    // (unless the settings hide it for a backup); a restore or a deletion
    // of backups runs to its end.
    readonly property bool cancelShown: transferType === 1 || transferType === 2
                                        || (transferType === 3 && backupCancelAllowed)
    // The user asked to cancel: the button waits for the transfer's end.
    property bool cancelling: false
    onTransferRunningChanged: if (!transferRunning) cancelling = false

    signal syncRequested()
    signal cancelRequested()
    signal selectionRequested(string view)

    color: "#ffffff"

    // The flow presses the sync button itself for an automatic sync.
    function clickSync() {
        if (syncButton.bEnabled)
            view.syncRequested()
    }

    Connections {
        target: FlowState
        function onTriggerSyncButton() { view.clickSync() }
    }

    Connections {
        target: GuiFlow
        function onMusicInitProgress(value) { view.musicInitProgress = value }
        function onImageInitProgress(value) { view.imageInitProgress = value }
        function onVideoInitProgress(value) { view.videoInitProgress = value }
    }

    PhonePane {
        id: phonePane
        objectName: "phonePane"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 190
    }

    Column {
        id: tabs
        anchors.left: phonePane.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
        spacing: 6

        MediaTab {
            objectName: "musicTab"
            width: parent.width
            kind: "music"
            title: qsTr("Music")
            iconSource: "../images/tab_music.png"
            toPhoneCount: MusicModelSource?.contentCount ?? 0
            toPhoneSize: MusicModelSource?.contentSizeString ?? ""
            toPcCount: MusicModelTarget?.contentCount ?? 0
            toPcSize: MusicModelTarget?.contentSizeString ?? ""
            initProgress: view.musicInitProgress
            onSelectRequested: {
                MusicModelSource.openSelectionView()
                view.selectionRequested("MusicSelection")
            }
        }
        MediaTab {
            objectName: "photosTab"
            width: parent.width
            kind: "photos"
            title: qsTr("Photos")
            iconSource: "../images/tab_photos.png"
            toPhoneCount: PhotoModelSource?.contentCount ?? 0
            toPhoneSize: PhotoModelSource?.contentSizeString ?? ""
            toPcCount: PhotoModelTarget?.contentCount ?? 0
            toPcSize: PhotoModelTarget?.contentSizeString ?? ""
            initProgress: view.imageInitProgress
            onSelectRequested: {
                PhotoModelSource.openSelectionView()
                view.selectionRequested("PhotosSelection")
            }
        }
        MediaTab {
            objectName: "videosTab"
            width: parent.width
            kind: "videos"
            title: qsTr("Videos")
            iconSource: "../images/tab_videos.png"
            toPhoneCount: VideoModelSource?.contentCount ?? 0
            toPhoneSize: VideoModelSource?.contentSizeString ?? ""
            toPcCount: VideoModelTarget?.contentCount ?? 0
            toPcSize: VideoModelTarget?.contentSizeString ?? ""
            initProgress: view.videoInitProgress
            onSelectRequested: {
                VideoModelSource.openSelectionView()
                view.selectionRequested("VideosSelection")
            }
        }
    }

    Text {
        id: dropHint
        objectName: "dropHint"
        anchors.left: tabs.left
        anchors.right: buttons.left
        anchors.rightMargin: 8
        anchors.verticalCenter: buttons.verticalCenter
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.WordWrap
        visible: !(FlowState?.dndPromoShown ?? true) && !view.transferRunning
        text: qsTr("Tip: drop files here to copy them to your phone.")
        font.pixelSize: 12
        color: "#777777"
        MouseArea {
            anchors.fill: parent
            onClicked: FlowState.dndPromoShown = true
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 10
        spacing: 8

        Button {
            id: cancelButton
            objectName: "cancelButton"
            text: qsTr("Cancel")
            color: "black"
            visible: view.cancelShown
            bEnabled: !view.cancelling
            onClicked: if (bEnabled) view.cancelRequested()
        }
        Button {
            id: syncButton
            objectName: "syncButton"
            text: qsTr("Sync")
            color: "blue"
            minWidth: 110
            bEnabled: !!FlowState?.syncTransferAllowed && !view.transferRunning
            onClicked: if (bEnabled) view.syncRequested()
        }
    }
}

import QtQuick
// The component plug-in's module first: loading it makes its resources, the
// shared components, available to the directory import that follows (which
// the sub-views use).
import com.halvern.QiloUi 1.0 // qmllint disable unused-imports
import "qrc:/Teluma_UI/components" // qmllint disable unused-imports
import "components"
import "scripts/mainviewfunctions.js" as MainViewFunctions

// The application's root: the notification bar, the main view (or the view
// without a phone) and the bottom bar, with sub-views laid over the main view
// on demand. Four states (normal, notification shown, sub-view open, both)
// move and resize the parts with the same animation. The root's height goes
// to the window; its width is the window's.
Rectangle {
    id: root
    objectName: "RootRect"

    signal syncClicked()
    signal cancelClicked()
    signal launchHelp()
    signal changeHelpTopic(string url)
    signal backupClicked()
    signal backupStartClicked()
    signal restoreStartClicked(int index)
    signal restoreDeleteClicked(int index)
    signal silentMomentForAutoOperation(bool silent)

    readonly property int baseHeight: 366
    // The notification bar grows with its text.
    readonly property int notificationHeight: notificationBar.height
    readonly property int subViewExtraHeight: 110
    readonly property int animationMs: 600

    // Without the sizes of a phone the flow has no phone: the view without a
    // phone is shown from the start.
    property bool disconnected: typeof DeviceLibrarySizes === "undefined"
    property string subViewName: ""
    property bool subViewCounted: false
    property bool helpOpen: false
    property int runningOperation: 0
    property bool operationFailed: false
    // The open sub-view, whatever its type.
    property var subView: subViewLoader.item

    readonly property bool subViewOpen: subViewName !== ""
    readonly property bool notificationShown: notificationBar.text !== ""

    width: 547
    height: baseHeight
    color: "#ffffff"
    clip: true

    LayoutMirroring.enabled: typeof isRTL !== "undefined" && isRTL
    LayoutMirroring.childrenInherit: true

    onHeightChanged: if (typeof mainWindow !== "undefined" && mainWindow) mainWindow.mainWindowHeight = Math.max(baseHeight, height)
    onWidthChanged: if (typeof mainWindow !== "undefined" && mainWindow) mainWindow.mainWindowWidth = width
    Component.onCompleted: {
        if (typeof mainWindow !== "undefined" && mainWindow) {
            mainWindow.mainWindowWidth = width
            mainWindow.mainWindowHeight = Math.max(baseHeight, height)
        }
    }

    // The flow asks for the view without a phone.
    function showDisconnectedView() {
        closeSubView()
        disconnected = true
    }

    // The help window has closed.
    function helpFinished() {
        helpOpen = false
    }

    // Opens a sub-view from the folder "components" by its file name; another
    // open sub-view is closed first.
    function openSubView(name) {
        if (subViewName === name)
            return
        if (subViewOpen)
            closeSubView()
        subViewName = name
        subViewTimer.restart()
    }

    function closeSubView() {
        if (!subViewOpen)
            return
        subViewTimer.stop()
        subViewName = ""
        // Only a sub-view that counted as open gives the quiet moment back.
        if (subViewCounted) {
            subViewCounted = false
            silentMomentForAutoOperation(true)
        }
    }

    function requestHelp() {
        // Sub-views name the help page that tells of them.
        var topic = root.subView ? root.subView.helpTopic : undefined
        if (topic !== undefined && topic !== "")
            changeHelpTopic(topic)
        helpOpen = true
        launchHelp()
    }

    // A sub-view open this long counts as open: no automatic operation starts
    // while the user works in it.
    Timer {
        id: subViewTimer
        interval: root.animationMs
        onTriggered: {
            if (root.subViewOpen && !root.subViewCounted) {
                root.subViewCounted = true
                root.silentMomentForAutoOperation(false)
            }
        }
    }

    NotificationBar {
        id: notificationBar
        objectName: "notificationBar"
        width: root.width
        y: -height
    }

    MainView {
        id: mainView
        objectName: "mainView"
        visible: !root.disconnected
        y: notificationBar.y + notificationBar.height
        width: root.width
        height: root.baseHeight - bottomBar.height
        onSyncRequested: root.syncClicked()
        onCancelRequested: {
            // Said at once: the phone may take a while to give up its call.
            mainView.cancelling = true
            notificationBar.show(MainViewFunctions.cancellingText(root.runningOperation), false)
            root.cancelClicked()
        }
        onSelectionRequested: function(view) { root.openSubView(view) }
    }

    DisconnectedView {
        id: disconnectedView
        objectName: "disconnectedView"
        visible: root.disconnected
        y: mainView.y
        width: root.width
        height: mainView.height
    }

    // Sub-views slide up over the main view.
    Rectangle {
        id: subViewArea
        objectName: "subViewArea"
        width: root.width
        height: root.height - y - bottomBar.height
        y: root.height
        color: "#f7f7f7"
        visible: y < root.height

        // Takes the mouse's hover: the main view's tooltips (the memory
        // bar's) do not pop up through a sub-view that covers them.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }

        Loader {
            id: subViewLoader
            objectName: "subViewLoader"
            anchors.fill: parent
            source: root.subViewOpen ? "components/" + root.subViewName + ".qml" : ""
        }
    }

    Connections {
        target: subViewLoader.item
        ignoreUnknownSignals: true
        function onClosed() { root.closeSubView() }
        function onBackupRequested() { root.backupStartClicked() }
        function onRestoreRequested(index) { root.restoreStartClicked(index) }
        function onRestoreDeleteRequested(index) { root.restoreDeleteClicked(index) }
    }

    BottomBar {
        id: bottomBar
        objectName: "bottomBar"
        width: root.width
        anchors.bottom: parent.bottom
        backupAvailable: !root.disconnected && !!FlowState?.isTirra && FlowState?.transferType === 0
        helpOpen: root.helpOpen
        onBackupRequested: {
            root.backupClicked()
            root.openSubView("BackupWidget")
        }
        onSettingsRequested: root.openSubView("Settings")
        onHelpRequested: root.requestHelp()
        onAboutRequested: root.openSubView("AboutView")
    }

    states: [
        State {
            name: "notification"
            when: root.notificationShown && !root.subViewOpen
            PropertyChanges { target: root; height: root.baseHeight + root.notificationHeight }
            PropertyChanges { target: notificationBar; y: 0 }
        },
        State {
            name: "subView"
            when: root.subViewOpen && !root.notificationShown
            PropertyChanges { target: root; height: root.baseHeight + root.subViewExtraHeight }
            PropertyChanges { target: subViewArea; y: 0 }
        },
        State {
            name: "notificationSubView"
            when: root.subViewOpen && root.notificationShown
            PropertyChanges {
                target: root
                height: root.baseHeight + root.subViewExtraHeight + root.notificationHeight
            }
            PropertyChanges { target: notificationBar; y: 0 }
            PropertyChanges { target: subViewArea; y: root.notificationHeight }
        }
    ]

    transitions: Transition {
        NumberAnimation {
            properties: "y,height"
            duration: root.animationMs
            easing.type: Easing.InOutCubic
        }
    }

    Connections {
        target: GuiFlow
        function onShowNotificationString(text) { notificationBar.show(text, false) }
        function onShowNotificationStringTimeout(text) { notificationBar.show(text, true) }
        function onUnshowNotificationString(text) { notificationBar.unshow(text) }
    }

    Connections {
        target: ProgressSender
        function onStarted(operation) {
            root.runningOperation = operation
            root.operationFailed = false
            mainView.cancelling = false
            notificationBar.show(MainViewFunctions.startedText(operation), false)
            if (operation === MainViewFunctions.OperationBackup || operation === MainViewFunctions.OperationRestore)
                mainView.backupCancelAllowed = GuiFlow.showBackupCancelButton()
        }
        function onFailed(info) {
            root.operationFailed = true
            notificationBar.show(MainViewFunctions.failedText(root.runningOperation, info), false)
        }
        function onFinished(failed) {
            // A failure keeps its own text; a success says so for a while. A
            // failed end that no failure text came before is the sync that
            // found nothing to copy.
            if (!failed && !root.operationFailed)
                notificationBar.show(MainViewFunctions.finishedText(root.runningOperation), true)
            else if (!root.operationFailed)
                notificationBar.show(MainViewFunctions.nothingDoneText(root.runningOperation), true)
            root.runningOperation = 0
            mainView.cancelling = false
        }
    }

    // A setting that did not reach the disk is kept for another try; the
    // user learns it was not stored.
    Connections {
        target: SettingsInterface
        function onSaveFailed() { notificationBar.show(MainViewFunctions.settingsNotSavedText(), false) }
    }

    Connections {
        target: NpsInterface
        function onAskNpsFeedback() { root.openSubView("NpsFeedbackWidget") }
    }
}

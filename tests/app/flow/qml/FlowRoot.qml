import QtQuick

// The main view's contract with the flow, and nothing else: the signals the
// flow connects to, the functions it calls, and counters of those calls.
Item {
    id: root
    objectName: "RootRect"
    width: 547
    height: 366

    signal syncClicked()
    signal cancelClicked()
    signal launchHelp()
    signal changeHelpTopic(string url)
    signal backupClicked()
    signal backupStartClicked()
    signal restoreStartClicked(int index)
    signal silentMomentForAutoOperation(bool silent)

    property int helpFinishedCalls: 0
    property int disconnectedViewCalls: 0

    function helpFinished() { helpFinishedCalls += 1 }
    function showDisconnectedView() { disconnectedViewCalls += 1 }
}

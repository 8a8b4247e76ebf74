.pragma library

// The main view's texts: what the notification bar says when a transfer
// starts, ends or fails, and the counts of the media tabs.

// The values of the progress combiner's started(int).
var OperationSync = 1
var OperationDrop = 2
var OperationBackup = 3
var OperationRestore = 4
var OperationDeleteBackups = 5

function startedText(operation) {
    switch (operation) {
    case OperationSync:
    case OperationDrop:
        return qsTr("Copying files...")
    case OperationBackup:
        return qsTr("Backing up your phone...")
    case OperationRestore:
        return qsTr("Restoring the backup to your phone...")
    case OperationDeleteBackups:
        return qsTr("Deleting backups...")
    }
    return ""
}

// Shown from the user's Cancel until the transfer has ended.
function cancellingText(operation) {
    if (operation === OperationBackup)
        return qsTr("Cancelling the backup...")
    return qsTr("Cancelling the copy...")
}

function finishedText(operation) {
    switch (operation) {
    case OperationSync:
    case OperationDrop:
        return qsTr("All files copied.")
    case OperationBackup:
        return qsTr("Backup finished.")
    case OperationRestore:
        return qsTr("Restore finished. Your phone restarts.")
    case OperationDeleteBackups:
        return qsTr("Backups deleted.")
    }
    return ""
}

// An operation that ended without copying anything and without a failure.
function nothingDoneText(operation) {
    if (operation === OperationSync || operation === OperationDrop)
        return qsTr("Nothing to copy.")
    return failedText(operation, "")
}

// The combiner marks a cancellation by the engine's cancel code inside its
// failure text; everything else is a real failure, whose text is shown.
function isCancellation(info) {
    return String(info).indexOf("EKX_CANCELLED") >= 0
}

function failedText(operation, info) {
    if (isCancellation(info))
        return operation === OperationBackup || operation === OperationRestore
            ? qsTr("Cancelled.") : qsTr("Copying cancelled.")
    var detail = String(info)
    switch (operation) {
    case OperationBackup:
        return detail === "" ? qsTr("Backup failed.") : qsTr("Backup failed: %1").arg(detail)
    case OperationRestore:
        return detail === "" ? qsTr("Restore failed.") : qsTr("Restore failed: %1").arg(detail)
    }
    return detail === "" ? qsTr("Some files could not be copied.")
                         : qsTr("Some files could not be copied: %1").arg(detail)
}

function settingsNotSavedText() {
    return qsTr("The settings could not be saved.")
}

// A media tab's line of what a sync copies to the phone: "12 new" with their
// size; while the tab's enumeration runs, its progress instead. Each line is
// one whole sentence for the translators, never pieced together.
// A size kept whole inside a right-to-left line: without the marks on its
// sides the number and a left-to-right unit ("111 KB") swap places.
function sizeInLine(sizeText, rightToLeft) {
    return rightToLeft && sizeText !== "" ? "\u200E" + sizeText + "\u200E" : sizeText
}

function toPhoneText(count, sizeText, initProgress, rightToLeft) {
    if (initProgress < 100)
        //: Media tab while its content is read, %1 is percent.
        return qsTr("To phone: Reading... %1%").arg(initProgress)
    if (count === 0)
        return qsTr("To phone: Nothing new")
    //: Media tab, %1 is the number of new items, %2 their size.
    return qsTr("To phone: %1 new (%2)").arg(count).arg(sizeInLine(sizeText, rightToLeft))
}

// The same line for what a sync copies to the computer.
function toComputerText(count, sizeText, initProgress, rightToLeft) {
    if (initProgress < 100)
        //: Media tab while its content is read, %1 is percent.
        return qsTr("To computer: Reading... %1%").arg(initProgress)
    if (count === 0)
        return qsTr("To computer: Nothing new")
    //: Media tab, %1 is the number of new items, %2 their size.
    return qsTr("To computer: %1 new (%2)").arg(count).arg(sizeInLine(sizeText, rightToLeft))
}

// "About 3 min 20 s left" from the combiner's estimate.
function estimateText(minutes, seconds) {
    if (minutes === 0 && seconds === 0)
        return ""
    if (minutes === 0)
        return qsTr("About %1 s left").arg(seconds)
    return qsTr("About %1 min %2 s left").arg(minutes).arg(seconds)
}

// "Sync takes about 3 min 20 s" from the combiner's estimate of what is
// selected, before a sync.
function expectedText(minutes, seconds) {
    if (minutes === 0 && seconds === 0)
        return ""
    if (minutes === 0)
        return qsTr("Sync takes about %1 s").arg(seconds)
    return qsTr("Sync takes about %1 min %2 s").arg(minutes).arg(seconds)
}

import QtQuick

// The search tab: the search box and the pages that hold the text, each with
// its count.
Item {
    id: search
    signal keyReleased()
    signal startRequested()
    signal clearRequested()
    signal resultClicked(string text)

    HelpSearchBox {
        id: box
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 4
        onKeyReleased: search.keyReleased()
        onStartRequested: search.startRequested()
        onClearRequested: search.clearRequested()
    }
    ListView {
        id: results
        anchors.top: box.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: searchResults
        delegate: Text {
            width: results.width
            height: 24
            leftPadding: 5
            rightPadding: 5
            textFormat: Text.StyledText
            text: modelData
            font.family: helpFont
            font.pixelSize: 13
            elide: Text.ElideRight
            MouseArea {
                anchors.fill: parent
                onClicked: search.resultClicked(modelData)
            }
        }
        HelpScrollBar { flickable: results }
    }
}

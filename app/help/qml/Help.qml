import QtQuick

// The help window's left side: the table of contents and the search, as two
// tabs. Context properties: treeModel, searchResults, isRTL, helpFont.
Rectangle {
    id: root
    color: "#f4f4f4"
    LayoutMirroring.enabled: isRTL
    LayoutMirroring.childrenInherit: true

    signal searchKeyPressed()
    signal searchStart()
    signal searchClear()
    signal searchTopicClicked()
    property string searchTopicText: ""

    HelpTabWidget {
        id: tabs
        anchors.fill: parent
        titles: [qsTr("TOPICS"), qsTr("SEARCH")]

        HelpToc {
            anchors.fill: parent
            visible: tabs.current === 0
        }
        HelpSearch {
            anchors.fill: parent
            visible: tabs.current === 1
            onKeyReleased: root.searchKeyPressed()
            onStartRequested: root.searchStart()
            onClearRequested: root.searchClear()
            onResultClicked: function(text) {
                root.searchTopicText = text
                root.searchTopicClicked()
            }
        }
    }
}

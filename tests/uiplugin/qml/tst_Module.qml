import QtQuick
import QtTest
import com.halvern.QiloUi 1.0

TestCase {
    id: testCase
    name: "Module"

    function create(text) {
        return Qt.createQmlObject(text, testCase, "created")
    }

    function test_importedTypes() {
        var made = [
            createTemporaryQmlObject("import com.halvern.QiloUi 1.0; RangeModel {}", testCase),
            createTemporaryQmlObject("import com.halvern.QiloUi 1.0; ButtonGroup {}", testCase),
            createTemporaryQmlObject("import com.halvern.QiloUi 1.0; TopLevelItemHelper {}", testCase),
        ]
        for (var i = 0; i < made.length; ++i)
            verify(made[i] !== null, "type " + i)
        compare(made[0].maximumValue, 99)
        compare(made[1].checkedItem, null)
        compare(made[2].keepInside, false)
    }

    function test_onlyVersionOne_data() {
        return [
            { tag: "2.0", version: "2.0" },
            { tag: "0.1", version: "0.1" },
        ]
    }
    function test_onlyVersionOne(data) {
        var failed = false
        try {
            create("import com.halvern.QiloUi " + data.version + "; RangeModel {}")
        } catch (e) {
            failed = true
            var message = e.qmlErrors[0].message
            verify(message.indexOf("version " + data.version + " is not installed") >= 0, message)
        }
        verify(failed, "version " + data.version + " imported")
    }

    // The components, from the component folder and from the folder above.
    function test_componentFolder_data() {
        return [
            { tag: "RadioButton", folder: "qrc:/Teluma_UI/components", type: "RadioButton" },
            { tag: "MemoryBar", folder: "qrc:/Teluma_UI/components", type: "MemoryBar" },
            { tag: "Common", folder: "qrc:/Teluma_UI/components", type: "Common" },
            { tag: "RadioButton from Teluma_UI", folder: "qrc:/Teluma_UI", type: "RadioButton" },
        ]
    }
    function test_componentFolder(data) {
        var made = createTemporaryQmlObject("import \"" + data.folder + "\"; " + data.type + " {}", testCase)
        verify(made !== null)
    }

    function test_unknownComponent() {
        var failed = false
        try {
            create("import \"qrc:/Teluma_UI/components\"; Radiobuttonn {}")
        } catch (e) {
            failed = true
        }
        verify(failed)
    }
}

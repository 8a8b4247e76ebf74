import QtQuick
import com.halvern.QiloUi 1.0

// Its children are drawn above everything else in the window, over the place
// where this item lies, and are not clipped by its ancestors.
Item {
    default property alias data: helper.data
    property alias keepInside: helper.keepInside

    TopLevelItemHelper {
        id: helper
    }
}

#pragma once
// What the wrapper's suites share to reach the protected side of QKxObject.

#include "QKxObject.h"

namespace KxWrapperTest {

// A wrapper whose protected readers, writers and engine-object maker the
// tests call.
class Probe : public QKxObject {
public:
    using QKxObject::QKxObject;
    using QKxObject::createEngineObject;
    using QKxObject::getPropertyBool, QKxObject::setPropertyBool, QKxObject::getPropertyBytes,
        QKxObject::setPropertyBytes, QKxObject::getPropertyDate, QKxObject::setPropertyDate,
        QKxObject::getPropertyDateTime, QKxObject::setPropertyDateTime, QKxObject::getPropertyDouble,
        QKxObject::setPropertyDouble, QKxObject::getPropertyFloat, QKxObject::setPropertyFloat,
        QKxObject::getPropertyGuid, QKxObject::setPropertyGuid, QKxObject::getPropertyGuidList,
        QKxObject::setPropertyGuidList, QKxObject::getPropertyInt32, QKxObject::setPropertyInt32,
        QKxObject::getPropertyInt64, QKxObject::setPropertyInt64, QKxObject::getPropertyPropKey,
        QKxObject::setPropertyPropKey, QKxObject::getPropertyPropKeyList, QKxObject::getPropertyString,
        QKxObject::setPropertyString, QKxObject::getPropertyStringList, QKxObject::setPropertyStringList,
        QKxObject::getPropertyUInt16, QKxObject::setPropertyUInt16, QKxObject::getPropertyUInt32,
        QKxObject::setPropertyUInt32, QKxObject::getPropertyUInt64, QKxObject::setPropertyUInt64,
        QKxObject::getPropertyUInt8, QKxObject::setPropertyUInt8, QKxObject::getPropertyUInt8List;
};

} // namespace KxWrapperTest

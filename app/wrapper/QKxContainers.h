#pragma once
// Containers of objects, real and virtual.

#include "QKxEnumObject.h"

class QKxContainerObject : public QKxEnumObject {
    Q_OBJECT
public:
    using QKxEnumObject::QKxEnumObject;
};

class QKxVirtualContainer : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;
};

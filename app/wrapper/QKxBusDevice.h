#pragma once
// Buses and the devices on them.

#include "QKxEnumObject.h"

class QKxBus : public QKxEnumObject {
    Q_OBJECT
public:
    using QKxEnumObject::QKxEnumObject;
};

class QKxDevice : public QKxEnumObject {
    Q_OBJECT
public:
    using QKxEnumObject::QKxEnumObject;
};

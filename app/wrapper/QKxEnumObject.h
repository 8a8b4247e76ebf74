#pragma once
// An engine object whose children can be listed.

#include "QKxObject.h"

class QKxEnumObject : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

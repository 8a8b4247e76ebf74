#pragma once
// Storages, among them the input and output discs of a disc drive.

#include "QKxContainers.h"

class QKxStorage : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;
};

class QKxCDInputStorage : public QKxStorage {
    Q_OBJECT
public:
    using QKxStorage::QKxStorage;
};

class QKxCDOutputStorage : public QKxStorage {
    Q_OBJECT
public:
    using QKxStorage::QKxStorage;
};

#pragma once
// The backup service of a device, its backup storage, restore points and
// backed-up content.

#include "QKxServices.h"
#include "QKxStorages.h"

class QKxServiceBackups : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
};

class QKxBackupStorage : public QKxStorage {
    Q_OBJECT
public:
    using QKxStorage::QKxStorage;
};

class QKxRestorePoint : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;
};

class QKxBackupContent : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

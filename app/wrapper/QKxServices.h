#pragma once
// The services of a device: files, multimedia, applications, transcoding and
// audio discs.

#include "QKxEnumObject.h"

class QKxService : public QKxEnumObject {
    Q_OBJECT
public:
    using QKxEnumObject::QKxEnumObject;
};

class QKxServiceFiles : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
};

class QKxServiceMultimedia : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
};

class QKxServiceApplications : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
};

class QKxServiceTranscoding : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
};

class QKxCDService : public QKxService {
    Q_OBJECT
public:
    using QKxService::QKxService;
};

#pragma once
// Folders, files and media files.

#include "QKxContainers.h"

class QKxFolder : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;
};

class QKxFile : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

class QKxMediaFile : public QKxFile {
    Q_OBJECT
public:
    using QKxFile::QKxFile;
};

class QKxMusicFile : public QKxMediaFile {
    Q_OBJECT
public:
    using QKxMediaFile::QKxMediaFile;
};

class QKxImageFile : public QKxMediaFile {
    Q_OBJECT
public:
    using QKxMediaFile::QKxMediaFile;
};

class QKxVideoFile : public QKxMediaFile {
    Q_OBJECT
public:
    using QKxMediaFile::QKxMediaFile;
};

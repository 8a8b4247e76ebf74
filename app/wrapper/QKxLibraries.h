#pragma once
// Libraries, playlists, albums, smart views and applications.

#include "QKxContainers.h"

class QKxLibrary : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;
};

class QKxMediaLibrary : public QKxLibrary {
    Q_OBJECT
public:
    using QKxLibrary::QKxLibrary;
};

class QKxMyMemoriesLibrary : public QKxMediaLibrary {
    Q_OBJECT
public:
    using QKxMediaLibrary::QKxMediaLibrary;
};

class QKxPlaylist : public QKxVirtualContainer {
    Q_OBJECT
public:
    using QKxVirtualContainer::QKxVirtualContainer;

public slots:
    // The object name.
    QString getTitle() override { return getName(); }
};

class QKxAlbum : public QKxVirtualContainer {
    Q_OBJECT
public:
    using QKxVirtualContainer::QKxVirtualContainer;

public slots:
    // The object name.
    QString getTitle() override { return getName(); }
};

class QKxSmartView : public QKxEnumObject {
    Q_OBJECT
public:
    using QKxEnumObject::QKxEnumObject;
};

class QKxApplication : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

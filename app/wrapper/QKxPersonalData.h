#pragma once
// Contacts, their groups, messages, bookmarks, notes and calendar entries.

#include "QKxContainers.h"

class QKxContactGroup : public QKxVirtualContainer {
    Q_OBJECT
public:
    using QKxVirtualContainer::QKxVirtualContainer;

public slots:
    // The object name.
    QString getTitle() override { return getName(); }
};

class QKxContact : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

class QKxMessage : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

class QKxBookmark : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

class QKxNote : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

class QKxCalendar : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
};

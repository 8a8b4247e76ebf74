#pragma once
// The folder names that mark a phone's media folders, by media kind and
// phone family. The skip list keeps a library's walk out of system folders
// and out of the folders of the other kinds; the media-folder list names the
// top-level folders of one kind. A name matches when it equals an entry as a
// whole, compared in lower case.

#include "KxGuid.h"

#include <QStringList>

namespace Kx::Wpd {

class WpdSkipList {
public:
    // The list for a walk of a library of `libraryFormat`.
    explicit WpdSkipList(const Guid& libraryFormat);
    const QStringList& Names() const { return m_names; }
    bool Contains(QString name) const;

private:
    QStringList m_names;
};

class WpdMediaFolderList {
public:
    WpdMediaFolderList(const Guid& family, const Guid& libraryFormat);
    const QStringList& Names() const { return m_names; }
    bool Contains(QString name) const;

private:
    QStringList m_names;
};

} // namespace Kx::Wpd

#pragma once
// Property reads and writes, and the files service's path look-up, for the
// common operations, made through the generic object calls of the client
// wrapper (QKxObject's typed property readers and the engine object's own
// command call) until the typed wrappers offer them.

#include "KxGuid.h"
#include "KxResult.h"
#include "QKxHolders.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace Kx::App {

class QKxMediaLibrary;
class QKxObject;

namespace KxCommonAccess {

// The QUuid the application holds for an id of the shared table.
QUuid qid(const Kx::Guid& id);
// The result's symbolic name, for the log.
QString codeText(Kx::Result r);

// A media library's settings (the engine's keys): the folders it searches
// (GUID list), where it saves new content (GUID) and the properties by which
// it files new content into folders (property-id list).
Kx::PropKey searchLocationsKey();
Kx::PropKey defaultSaveLocationKey();
Kx::PropKey autoGenerateFoldersKey();
// File name (16), folder path (32) and file size (48) of the file category.
Kx::PropKey fileNameKey();
Kx::PropKey fileSizeKey();

// Each answers the engine's code; the output changes only on success. A
// null object is Kx::EKX_INVALID_POINTER.
Kx::Result readUInt64(QKxObject* object, const Kx::PropKey& key, quint64& value);
Kx::Result readString(QKxObject* object, const Kx::PropKey& key, QString& value);
Kx::Result readGuid(QKxObject* object, const Kx::PropKey& key, QUuid& value);
Kx::Result writeGuid(QKxObject* object, const Kx::PropKey& key, const QUuid& value);
Kx::Result readGuidList(QKxObject* object, const Kx::PropKey& key, QList<QUuid>& value);
Kx::Result writeGuidList(QKxObject* object, const Kx::PropKey& key, const QList<QUuid>& value);
Kx::Result readPropKeyList(QKxObject* object, const Kx::PropKey& key, QList<Kx::PropKey>& value);
// Writes the list (an empty one too) as the property's value.
Kx::Result writePropIdList(QKxObject* object, const Kx::PropKey& key, const QKxPropIdList& value);

// The files service's object for a path of the PC's file system, as a new
// wrapper owned by the caller; the look-up's code (negative when the engine
// knows no object for the path).
Kx::Result objectFromPath(QKxObject* filesService, const QString& path, QKxObject** out);

} // namespace KxCommonAccess

namespace KxCommonAccess {
// A new engine container object of the media library type, not yet added
// anywhere; null when the client library cannot make it.
QKxMediaLibrary* newMediaLibrary();
} // namespace KxCommonAccess

} // namespace Kx::App

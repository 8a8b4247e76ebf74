#pragma once
// Libraries, playlists, albums, smart views and applications.
//
// A media library's settings live in the library settings category. Their
// getters read with flags 2 (the engine object and its database copy);
// search locations, save location, conversion format and profile are
// written with flags 1, which changes only the value the client-side object
// holds: on a library that already exists in the engine a getter still
// reads the engine's value until the library is committed (updated through
// its container). Automatically generated folders are written and deleted
// with flags 2 and reach the engine at once.
//
// QKxMyMemoriesLibrary keeps one set of these settings per media kind: each
// operation takes the key to use.

#include "QKxAccessors.h"
#include "QKxContainers.h"
#include "QKxStorages.h"

#include <QDateTime>
#include <QUuid>

#include <functional>

namespace Kx::App {

namespace QKxLibrarySettings {
inline constexpr Kx::Guid kCategory = Kx::Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");
inline constexpr Kx::PropKey kSearchLocations{kCategory, 16};
inline constexpr Kx::PropKey kDefaultSaveLocation{kCategory, 32};
inline constexpr Kx::PropKey kAutoGenerateFolders{kCategory, 80};
inline constexpr Kx::PropKey kConversionFormat{kCategory, 96};
inline constexpr Kx::PropKey kConversionProfile{kCategory, 112};
inline constexpr Kx::PropKey kLastTimeUpdated{kCategory, 128};
inline constexpr Kx::PropKey kFreeSpace{Kx::Guid::FromString("{6901cb6f-cce5-2b42-a904-ad717896a36b}"), 48};
// Device conversion queries: parameter 1 the device type, 2 the format, 4
// the profile; the answer comes back in the same list.
inline constexpr Kx::Guid kConversionCommands = Kx::Guid::FromString("{06f04085-b352-a24f-879d-d70339bf9c75}");
inline constexpr uint32_t kSupportedFormats = 32;
inline constexpr uint32_t kSupportedProfileInfo = 48;
// What getConversionProfile answers when it cannot read one.
inline constexpr Kx::KxTranscodingProfile kNoProfile = static_cast<Kx::KxTranscodingProfile>(4);
// Flags of the two kinds of access (see QKxAccessors.h).
inline constexpr quint32 kClientSide = 1;
inline constexpr quint32 kEngine = 2;
} // namespace QKxLibrarySettings

class QKxLibrary : public QKxContainerObject {
    Q_OBJECT
public:
    using QKxContainerObject::QKxContainerObject;
};

class QKxMediaLibrary : public QKxLibrary {
    Q_OBJECT
public:
    using QKxLibrary::QKxLibrary;
    // A new client-side media library object.
    QKxMediaLibrary();

    // "Last time updated" (flags 2); invalid when it cannot be read.
    QDateTime getLastTimeUpdated();

public slots:
    // Appends each id of the engine's list to `list` (kept as it was); an
    // element that cannot be read is skipped.
    Kx::Result getSearchLocations(QKxOidList& list);
    QUuid getDefaultSaveLocation();
    // Appends a new id per key, up to the first that cannot be read.
    Kx::Result getAutoGenerateFolders(QKxPropIdList& list);
    quint64 getAmountOfFreeSpace();
    QUuid getConversionFormat();
    // 4 when the wrapper is empty or the read fails.
    Kx::KxTranscodingProfile getConversionProfile();
    Kx::Result setSearchLocations(const QKxOidList& list);
    Kx::Result setDefaultSaveLocation(const QUuid& oid);
    Kx::Result setAutoGenerateFolders(const QKxPropIdList& list);
    Kx::Result setConversionFormat(const QUuid& fid);
    Kx::Result setConversionProfile(Kx::KxTranscodingProfile eProfile);
    Kx::Result disableAutoGenerateFolders();
    // Device conversion queries. *ppParamList gets a new list (the caller's
    // from then on, also when the command fails) holding the engine's
    // answer. An empty wrapper answers Kx::EKX_NOT_INITIALIZED and leaves
    // it alone; the last error is not touched.
    Kx::Result getDeviceSupportedFormats(const QUuid& tid, IKxParamList** ppParamList);
    Kx::Result getDeviceSupportedProfileInfo(const QUuid& tid, const QUuid& fid, Kx::KxTranscodingProfile eProfile,
                                             IKxParamList** ppParamList);

protected:
    // The operations by key, shared with the per-kind library.
    Kx::Result readGuidList(const Kx::PropKey& key, QKxOidList& list);
    Kx::Result readPropIdList(const Kx::PropKey& key, QKxPropIdList& list);
    QUuid readGuid(const Kx::PropKey& key);
    Kx::KxTranscodingProfile readProfile(const Kx::PropKey& key);
    Kx::Result writeGuidList(const Kx::PropKey& key, const QKxOidList& list);
    Kx::Result writePropIdList(const Kx::PropKey& key, const QKxPropIdList& list);
    Kx::Result writeGuid(const Kx::PropKey& key, const QUuid& value);
    Kx::Result writeProfile(const Kx::PropKey& key, Kx::KxTranscodingProfile profile);
    Kx::Result deleteSetting(const Kx::PropKey& key);

private:
    Kx::Result deviceCommand(uint32_t number, IKxParamList** out,
                             const std::function<void(IKxParamList*, IKxVariant*, Kx::Result&)>& fill);
};

class QKxMyMemoriesLibrary : public QKxMediaLibrary {
    Q_OBJECT
public:
    using QKxMediaLibrary::QKxMediaLibrary;
    // A new client-side media library object (the one the base made is
    // released first).
    QKxMyMemoriesLibrary();

public slots:
    // As the QKxMediaLibrary twins, with the key `propId` names.
    Kx::Result getSearchLocations(const QKxPropId& propId, QKxOidList& list);
    QUuid getSaveLocation(const QKxPropId& propId);
    Kx::Result getAutoGenerateFolders(const QKxPropId& propId, QKxPropIdList& list);
    QUuid getConversionFormat(const QKxPropId& propId);
    Kx::KxTranscodingProfile getConversionProfile(const QKxPropId& propId);
    Kx::Result setSearchLocations(const QKxPropId& propId, const QKxOidList& list);
    Kx::Result setSaveLocation(const QKxPropId& propId, const QUuid& oid);
    Kx::Result setAutoGenerateFolders(const QKxPropId& propId, const QKxPropIdList& list);
    Kx::Result setConversionFormat(const QKxPropId& propId, const QUuid& fid);
    Kx::Result setConversionProfile(const QKxPropId& propId, Kx::KxTranscodingProfile eProfile);
    Kx::Result disableAutoGenerateFolders(const QKxPropId& propId);
};


class QKxPlaylist : public QKxVirtualContainer {
    Q_OBJECT
public:
    using QKxVirtualContainer::QKxVirtualContainer;
    QKxPlaylist();

public slots:
    QString getTitle() override;
    Kx::Result setTitle(const QString& strItemTitle);
};

class QKxAlbum : public QKxVirtualContainer {
    Q_OBJECT
public:
    using QKxVirtualContainer::QKxVirtualContainer;
    QKxAlbum();

public slots:
    QString getTitle() override;
    Kx::Result setTitle(const QString& strTitle);
};

class QKxSmartView : public QKxEnumObject {
    Q_OBJECT
public:
    using QKxEnumObject::QKxEnumObject;
    QKxSmartView();

    static constexpr Kx::PropKey kViewProperties{Kx::Guid::FromString("{5c480dd5-0ef1-e04e-86c1-332d4ed92d7c}"), 32};

public slots:
    // Appends the grouping properties of the view (flags 1) to `list`, in
    // list order up to the first that cannot be read; nothing for an empty
    // wrapper. The owning list cannot be copied, so it is the caller's.
    Kx::Result getViewPropIdList(QKxPropIdList& list);
};

class QKxApplication : public QKxObject {
    Q_OBJECT
public:
    using QKxObject::QKxObject;
    QKxApplication();

public slots:
    QString getVendor();
    QString getVersion();
    QString getParentName();
    bool getSilentInstallFlag();
    Kx::Result setSilentInstallFlag(bool fSilentInstallation);
    QString getUid();
    quint64 getFileSize();
    Kx::Result setFileSize(quint64 uiFileSize);
};

} // namespace Kx::App

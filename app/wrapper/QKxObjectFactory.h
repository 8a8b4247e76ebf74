#pragma once
// Wrappers for engine objects handed out by lookups, sinks and signals: the
// most specific wrapper class the application knows, chosen by the object's
// class code, type and format, so that a qobject_cast to QKxDevice,
// QKxStorage, QKxMusicFile and so on succeeds where the object is one.

#include "KxGuid.h"
#include "KxResult.h"

#include <QtGlobal>

class IKxObject;
struct QMetaObject;

namespace Kx::App {

class QKxObject;

// The type ids the choice looks at (engine byte order).
namespace QKxTypeId {
inline constexpr Kx::Guid kFileService = Kx::Guid::FromString("{31f6a6d7-c7a4-ab43-9065-00852a2bbae0}");
inline constexpr Kx::Guid kMultimediaService = Kx::Guid::FromString("{dda20e45-7dd0-7a40-b0dd-c01f502246aa}");
inline constexpr Kx::Guid kApplicationsService = Kx::Guid::FromString("{9c33440f-f11c-105c-5adb-e0fb4d428998}");
inline constexpr Kx::Guid kTranscodingService = Kx::Guid::FromString("{a5fd4820-494c-e8e5-1ac1-d548f7a98a8e}");
inline constexpr Kx::Guid kAudioCdService = Kx::Guid::FromString("{e56abf96-9071-e14b-9b7a-6d6d1bccf645}");
inline constexpr Kx::Guid kBackupService = Kx::Guid::FromString("{d6f9a541-6038-9948-af15-d5e89a992d43}");
inline constexpr Kx::Guid kPhysicalStorage = Kx::Guid::FromString("{eb13adc1-6095-4349-be83-592316d6369f}");
inline constexpr Kx::Guid kCdInputStorage = Kx::Guid::FromString("{f8356634-ac1e-0544-b2ac-12ce19517d91}");
inline constexpr Kx::Guid kCdOutputStorage = Kx::Guid::FromString("{5e1a61bb-03b5-fc41-a5ac-b8b07c4e43f6}");
inline constexpr Kx::Guid kStorageBackup = Kx::Guid::FromString("{b53ab146-ca5c-074b-b2ed-3b23ff975ad6}");
inline constexpr Kx::Guid kFolder = Kx::Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}");
inline constexpr Kx::Guid kPlaylist = Kx::Guid::FromString("{1ac099cb-3ba1-4f45-9eda-db5910d56330}");
inline constexpr Kx::Guid kAlbum = Kx::Guid::FromString("{de70c01a-fa33-2d4c-bf44-8a1210204a8e}");
inline constexpr Kx::Guid kContactGroup = Kx::Guid::FromString("{8f6ce525-3538-1449-ae11-15e24327b4d3}");
inline constexpr Kx::Guid kAppointment = Kx::Guid::FromString("{f7580a75-56b0-a644-87bd-8d18145173f7}");
inline constexpr Kx::Guid kLibrary = Kx::Guid::FromString("{05f413fd-8acf-1c47-808a-8b1b3e55f3a0}");
inline constexpr Kx::Guid kMediaLibrary = Kx::Guid::FromString("{e7067cdd-4e26-de4b-954c-b368f2be437b}");
inline constexpr Kx::Guid kMemoriesLibrary = Kx::Guid::FromString("{552d3e0b-7405-6d46-b8c1-323a954c3fb4}");
inline constexpr Kx::Guid kRestorePoint = Kx::Guid::FromString("{80edea75-c87f-8448-8ddf-9d8f1a9392e2}");
inline constexpr Kx::Guid kSmartContainer = Kx::Guid::FromString("{2fc7153b-8c5e-6f4d-a2cb-2b0d20a4f4b7}");
inline constexpr Kx::Guid kSmartView = Kx::Guid::FromString("{e74d4897-0fb1-444d-b9db-df88fb07e710}");
inline constexpr Kx::Guid kContact = Kx::Guid::FromString("{60e31305-53c7-b741-9dd0-99cc2e433147}");
inline constexpr Kx::Guid kMessage = Kx::Guid::FromString("{8ffaab2c-47cf-434e-8c47-cfe3928784f0}");
inline constexpr Kx::Guid kBookmark = Kx::Guid::FromString("{6d3420b1-5b26-b74d-8f2b-d60e3c9af1e2}");
inline constexpr Kx::Guid kNote = Kx::Guid::FromString("{f3f0bb2d-19ff-124e-a17a-641248e59c51}");
inline constexpr Kx::Guid kFile = Kx::Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");
inline constexpr Kx::Guid kAudio = Kx::Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Kx::Guid kVideo = Kx::Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
inline constexpr Kx::Guid kImage = Kx::Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");
inline constexpr Kx::Guid kApplication = Kx::Guid::FromString("{ea8ebef1-a503-fe47-9487-2e0f56f5d432}");
inline constexpr Kx::Guid kBackupContent = Kx::Guid::FromString("{c19e63c8-980a-d546-992e-418c6a5087c3}");
} // namespace QKxTypeId

// One wrapper class: its meta object and the maker that builds it around an
// engine object (taking a reference of its own).
struct QKxWrapperClass {
    const QMetaObject* metaObject;
    QKxObject* (*make)(IKxObject* object);
};

// The wrapper class for an object of `classCode`, `type` and `format`.
QKxWrapperClass chooseWrapperClass(quint32 classCode, const Kx::Guid& type, const Kx::Guid& format);

// A new wrapper (owned by the caller) of the class chosen for `object`,
// stored through `out`; 0. Failed reads of the class, type or format count
// as class 0 and the null id.
//   Kx::EKX_INVALID_PARAMETER  `object` is null (out unchanged)
//   Kx::EKX_INVALID_POINTER    `out` is null
//   Kx::EKX_NOT_SUPPORTED      the wrapper cannot be allocated (out unchanged)
//   Kx::EKX_NOT_SUPPORTED_INTERFACE  `object` is no IKxObject (out unchanged)
Kx::Result createWrapperObject(IKxObject* object, QKxObject** out);

} // namespace Kx::App

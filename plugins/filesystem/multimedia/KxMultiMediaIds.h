#pragma once
// Ids of the multimedia service ("MyMultimedia"), its media storages, their
// libraries, and the keys and commands of a media library's settings.

#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxObjectItf.h"
#include "KxObjectManagerItf.h"
#include "KxSmartViewIds.h"
#include "KxVirtualContainer.h"

namespace Kx::MultiMedia {

using FileSystem::kComputerTypeId;
using FileSystem::kLocalFormatId;
using FileSystem::kMultiMediaServiceClassId;
using FileSystem::kMultimediaServiceTypeId;
using FileSystem::kTypeAudio;
using FileSystem::kTypeFile;
using FileSystem::kTypeImage;
using FileSystem::kTypeVideo;

inline constexpr char16_t kServiceName[] = u"MyMultimedia";

// The media storages: the three the service makes, and the memories storage
// that only other code gives its id.
inline constexpr Guid kMusicStorageId = Guid::FromString("{4be4478a-2bf5-e2bb-c4a4-ce319b140bae}");
inline constexpr Guid kVideoStorageId = Guid::FromString("{5b1d45eb-2451-9bc1-b487-7fef7a388aab}");
inline constexpr Guid kImageStorageId = Guid::FromString("{46004311-0e4a-97a2-0099-9906154b8dba}");
inline constexpr Guid kMemoriesStorageId = Guid::FromString("{14674853-68e0-c5fa-801f-c37f20f6ae94}");
inline constexpr Guid kStorageMusicTypeId = Guid::FromString("{5b8aa07d-87ba-3748-8c76-05366212de00}");
inline constexpr Guid kStorageVideoTypeId = Guid::FromString("{0747f067-66c3-b74c-832c-5fe438fff201}");
inline constexpr Guid kStorageImageTypeId = Guid::FromString("{8f0324a0-81f4-9f48-80f6-62d219c5d474}");
inline constexpr Guid kLocalDatabaseFormatId = Guid::FromString("{282c617d-55a0-bb48-933a-5042e1b26e7e}");

// Types of the objects a media storage holds.
inline constexpr Guid kTypeLibrary = Smart::kTypeLibrary;
inline constexpr Guid kTypeMediaLibrary = Smart::kKindMediaLibrary;
using Kx::kTypeAlbum;
using Kx::kTypePlaylist;

// Formats of libraries, albums and playlists.
inline constexpr Guid kFormatMusicLibrary = Guid::FromString("{de0f3f47-56c9-184e-bcb1-ff0069ecd7d8}");
inline constexpr Guid kFormatVideoLibrary = Guid::FromString("{db31b009-c23d-4840-a85e-b55f2bea9bd5}");
inline constexpr Guid kFormatImageLibrary = Guid::FromString("{9c8589ed-995c-a84c-aa7b-18e586813336}");
inline constexpr Guid kFormatMemoriesLibrary = Guid::FromString("{552d3e0b-7405-6d46-b8c1-323a954c3fb4}");
inline constexpr Guid kFormatPlaylistLibrary = Guid::FromString("{6e79ebbd-29b8-1a42-bbdf-d2d53d8f6cf8}");
inline constexpr Guid kFormatAlbumLibrary = Guid::FromString("{3f494ba2-497f-8e47-a274-995f0cdb20da}");
inline constexpr Guid kFormatVideoAlbum = Guid::FromString("{53cd8947-0491-8542-b3ed-77f0d26f6fe1}");
inline constexpr Guid kFormatImageAlbum = Guid::FromString("{1fedc2ad-b740-1e4d-9563-7125b2f06a70}");
using Kx::kFormatAbstract;
inline constexpr Guid kFormatM3u = Guid::FromString("{4f96a7b2-86e9-7b4b-bbf3-4e7f38937cd2}");
inline constexpr Guid kFormatWpl = Guid::FromString("{35bf93bb-4ef0-5746-8611-f34ce4b553c4}");

// Default conversion formats by library kind.
inline constexpr Guid kFormatM4a = Guid::FromString("{661f760a-fd3c-fe49-9227-61ad898844a4}");
inline constexpr Guid kFormatM4v = Guid::FromString("{68f5dda8-e600-af4c-8df4-5a6343b3b4a3}");
inline constexpr Guid kFormatJpg = Guid::FromString("{4e15fc2e-aec4-9147-ab41-b2d2ff1d22a3}");

// The built-in media libraries and album libraries of the storages.
inline constexpr Guid kMusicLibraryId = Guid::FromString("{29324951-6c18-9e54-716c-e779a1a3d695}");
inline constexpr Guid kVideoLibraryId = Guid::FromString("{55fe4904-be46-d929-9648-1a3ff4cf87ab}");
inline constexpr Guid kImageLibraryId = Guid::FromString("{2b774668-bded-2bd9-4f06-d120e0e6a5ab}");
inline constexpr Guid kMemoriesLibraryId = Guid::FromString("{e0584f9d-6c41-4770-ebc1-33e0fca74cac}");
inline constexpr Guid kPlaylistLibraryId = Guid::FromString("{138545fe-bb2d-5472-acc7-3054b033e8ba}");
inline constexpr Guid kVideoAlbumLibraryId = Guid::FromString("{864b4f49-1936-ec14-2c42-e839c4bddba8}");
inline constexpr Guid kImageAlbumLibraryId = Guid::FromString("{c7f34767-14c5-a420-3d73-6d97d4365ebc}");
inline constexpr Guid kMemoriesAlbumLibraryId = Guid::FromString("{76f94dff-fb45-b726-b401-a5cf1af53c88}");

// Attribute bits of a library a client may change and delete.
inline constexpr uint32_t kAttrWritable = 0x2;
inline constexpr uint32_t kAttrDeletable = 0x4;

// Settings of a media library.
inline constexpr Guid kSettingsSet = Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");
inline constexpr PropKey kKeySearchFolders{kSettingsSet, 16};
inline constexpr PropKey kKeySaveLocation{kSettingsSet, 32};
inline constexpr PropKey kKeyAutoFolders{kSettingsSet, 80};
inline constexpr PropKey kKeyConversionFormat{kSettingsSet, 96};
inline constexpr PropKey kKeyConversionProfile{kSettingsSet, 112};
inline constexpr PropKey kKeyLastUpdated{kSettingsSet, 128};
inline constexpr PropKey kKeyFreeSpace{FileSystem::kStorageSet, 48};
// The memories library's own settings. Its image search folders keep the
// key clients use (settings / 128); its "Last time updated" moves to a key
// of its own so that the stamp never overwrites those folders.
inline constexpr PropKey kKeyImageSearchFolders{kSettingsSet, 128};
inline constexpr PropKey kKeyVideoSearchFolders{kSettingsSet, 144};
inline constexpr PropKey kKeyImageSaveLocation{kSettingsSet, 160};
inline constexpr PropKey kKeyVideoSaveLocation{kSettingsSet, 176};
inline constexpr PropKey kKeyImageConversionFormat{kSettingsSet, 192};
inline constexpr PropKey kKeyImageConversionProfile{kSettingsSet, 208};
inline constexpr PropKey kKeyVideoConversionFormat{kSettingsSet, 224};
inline constexpr PropKey kKeyVideoConversionProfile{kSettingsSet, 240};
inline constexpr PropKey kKeyImageAutoFolders{kSettingsSet, 256};
inline constexpr PropKey kKeyVideoAutoFolders{kSettingsSet, 272};
inline constexpr PropKey kKeyMemoriesLastUpdated{kSettingsSet, 288};
inline constexpr uint8_t kDefaultConversionProfile = 3;

// Keys of media files and playlists.
inline constexpr Guid kLibraryItemSet = Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}");
inline constexpr PropKey kKeyTag{kLibraryItemSet, 128};
inline constexpr PropKey kKeyAddedToLibrary{kLibraryItemSet, 112};
inline constexpr PropKey kKeyRelativePath{kLibraryItemSet, 160};
inline constexpr PropKey kKeyTitle{kObjectCategory, 96};

// The device conversion commands of a media library: 32 the formats the
// device takes for a media type, 48 the device's profile for a media type,
// format and level.
inline constexpr Guid kCommandSet = Guid::FromString("{06f04085-b352-a24f-879d-d70339bf9c75}");
inline constexpr PropKey kCommandSupportedFormats{kCommandSet, 32};
inline constexpr PropKey kCommandProfile{kCommandSet, 48};
inline constexpr uint32_t kParamMediaType = 1;
inline constexpr uint32_t kParamFormat = 2;
inline constexpr uint32_t kParamLevel = 4;

// Option of the engine-database look-up of the items recorded under a library.
inline constexpr uint32_t kFindRecordedOption = 0x1000000;
// Enumeration option: image and video libraries ask the repository for a
// change notice at the end.
inline constexpr uint32_t kEnumOptChangeNotice = 0x100;

} // namespace Kx::MultiMedia

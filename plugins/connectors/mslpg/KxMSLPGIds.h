#pragma once
// Ids of the photo-gallery storage, its fixed children, the objects it holds
// and the property keys its objects read and write.

#include "KxConnectorIds.h"
#include "KxObjectManagerItf.h"
#include "KxSmartViewIds.h"

namespace Kx::MSLPG {

using Connectors::kMSLPGStorageId;

inline constexpr Guid kMultimediaStorageTypeId = Guid::FromString("{722fa69a-fca6-7741-9f91-98f9f700f173}");
inline constexpr Guid kGalleryStorageFormatId = Guid::FromString("{bcb84cb1-cb58-bd42-b2fb-4274e85b8bff}");
inline constexpr Guid kMultiMediaLibraryId = Guid::FromString("{64aa18b5-13d4-034a-a352-83ade306cf53}");
inline constexpr Guid kAlbumLibraryId = Guid::FromString("{840da254-01c4-c348-a79a-ce05c95b459f}");
inline constexpr Guid kMediaLibraryTypeId = Smart::kKindMediaLibrary;
inline constexpr Guid kGenericLibraryFormatId = Guid::FromString("{6a89dfd8-9595-0449-b676-15cc6ab09d68}");
inline constexpr Guid kLibraryTypeId = Smart::kTypeLibrary;
inline constexpr Guid kAlbumLibraryFormatId = Guid::FromString("{3f494ba2-497f-8e47-a274-995f0cdb20da}");
inline constexpr Guid kAlbumTypeId = kTypeAlbum;
inline constexpr Guid kAbstractFormatId = Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}");
inline constexpr Guid kImageTypeId = Smart::kKindImage;
inline constexpr Guid kVideoTypeId = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
inline constexpr Guid kAudioTypeId = Smart::kKindAudio;
// The local computer's file service, whose folder objects the save
// locations name.
inline constexpr Guid kFileServiceTypeId = Guid::FromString("{31f6a6d7-c7a4-ab43-9065-00852a2bbae0}");
inline constexpr Guid kLocalFormatId = Guid::FromString("{4b0582aa-e02d-594e-944d-dcb641b8d6ad}");

// Property sets.
inline constexpr Guid kObjectSet = kObjectCategory;
inline constexpr Guid kStorageSet = Guid::FromString("{6901cb6f-cce5-2b42-a904-ad717896a36b}");
inline constexpr Guid kLibrarySet = Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");
inline constexpr Guid kFolderSet = Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}");
inline constexpr Guid kFileSet = Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}");
inline constexpr Guid kRatingSet = Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}");

inline constexpr PropKey kKeyImageSaveLocation{kLibrarySet, 160};
inline constexpr PropKey kKeyVideoSaveLocation{kLibrarySet, 176};
inline constexpr PropKey kKeyLastUpdated{kLibrarySet, 128};
inline constexpr PropKey kKeyFreeSpace{kStorageSet, 48};
inline constexpr PropKey kKeyFolderPath{kFolderSet, 32};
inline constexpr PropKey kKeyFileName{kFileSet, 16};
inline constexpr PropKey kKeyFilePath{kFileSet, 32};
inline constexpr PropKey kKeyDateAdded{kRatingSet, 112};
// The folder a source object asks to be copied into.
inline constexpr PropKey kKeyDestinationFolder{Guid::FromString("{a1cc48df-f937-ce78-b778-576e8093f39c}"), 1648};

// Operation flags of the library's adds.
inline constexpr uint32_t kAddNoDuplicateCheck = 0x1 | 0x2;
inline constexpr uint32_t kAddGalleryFolder = 0x100;
inline constexpr uint32_t kAddFolderCreated = 0x2000;
inline constexpr uint32_t kAddInPlace = 0x8000;
// Enumeration option the libraries refuse.
inline constexpr uint32_t kEnumRefused = 0x40;
// EnumerationEnded option asking for a change announcement.
inline constexpr uint32_t kEnumAnnounce = 0x100;
// Session update flags of an album whose folder changed.
inline constexpr uint32_t kUpdateChanged = 0x2000000;
// Attribute bits of an album.
inline constexpr uint32_t kAlbumAttributes = 0x10001;

} // namespace Kx::MSLPG

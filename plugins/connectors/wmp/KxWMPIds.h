#pragma once
// Ids of the media-player storage, its children and the objects it holds.

#include "KxConnectorIds.h"
#include "KxObjectManagerItf.h"
#include "KxSmartViewIds.h"

namespace Kx::WMP {

using Connectors::kWMPStorageId;

inline constexpr Guid kMultimediaStorageTypeId = Guid::FromString("{722fa69a-fca6-7741-9f91-98f9f700f173}");
inline constexpr Guid kWMPStorageFormatId = Guid::FromString("{2b75cbf8-9cf3-754a-b358-363c4a701860}");
inline constexpr Guid kWMPMediaLibraryId = Guid::FromString("{30484977-31e9-8b57-a375-1b2d7d38b58e}");
inline constexpr Guid kWMPPlaylistLibraryId = Guid::FromString("{19524df8-2e42-de8d-2edf-78a455ee23bd}");
inline constexpr Guid kMediaLibraryTypeId = Smart::kKindMediaLibrary;
inline constexpr Guid kGenericLibraryFormatId = Guid::FromString("{6a89dfd8-9595-0449-b676-15cc6ab09d68}");
inline constexpr Guid kPlaylistLibraryFormatId = Guid::FromString("{6e79ebbd-29b8-1a42-bbdf-d2d53d8f6cf8}");
inline constexpr Guid kAudioMediaClassId = Smart::kKindAudio;
inline constexpr Guid kImageMediaClassId = Smart::kKindImage;
inline constexpr Guid kVideoMediaClassId = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
inline constexpr Guid kPlaylistTypeId = kTypePlaylist;
inline constexpr Guid kM3uPlaylistFormatId = Guid::FromString("{4f96a7b2-86e9-7b4b-bbf3-4e7f38937cd2}");
inline constexpr Guid kWplPlaylistFormatId = Guid::FromString("{35bf93bb-4ef0-5746-8611-f34ce4b553c4}");
inline constexpr Guid kWmpAutoPlaylistFormatId = Guid::FromString("{9d87b5a3-7f38-1b46-bf8d-7f867a148b0d}");
// The smart-view library's id is the storage's id XOR this mask.
inline constexpr Guid kSmartViewIdMask = Smart::kLibraryIdMask;

// Property sets of the descriptions.
inline constexpr Guid kObjectSet = kObjectCategory;
inline constexpr Guid kStorageSet = Guid::FromString("{6901cb6f-cce5-2b42-a904-ad717896a36b}");
inline constexpr Guid kLibrarySet = Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");
inline constexpr Guid kFileSet = Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}");
inline constexpr Guid kRatingSet = Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}");

// Properties the media library reads and writes.
inline constexpr PropKey kKeyFreeSpace{kStorageSet, 48};
inline constexpr PropKey kKeyLastUpdated{kLibrarySet, 128};
// The connector's own record on an item: true when it was added by
// reference, so its file is the user's and a delete leaves it on disk.
inline constexpr Guid kWMPItemSet = Guid::FromString("{a4f0d0f8-3187-4c84-bc4f-44c9ab7fa614}");
inline constexpr PropKey kKeyAddedByReference{kWMPItemSet, 16};

// Child-operation flags of an add: 0x1 and 0x2 skip the duplicate check;
// 0x100 and 0x8000 leave the file where it lies (by reference).
inline constexpr uint32_t kAddSkipDuplicateCheck = 0x3;
inline constexpr uint32_t kAddByReference = 0x8000 | 0x100;
// Flags of a child queued as changed by an enumeration.
inline constexpr uint32_t kUpdateChanged = 0x2000000;
// Enumeration option the media library refuses.
inline constexpr uint32_t kEnumRefused = 0x40;
// Enumeration-end option that also asks the repository for a change notice.
inline constexpr uint32_t kEnumEndNotice = 0x100;

} // namespace Kx::WMP

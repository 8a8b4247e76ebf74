#pragma once
// Ids of the iTunes storage, its children and the objects it holds.

#include "KxConnectorIds.h"
#include "KxObjectManagerItf.h"
#include "KxParserIds.h"
#include "KxResourceManager.h"
#include "KxSmartViewIds.h"

namespace Kx::ITunes {

using Connectors::kiTunesStorageId;

inline constexpr Guid kMultimediaStorageTypeId = Guid::FromString("{722fa69a-fca6-7741-9f91-98f9f700f173}");
inline constexpr Guid kiTunesStorageFormatId = Guid::FromString("{51e706ef-7fad-7d41-a01e-4b85b90778be}");
inline constexpr Guid kiTunesMultimediaLibraryId = Guid::FromString("{bf2c4a6b-d287-6931-ce54-6ae25e8702bb}");
inline constexpr Guid kiTunesPlaylistLibraryId = Guid::FromString("{ff394dab-f257-38df-ed7f-7f62d16050b0}");
inline constexpr Guid kMediaLibraryTypeId = Smart::kKindMediaLibrary;
inline constexpr Guid kGenericLibraryFormatId = Guid::FromString("{6a89dfd8-9595-0449-b676-15cc6ab09d68}");
inline constexpr Guid kPlaylistLibraryFormatId = Guid::FromString("{6e79ebbd-29b8-1a42-bbdf-d2d53d8f6cf8}");
inline constexpr Guid kPlaylistTypeId = kTypePlaylist;
inline constexpr Guid kAbstractPlaylistFormatId = Guid::FromString("{a8009425-6209-4b4f-97f7-143f4ec7ed1b}");
inline constexpr Guid kiTunesSmartPlaylistFormatId = Guid::FromString("{ba5d5b23-d571-3e4d-b6ad-fded8d341bbd}");
inline constexpr Guid kAudioMediaClassId = Smart::kKindAudio;
inline constexpr Guid kVideoMediaClassId = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
// The smart-view library's id is the storage's id XOR this mask.
inline constexpr Guid kSmartViewIdMask = Smart::kLibraryIdMask;

// Resources of a media file: its content, and the pictures the parser
// engine makes for it (cover art and a second audio picture; a video's
// thumbnail and frame).
inline constexpr Guid kContentResourceId = Resource::kContentId;
inline constexpr Guid kAlbumArtResourceId = Parsers::kAlbumArtResourceId;
inline constexpr Guid kAudioPictureResourceId = Guid::FromString("{4631e583-7252-194d-ba78-be06171c87b3}");
inline constexpr Guid kThumbnailResourceId = Parsers::kThumbnailResourceId;
inline constexpr Guid kVideoFrameResourceId = Parsers::kVideoFrameResourceId;

// Property sets.
inline constexpr Guid kObjectSet = kObjectCategory;
inline constexpr Guid kFileSet = Parsers::kSetFile;
inline constexpr Guid kRatingSet = Parsers::kSetRating;

inline constexpr PropKey kKeyFileName{kFileSet, 16};
inline constexpr PropKey kKeyFilePath{kFileSet, 32};
inline constexpr PropKey kKeyFileSize{kFileSet, 48};

inline constexpr Guid kCommonSet = Parsers::kSetCommon;
inline constexpr Guid kAudioSet = Parsers::kSetAudio;
inline constexpr Guid kLibrarySet = Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");

// The track fields the library writes on its file objects.
inline constexpr PropKey kKeyDateAdded{kRatingSet, 112};
inline constexpr PropKey kKeyMediaTitle{kCommonSet, 128};
inline constexpr PropKey kKeyMediaArtist{kCommonSet, 224};
inline constexpr PropKey kKeyMediaAlbumArtist{kCommonSet, 256};
inline constexpr PropKey kKeyMediaAlbum{kCommonSet, 240};
inline constexpr PropKey kKeyMediaComposer{kCommonSet, 64};
inline constexpr PropKey kKeyMediaGenre{kCommonSet, 48};
inline constexpr PropKey kKeyMediaComment{kCommonSet, 336};
inline constexpr PropKey kKeyMediaDuration{kCommonSet, 144};
inline constexpr PropKey kKeyAudioTrack{kAudioSet, 80};
inline constexpr PropKey kKeyMediaYear{kCommonSet, 96};
inline constexpr PropKey kKeyAudioBitRate{kAudioSet, 16};
inline constexpr PropKey kKeyAudioSampleRate{kAudioSet, 64};
// When the library was last read whole.
inline constexpr PropKey kKeyLastUpdated{kLibrarySet, 128};
// The persistent id of a playlist, as its 16-byte value.
inline constexpr PropKey kKeyPlaylistPersistentId{Guid::FromString("{6c37487f-f09a-6a08-bcc8-521112cc4381}"), 0x1240C0};

// Property flags: the object's own list; that and the engine database.
inline constexpr uint32_t kPropFlagsStored = 6;

} // namespace Kx::ITunes

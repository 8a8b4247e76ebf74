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

} // namespace Kx::ITunes

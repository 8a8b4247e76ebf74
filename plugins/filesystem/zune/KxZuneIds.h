#pragma once
// Ids of the Zune storage below "MyMultimedia": its libraries (the same on
// every computer), the formats of its playlists, and the add flags its
// libraries read.

#include "KxMultiMediaIds.h"

namespace Kx::Zune {

using namespace Kx::MultiMedia;

inline constexpr Guid kStorageTypeMultimedia = Guid::FromString("{722fa69a-fca6-7741-9f91-98f9f700f173}");
inline constexpr Guid kFormatZuneStorage = Guid::FromString("{d5b74133-90c4-e169-1c62-b390b014fc94}");
inline constexpr char16_t kStorageName[] = u"Zune";

inline constexpr Guid kZuneMediaLibraryId = Guid::FromString("{961a4efb-9990-779e-287c-7d90ea0396a5}");
inline constexpr Guid kZuneAlbumLibraryId = Guid::FromString("{61f54711-471b-54f6-5825-0606b5d83fac}");
inline constexpr Guid kZunePlaylistLibraryId = Guid::FromString("{b50d4ab8-4bf1-3e73-f416-283f92ea8bad}");
inline constexpr Guid kFormatGenericLibrary = Guid::FromString("{6a89dfd8-9595-0449-b676-15cc6ab09d68}");

inline constexpr Guid kFormatZpl = Guid::FromString("{b5b040e4-9a2b-2095-6792-f342333affad}");
inline constexpr Guid kFormatZuneAuto = Guid::FromString("{53784675-f6e9-d9e1-56bd-2b4ac7e436be}");

// "Playlist Duration" (milliseconds, whole seconds) and the internal
// target-folder text a client may set on an item it adds.
inline constexpr PropKey kKeyPlaylistDuration{FileSystem::kMediaSet, 144};
inline constexpr PropKey kKeyTargetFolder{Guid::FromString("{a1cc48df-f937-ce78-b778-576e8093f39c}"), 1648};

// Add flags: skip the duplicate check; not supported here; take the file
// where it lies; passed on to the import of a source playlist's songs.
inline constexpr uint32_t kAddSkipDuplicateCheck = 0x1 | 0x2;
inline constexpr uint32_t kAddReplace = 0x1;
inline constexpr uint32_t kAddNumbered = 0x2;
inline constexpr uint32_t kAddUnsupported = 0x100 | 0x200 | 0x400;
inline constexpr uint32_t kAddByReference = 0x8000;
inline constexpr uint32_t kAddPassedOn = 0x10;

// Session flag of an object whose file changed.
inline constexpr uint32_t kUpdateChanged = 0x2000000;
// Attribute bit of a container a client may change.
inline constexpr uint32_t kAttrChangeable = 0x2;

} // namespace Kx::Zune

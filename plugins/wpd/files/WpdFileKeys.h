#pragma once
// The ids the phone's file-system objects share: framework types, formats,
// property keys and resources, and the phone's media keys they read.

#include "KxGuid.h"
#include "KxPdKeys.h"
#include "KxWpdIds.h"
#include "KxWpdManagerItf.h"
#include "KxWpdPropertyMaps.h"

namespace Kx::Wpd {

// Framework types and formats.
inline constexpr Guid kKxTypeFolder = Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}");
inline constexpr Guid kKxTypeFile = Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");
inline constexpr Guid kKxTypePlaylist = Guid::FromString("{1ac099cb-3ba1-4f45-9eda-db5910d56330}");
inline constexpr Guid kKxTypePhysicalStorage = Guid::FromString("{eb13adc1-6095-4349-be83-592316d6369f}");
inline constexpr Guid kKxFormatFixedStorage = Guid::FromString("{6b0f49d2-f489-034d-854d-12875b207318}");
inline constexpr Guid kKxFormatRemovableStorage = Guid::FromString("{bd1ed823-817d-d34c-aefb-69ee5c17ffed}");
inline constexpr Guid kKxFormatMassMemory = Guid::FromString("{aac96937-4909-c94a-ba4b-d7f9554b609d}");
inline constexpr Guid kKxTypeMediaLibrary = Guid::FromString("{e7067cdd-4e26-de4b-954c-b368f2be437b}");
inline constexpr Guid kKxTypeStorageVideo = Guid::FromString("{0747f067-66c3-b74c-832c-5fe438fff201}");

// Library formats.
inline constexpr Guid kKxFormatMusicLibrary = Guid::FromString("{de0f3f47-56c9-184e-bcb1-ff0069ecd7d8}");
inline constexpr Guid kKxFormatImageLibrary = Guid::FromString("{9c8589ed-995c-a84c-aa7b-18e586813336}");
inline constexpr Guid kKxFormatVideoLibrary = Guid::FromString("{db31b009-c23d-4840-a85e-b55f2bea9bd5}");
inline constexpr Guid kKxFormatPlaylistLibrary = Guid::FromString("{6e79ebbd-29b8-1a42-bbdf-d2d53d8f6cf8}");
inline constexpr Guid kKxFormatMemoriesLibrary = Guid::FromString("{552d3e0b-7405-6d46-b8c1-323a954c3fb4}");
inline constexpr Guid kKxFormatCameraLibrary = Guid::FromString("{2406dcac-6b61-fa4f-abf7-fb9f86312c49}");

// Framework properties.
inline constexpr PropKey kKxCreatedTimeKey{Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), 1648};
inline constexpr PropKey kKxStorageLabelKey{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 16};
inline constexpr PropKey kKxTotalSizeKey{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 32};
inline constexpr PropKey kKxTotalFreeKey{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 48};
inline constexpr PropKey kKxReadOnlyKey{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 64};
// A media library's default save folder on the phone (a GUID).
inline constexpr PropKey kKxDefaultSaveLocationKey{Guid::FromString("{9249793B-6FF1-EC4B-BC07-D54B728E5051}"), 32};
// When a media item joined its library (date-time, UTC seconds).
inline constexpr PropKey kKxAddedToLibraryKey{Guid::FromString("{DCD4C0AE-E8EE-8347-AB94-92B5F65067BB}"), 112};
inline constexpr PropKey kKxResourceSizeKey{Guid::FromString("{BE37EBB2-73E6-4545-AAB9-43ADB245C537}"), 16};

// Resources of a file.
inline constexpr Guid kKxResourceCoverArt = Guid::FromString("{CD2C4044-26EC-0949-B51C-71BFB2BC632F}");
inline constexpr Guid kKxResourceThumbnail = Guid::FromString("{F4DA7E35-B9FE-C84C-B06A-0553FE78E262}");
inline constexpr Guid kKxResourceSecondVideoImage = Guid::FromString("{76DF45CA-B73C-E64F-A1EF-B393D63F8A6B}");

// The phone's media keys.
namespace wpdkey {
inline constexpr Guid kMedia = Guid::FromString("{2ED8BA05-0AD3-42DC-B0D0-BC95AC396AC8}");
inline constexpr Guid kMusic = Guid::FromString("{B324F56A-DC5D-46E5-B6DF-D2EA414888C6}");
inline constexpr Guid kVideo = Guid::FromString("{346F2163-F998-4146-8B01-D19B4C00DE9A}");
inline constexpr PropKey kMusicAlbum{kMusic, 3};
inline constexpr PropKey kMusicTrack{kMusic, 4};
inline constexpr PropKey kMusicLyrics{kMusic, 6};
inline constexpr PropKey kMusicMood{kMusic, 8};
inline constexpr PropKey kAudioBitRate{kMusic, 9};
inline constexpr PropKey kAudioChannelCount{kMusic, 10};
inline constexpr PropKey kVideoFrameRate{kVideo, 15};
inline constexpr PropKey kMediaWidth{kMedia, 22};
inline constexpr PropKey kMediaHeight{kMedia, 23};
inline constexpr PropKey kMediaTitle{kMedia, 18};
inline constexpr PropKey kMediaArtist{kMedia, 24};
inline constexpr PropKey kMediaComposer{kMedia, 11};
inline constexpr PropKey kMediaReleaseDate{kMedia, 14};
inline constexpr PropKey kMediaGenre{kMedia, 32};
inline constexpr PropKey kMediaDescription{kMedia, 31};
inline constexpr PropKey kMediaDuration{kMedia, 19};
inline constexpr PropKey kMediaSampleRate{kMedia, 15};
} // namespace wpdkey

// Longest text taken from a phone value; a longer one counts as absent.
inline constexpr size_t kMaxPhoneTextUnits = 32767;
// Cover art and thumbnails larger than this are not copied from the phone.
inline constexpr uint64_t kMaxCopiedResource = 16ull << 20;

} // namespace Kx::Wpd

#pragma once
// The ids the phone's file-system objects share: framework types, formats,
// property keys and resources, and the phone's media keys they read.

#include "KxGuid.h"
#include "KxPdKeys.h"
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

// Framework properties.
inline constexpr PropKey kKxCreatedTimeKey{Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), 1648};
inline constexpr PropKey kKxStorageLabelKey{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 16};
inline constexpr PropKey kKxTotalSizeKey{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 32};
inline constexpr PropKey kKxTotalFreeKey{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 48};
inline constexpr PropKey kKxReadOnlyKey{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 64};
inline constexpr PropKey kKxResourceSizeKey{Guid::FromString("{BE37EBB2-73E6-4545-AAB9-43ADB245C537}"), 16};

// Resources of a file.
inline constexpr Guid kKxResourceCoverArt = Guid::FromString("{CD2C4044-26EC-0949-B51C-71BFB2BC632F}");
inline constexpr Guid kKxResourceThumbnail = Guid::FromString("{F4DA7E35-B9FE-C84C-B06A-0553FE78E262}");
inline constexpr Guid kKxResourceSecondVideoImage = Guid::FromString("{76DF45CA-B73C-E64F-A1EF-B393D63F8A6B}");
inline constexpr Guid kKxResourceIcon = Guid::FromString("{3F57ECCC-76D3-AB44-A495-2319E964D3FB}");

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

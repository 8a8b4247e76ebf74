#pragma once
// Transfer with conversion: the functions with which a plug-in brings an
// item's content into a folder or a media library of the PC in the format
// the place asks for. A copy with conversion into a folder calls, in this
// order, FileNameForFormat (the new name), CopyWithConversion (the stream to
// store under that name) and RemoveUnparsedMediaProperties (KxDuplicates.h).
//
// The functions keep no state and take no lock; each answers a Kx::Result and
// catches its own failures (a thrown result unchanged, an allocation failure
// as Kx::EKX_NOT_ENOUGH_MEMORY, anything else as Kx::EKX_UNKNOWN_ERROR).
//
// The settings keys are read from the target (the folder, storage or library
// that receives the item); the rest from the item. The target also serves as
// the holder whose interface map reaches the engine's services.

#include "KxObjectItf.h"

#include <QString>

class IKxParamList;
class IKxResStream;

namespace Kx::Transfer {

// Object types.
inline constexpr Guid kTypeAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Guid kTypeVideo = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");
inline constexpr Guid kTypeImage = Guid::FromString("{03272b92-6215-5d4c-9319-e5e1be80ce91}");

// Content formats.
inline constexpr Guid kFormatMp3 = Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}");
inline constexpr Guid kFormatM4a = Guid::FromString("{661f760a-fd3c-fe49-9227-61ad898844a4}");
inline constexpr Guid kFormatWma = Guid::FromString("{c8cea2c1-f625-944e-b043-00275b8cb43e}");
inline constexpr Guid kFormatAac = Guid::FromString("{22cf0474-37b7-bf43-93db-4730aa65d53e}");
inline constexpr Guid kFormatWav = Guid::FromString("{eb89a7bd-9449-374b-b954-75648b2bede7}");
inline constexpr Guid kFormatAiff = Guid::FromString("{fbba41a4-e690-6599-ebd8-fa816e915cbd}");
inline constexpr Guid kFormat3gp = Guid::FromString("{949c9862-668a-bd44-8dd8-6b22c9c580fe}");
inline constexpr Guid kFormatMp4 = Guid::FromString("{56bb0b77-fa24-ac45-89c5-7ea5ef16c72f}");
inline constexpr Guid kFormatJpeg = Guid::FromString("{4e15fc2e-aec4-9147-ab41-b2d2ff1d22a3}");
// The memories library: a container that keeps separate conversion settings
// for images and videos.
inline constexpr Guid kFormatMemoriesLibrary = Guid::FromString("{552d3e0b-7405-6d46-b8c1-323a954c3fb4}");

// Settings of the target.
inline constexpr Guid kSettingsCategory = Guid::FromString("{9249793b-6ff1-ec4b-bc07-d54b728e5051}");
inline constexpr PropKey kKeyFolderRule{kSettingsCategory, 80};          // property-id list
inline constexpr PropKey kKeyConversionFormat{kSettingsCategory, 96};    // GUID
inline constexpr PropKey kKeyConversionProfile{kSettingsCategory, 112};  // uint8
inline constexpr PropKey kKeyImageFormat{kSettingsCategory, 192};        // GUID (memories library)
inline constexpr PropKey kKeyImageProfile{kSettingsCategory, 208};       // uint8 (memories library)
inline constexpr PropKey kKeyVideoFormat{kSettingsCategory, 224};        // GUID (memories library)
inline constexpr PropKey kKeyVideoProfile{kSettingsCategory, 240};       // uint8 (memories library)
inline constexpr PropKey kKeyImageFolderRule{kSettingsCategory, 256};    // property-id list
inline constexpr PropKey kKeyVideoFolderRule{kSettingsCategory, 272};    // property-id list
inline constexpr PropKey kKeyMusicFolderRule{kSettingsCategory, 320};    // property-id list

// File keys of the item.
inline constexpr Guid kFileCategory = Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}");
inline constexpr PropKey kKeyFileName{kFileCategory, 16}; // string
inline constexpr PropKey kKeyFilePath{kFileCategory, 32}; // string
inline constexpr PropKey kKeyFileSize{kFileCategory, 48}; // uint64

// Transfer keys of the item.
inline constexpr Guid kUsageCategory = Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}");
inline constexpr PropKey kKeyTransferDate{kUsageCategory, 144}; // date
inline constexpr PropKey kKeyRelativePath{kUsageCategory, 160}; // string, "/"-separated folders

// The four categories that hold media metadata.
inline constexpr Guid kMediaCategory = Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}");
inline constexpr Guid kAudioCategory = Guid::FromString("{5a811f27-5818-f743-8450-0d5deb5e2534}");
inline constexpr Guid kImageCategory = Guid::FromString("{27a4dee5-3244-b543-b2d2-533dce07fe23}");
inline constexpr Guid kVideoCategory = Guid::FromString("{5805292b-724f-9847-ab6d-ee6062725490}");
inline constexpr PropKey kKeyMediaTitle{kMediaCategory, 128};
inline constexpr PropKey kKeyMediaArtist{kMediaCategory, 224};
inline constexpr PropKey kKeyMediaAlbum{kMediaCategory, 240};

// Conversion profile values (the uint8 of a profile key).
enum TranscodingProfile : uint8_t {
    kProfileNone = 0,
    kProfileLow = 1,
    kProfileMedium = 2,
    kProfileHigh = 3,
    kProfileMediumNotBattery = 4,
    kProfileBattery = 5,
};

// Chunk in which a source without a file of its own is copied to a
// temporary file before conversion.
inline constexpr uint32_t kConversionCopyChunk = 500000;

// Session progress kinds of a conversion: start (value 0), percent, end
// (value 100). A source first copied to a temporary file adds the copy's
// kinds 2, 3 and 4 before them.
inline constexpr uint32_t kConversionStart = 6;
inline constexpr uint32_t kConversionProgress = 7;
inline constexpr uint32_t kConversionEnd = 8;

// The extension FileNameForFormat gives a converted file (".mp3"), or null
// for a format that is never a conversion target.
const char16_t* TargetExtension(const Guid& format);

// The extension (without dot) of the temporary file that holds a source of
// that format before conversion, or null for a format that cannot be a
// source without a file of its own.
const char16_t* TemporarySourceExtension(const Guid& format);

// Replaces name by its last "/"-component, without its last suffix, followed
// by the extension of the target's conversion format (key /96). A target
// without the key, or a format without a target extension
// (Kx::EKX_NOT_SUPPORTED_OUTPUT_FORMAT), leaves the name as it was.
Result FileNameForFormat(IKxObject* target, QString& name);

// The stream whose content is to be stored for the item in the target: the
// item's own content stream when it already has the target's conversion
// format, else the content converted through the engine's transcoding engine
// with the device's profile. On a conversion the item takes the new format
// (audio, video), its metadata is written into the new content, and it takes
// the new name (object name and file-name property). The session (may be
// null) hears the progress. *out holds nothing unless the answer succeeds.
Result CopyWithConversion(IKxObject* target, IKxObject* item, IKxUnknown* session, const QString& newName,
                          IKxResStream** out);

// The device's formats for the media type, as parameter 3 of *list.
Result GetDeviceSupportedFormats(IKxObject* object, const Guid* mediaType, IKxParamList** list);

// The parameters of one of the device's transcoding profiles.
Result GetDeviceSupportedProfileInfo(IKxObject* object, const Guid* mediaType, const Guid* format,
                                     const uint32_t* level, IKxParamList** out);

} // namespace Kx::Transfer

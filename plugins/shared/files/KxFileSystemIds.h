#pragma once
// Ids of the file-system plug-in: its three classes with the categories and
// registration parameters they are registered under, the "MyFiles" service,
// drive storages and their properties and command.

#include "KxFileTypes.h"
#include "KxGuid.h"
#include "KxPluginExports.h"

namespace Kx::FileSystem {

// Classes the module offers, in registration order.
inline constexpr Guid kFileSystemServiceClassId = Guid::FromString("{3e7c4a4c-a5c6-07ed-2814-96c1f0ab0db8}");
inline constexpr Guid kMultiMediaServiceClassId = Guid::FromString("{edcd47dd-b69d-dd04-8c20-d779f197899c}");
inline constexpr Guid kZuneStorageClassId = Guid::FromString("{f5f84b0f-6abe-99c7-059c-4996762f2b98}");

// Registration parameters: the device type (1) all three are made for and
// the service type (4) the Zune storage belongs under.
inline constexpr uint32_t kParamDeviceType = Plugin::kParamType;
inline constexpr uint32_t kParamServiceType = Plugin::kParamStorageFormat;
inline constexpr Guid kComputerTypeId = Guid::FromString("{5df784b5-7bc7-d246-b9c4-cd61464dd1b6}");
inline constexpr Guid kMultimediaServiceTypeId = Guid::FromString("{dda20e45-7dd0-7a40-b0dd-c01f502246aa}");

// The "MyFiles" service.
inline constexpr Guid kFileServiceTypeId = Guid::FromString("{31f6a6d7-c7a4-ab43-9065-00852a2bbae0}");
inline constexpr Guid kLocalFormatId = Guid::FromString("{4b0582aa-e02d-594e-944d-dcb641b8d6ad}");
inline constexpr char16_t kFileServiceName[] = u"MyFiles";

// Drive storages: the type, and the format by kind of drive.
inline constexpr Guid kPhysicalStorageTypeId = Guid::FromString("{eb13adc1-6095-4349-be83-592316d6369f}");
inline constexpr Guid kFixedStorageFormatId = Guid::FromString("{6b0f49d2-f489-034d-854d-12875b207318}");
inline constexpr Guid kRemovableStorageFormatId = Guid::FromString("{bd1ed823-817d-d34c-aefb-69ee5c17ffed}");
inline constexpr Guid kDiscStorageFormatId = Guid::FromString("{077966f0-3a0c-2a41-a5a8-588b33ef95ad}");

// Properties of a drive.
inline constexpr Guid kStorageSet = Guid::FromString("{6901cb6f-cce5-2b42-a904-ad717896a36b}");
inline constexpr PropKey kKeyStorageLabel{kStorageSet, 16};
inline constexpr PropKey kKeySizeTotal{kStorageSet, 32};
inline constexpr PropKey kKeySizeFree{kStorageSet, 48};
inline constexpr PropKey kKeyReadOnly{kStorageSet, 64};
inline constexpr PropKey kKeyMountUniqueId{kStorageSet, 128};

// Properties of folders, files and symbolic links.
inline constexpr Guid kFolderSet = Guid::FromString("{16cddd7c-bb39-ce4a-b974-4b3eb2f741b6}");
inline constexpr PropKey kKeyFolderName{kFolderSet, 16};
inline constexpr PropKey kKeyFolderPath{kFolderSet, 32};
inline constexpr Guid kFileSet = Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}");
inline constexpr PropKey kKeyFileName{kFileSet, 16};
inline constexpr PropKey kKeyFilePath{kFileSet, 32};
inline constexpr PropKey kKeyFileSize{kFileSet, 48};
inline constexpr PropKey kKeyMimeType{kFileSet, 64};
inline constexpr PropKey kKeySymlinkTarget{kFileSet, 80};

// Resources of a file: its content and what the parser engine derives.
inline constexpr Guid kContentResourceId = Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");
inline constexpr Guid kThumbnailResourceId = Guid::FromString("{f4da7e35-b9fe-c84c-b06a-0553fe78e262}");
inline constexpr Guid kAlbumArtResourceId = Guid::FromString("{cd2c4044-26ec-0949-b51c-71bfb2bc632f}");
inline constexpr Guid kSecondAudioResourceId = Guid::FromString("{4631e583-7252-194d-ba78-be06171c87b3}");
inline constexpr Guid kSecondVideoResourceId = Guid::FromString("{76df45ca-b73c-e64f-a1ef-b393d63f8a6b}");

// Categories whose keys, when an update touches them, are written back into
// a media file's tags: the shared media set and each media type's own.
inline constexpr Guid kMediaSet = Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}");
inline constexpr Guid kAudioSet = Guid::FromString("{5a811f27-5818-f743-8450-0d5deb5e2534}");
inline constexpr Guid kVideoSet = Guid::FromString("{5805292b-724f-9847-ab6d-ee6062725490}");
inline constexpr Guid kImageSet = Guid::FromString("{27a4dee5-3244-b543-b2d2-533dce07fe23}");
// The own set of a media type; null for anything but audio, video and image.
inline Guid OwnSetOf(const Guid& type)
{
    if (type == kTypeAudio)
        return kAudioSet;
    if (type == kTypeVideo)
        return kVideoSet;
    if (type == kTypeImage)
        return kImageSet;
    return Guid();
}
// Set on an object to ask for its metadata to be written into its file.
inline constexpr PropKey kKeyWriteMetadata{Guid::FromString("{6c37487f-f09a-6a08-bcc8-521112cc4381}"), 1872};

// The service's object-by-path command: parameter 1 the path (string),
// parameter 2 the object found.
inline constexpr PropKey kCommandObjectByPath{Guid::FromString("{06f04085-b352-a24f-879d-d70339bf9c75}"), 16};
inline constexpr uint32_t kParamPath = 1;
inline constexpr uint32_t kParamObject = 2;

// The drive's eject command.
inline constexpr PropKey kCommandEject{Guid::FromString("{6ef7822c-3f96-fa41-b957-274f45577b2f}"), 16};

} // namespace Kx::FileSystem

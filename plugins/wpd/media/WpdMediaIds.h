#pragma once
// The ids of the phone's multimedia view: the interface through which the
// view's objects reach it, the masks its storages and libraries derive
// their ids with, their types, the library settings and the commands.

#include "KxObjectItf.h"
#include "WpdFileKeys.h"

class IWpdMultimediaService : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IWpdMultimediaService)
    // The library of a kind (a library format id) from its media storage:
    // musiclibrary, playlistlibrary, imagelibrary and videolibrary are
    // found; a camera library is not (there are two), any other kind is
    // Kx::EKX_NOT_SUPPORTED.
    virtual Kx::Result GetMediaObject(Kx::Guid kind, IKxObject** out) = 0;
    // Adds a PC item to the library of its type; an item the library holds
    // already takes the id of the phone item with the same file name.
    virtual Kx::Result FindMediaItem(IKxObject* item) = 0;
};

namespace Kx::Wpd {

// A derived id is the parent's id with one of these masks, byte by byte
// (exclusive or, in memory order): the same phone always shows the same ids.
inline constexpr Guid kMusicStorageMask = Guid::FromHex("c347b7429c7e4af945a2390b58ad779b");
inline constexpr Guid kImageStorageMask = Guid::FromHex("5543a0b3b97f007b4c7101872e65cd8d");
inline constexpr Guid kVideoStorageMask = Guid::FromHex("204efce0a64f0784f2054d82138ff18f");
// The memories library has no storage on a phone: its id leads nowhere.
inline constexpr Guid kMemoriesStorageMask = Guid::FromHex("9a4d61c35e0b48d7a1f6203c7e85b412");
inline constexpr Guid kMusicLibraryMask = Guid::FromHex("c642854b1cf40b5288636a573f6cf88d");
inline constexpr Guid kPlaylistLibraryMask = Guid::FromHex("014a13288938c8bef43f9823ec2f6197");
inline constexpr Guid kImageLibraryMask = Guid::FromHex("86405eaae93b3b47b6346b545221edae");
inline constexpr Guid kVideoLibraryMask = Guid::FromHex("704f858e14636529123eaf4787938198");
inline constexpr Guid kCameraLibraryMask = Guid::FromHex("a0486f62fbbb765c745217f4e46befaa");

inline constexpr Guid kKxTypeStorageMusic = Guid::FromString("{5b8aa07d-87ba-3748-8c76-05366212de00}");
inline constexpr Guid kKxTypeStorageImage = Guid::FromString("{8f0324a0-81f4-9f48-80f6-62d219c5d474}");
inline constexpr Guid kKxFormatLocalDb = Guid::FromString("{282c617d-55a0-bb48-933a-5042e1b26e7e}");

// Library settings (the engine database keeps them).
inline constexpr Guid kLibrarySettings = Guid::FromString("{9249793B-6FF1-EC4B-BC07-D54B728E5051}");
inline constexpr PropKey kKxSearchLocationsKey{kLibrarySettings, 16};  // GUID list
inline constexpr PropKey kKxAutoFoldersKey{kLibrarySettings, 80};      // property-id list
inline constexpr PropKey kKxConversionFormatKey{kLibrarySettings, 96}; // GUID
inline constexpr PropKey kKxConversionLevelKey{kLibrarySettings, 112}; // uint8
inline constexpr PropKey kKxLastUpdatedKey{kLibrarySettings, 128};     // date-time

// An item's path below its PC library root ("Album/Disc 1"): as an automatic
// folder it names one folder per level.
inline constexpr PropKey kKxRelativePathKey{Guid::FromString("{dcd4c0ae-e8ee-8347-ab94-92b5f65067bb}"), 160};

// A library's commands: the formats the phone takes for a media type
// (parameter 1), and the conversion profile of a type, format and level
// (parameters 1, 2 and 4).
inline constexpr Guid kLibraryCommandSet = Guid::FromHex("8540f00652b34fa2879dd70339bf9c75");
inline constexpr PropKey kCommandSupportedFormats{kLibraryCommandSet, 0x20};
inline constexpr PropKey kCommandConversionProfile{kLibraryCommandSet, 0x30};
// The view's commands: the credentials for protected media, and their check.
inline constexpr Guid kMultimediaCommandSet = Guid::FromHex("6ae780e8ead445f7a3cd484ad6fcc4da");

// Operation flags of a library add: replace, or number, a taken name
// (either lets a stored duplicate through); 0x10 content merged already.
inline constexpr uint32_t kAddReplace = 0x01;
inline constexpr uint32_t kAddRenumber = 0x02;
inline constexpr uint32_t kAddMerged = 0x10;
// The add of a folder's content is its own (no commit of the item).
inline constexpr uint32_t kAddFolderHandled = 0x2000;

// Attribute bits.
inline constexpr uint32_t kAttrWritableBit = 0x02;
inline constexpr uint32_t kAttrDeletableBit = 0x04;

// Enumeration option: a library searches the whole phone.
inline constexpr uint32_t kEnumWholePhone = 0x40;

} // namespace Kx::Wpd

/*
 * Fills the property description lists in their constructors, so a list is complete as soon as it
 * exists. The rows pass through Row, which fixes the kind and the option and leaves the bounds at
 * Kx::kNoBound unless the caller gives them. CKxZuneStorage::Initialize makes the lists and
 * registers each under a type and format.
 */
#include "KxZunePropInfo.h"

#include "KxVariant.h"
#include "KxZuneIds.h"

using namespace Kx::Zune;

namespace {

// One description row of kind 1 with option 0.
void Row(CKxPropInfoList& list, const Kx::PropKey& key, uint32_t type, uint32_t access, const char* description,
         uint64_t minimum = Kx::kNoBound, uint64_t maximum = Kx::kNoBound)
{
    list.Add(key, 1, type, access, description, minimum, maximum, 0);
}

} // namespace

CKxPropInfoZuneLibraryGeneric::CKxPropInfoZuneLibraryGeneric()
{
    Row(*this, Kx::PropKey{kSettingsSet, 320}, Kx::VarType::PropIdList, 0x7, "Auto generate folders music");
    Row(*this, Kx::PropKey{kSettingsSet, 272}, Kx::VarType::PropIdList, 0x7, "Auto generate folders video");
    Row(*this, Kx::PropKey{kSettingsSet, 256}, Kx::VarType::PropIdList, 0x7, "Auto generate folders image");
    Row(*this, kKeyFreeSpace, Kx::VarType::UInt64, 0x1, "Amount of free memory");
}

CKxPropInfoZunePlaylist::CKxPropInfoZunePlaylist()
{
    // Texts carry bounds, 1 to 255 here and up to 32767 for the path; the UInt64 rows pass none
    // and so get Row's Kx::kNoBound.
    Row(*this, Kx::FileSystem::kKeyFileName, Kx::VarType::Text, 0x3, "File Name", 1, 255);
    Row(*this, Kx::FileSystem::kKeyFilePath, Kx::VarType::Text, 0x1, "File Path", 1, 32767);
    Row(*this, Kx::FileSystem::kKeyFileSize, Kx::VarType::UInt64, 0x1, "File Size");
    Row(*this, kKeyTitle, Kx::VarType::Text, 0x103, "Title", 1, 255);
    Row(*this, kKeyPlaylistDuration, Kx::VarType::UInt64, 0x1, "Playlist Duration");
}

CKxPropInfoZuneAlbum::CKxPropInfoZuneAlbum()
{
    Row(*this, Kx::FileSystem::kKeyFolderPath, Kx::VarType::Text, 0x1, "File Name", 1, 255);
    Row(*this, kKeyTitle, Kx::VarType::Text, 0x103, "Title", 1, 255);
}

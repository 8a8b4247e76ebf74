/*
 * Builds the lists that describe which properties a media object has, with the value type, access
 * flags and bounds of each. The constructors do all the work: the base class is built first, then
 * the body appends its rows through Row, which hands them to the list's Add. Rows that several
 * lists need come from two shared helpers, so a change in a helper reaches each list that calls
 * it.
 */
#include "KxMultiMediaPropInfo.h"

#include "KxMultiMediaIds.h"
#include "KxVariant.h"

using namespace Kx::MultiMedia;

namespace {

// The value types of the rows.
constexpr uint32_t kTypeDateTime = Kx::VarType::DateTime;
constexpr uint32_t kTypeUInt8 = Kx::VarType::UInt8;
constexpr uint32_t kTypeUInt64 = Kx::VarType::UInt64;
constexpr uint32_t kTypeGuid = Kx::VarType::Guid;
constexpr uint32_t kTypeString = Kx::VarType::Text;
constexpr uint32_t kTypeGuidList = Kx::VarType::GuidList;
constexpr uint32_t kTypeKeyList = Kx::VarType::PropIdList;

// Read, write and delete; read only.
constexpr uint32_t kSetting = 0x7;
constexpr uint32_t kReadOnly = 0x1;

// One description row of kind 1 with option 0.
void Row(CKxPropInfoList& list, const Kx::PropKey& key, uint32_t type, uint32_t flags, const char* description,
         uint64_t minimum = Kx::kNoBound, uint64_t maximum = Kx::kNoBound)
{
    // Add takes the bounds before the option, so the last 0 is the option and not a maximum.
    // Callers that give no bounds pass kNoBound for both.
    list.Add(key, 1, type, flags, description, minimum, maximum, 0);
}

void AddTagAndTitle(CKxPropInfoList& list)
{
    // 0x207 is kSetting (0x7) plus the bit 0x200, while the title's 0x103 is 0x3 plus 0x100 and so
    // lacks the 0x4 that kSetting includes.
    Row(list, kKeyTag, kTypeString, 0x207, "Tag");
    Row(list, kKeyTitle, kTypeString, 0x103, "Title", 1, 255);
}

// Both library constructors call this first, so these four rows lead either list.
void AddCommonLibraryRows(CKxPropInfoList& list)
{
    Row(list, kKeySaveLocation, kTypeGuid, kSetting, "Default save location");
    Row(list, kKeySearchFolders, kTypeGuidList, kSetting, "Search folders");
    Row(list, kKeyAutoFolders, kTypeKeyList, kSetting, "Auto generate folders");
    Row(list, kKeyFreeSpace, kTypeUInt64, kReadOnly, "Amount of free memory");
}

} // namespace

CKxPropInfoMediaLibrary::CKxPropInfoMediaLibrary()
{
    AddCommonLibraryRows(*this);
    Row(*this, kKeyConversionFormat, kTypeGuid, kSetting, "Conversion format");
    Row(*this, kKeyConversionProfile, kTypeUInt8, kSetting, "Conversion profile");
    Row(*this, kKeyLastUpdated, kTypeDateTime, kReadOnly, "Last time updated");
}

CKxPropInfoLibraryMyMemories::CKxPropInfoLibraryMyMemories()
{
    AddCommonLibraryRows(*this);
    Row(*this, kKeyImageSaveLocation, kTypeGuid, kSetting, "Default image save location");
    Row(*this, kKeyVideoSaveLocation, kTypeGuid, kSetting, "Default video save location");
    Row(*this, kKeyImageSearchFolders, kTypeGuidList, kSetting, "Image search folders");
    Row(*this, kKeyVideoSearchFolders, kTypeGuidList, kSetting, "Video search folders");
    Row(*this, kKeyImageAutoFolders, kTypeKeyList, kSetting, "Auto generate folders image");
    Row(*this, kKeyVideoAutoFolders, kTypeKeyList, kSetting, "Auto generate folders video");
    Row(*this, kKeyImageConversionFormat, kTypeGuid, kSetting, "Conversion format image");
    Row(*this, kKeyVideoConversionFormat, kTypeGuid, kSetting, "Conversion format video");
    Row(*this, kKeyImageConversionProfile, kTypeUInt8, kSetting, "Conversion profile image");
    Row(*this, kKeyVideoConversionProfile, kTypeUInt8, kSetting, "Conversion profile video");
    // Same description as in the other libraries but a key of its own, so a lookup by
    // kKeyLastUpdated does not match this row.
    Row(*this, kKeyMemoriesLastUpdated, kTypeDateTime, kReadOnly, "Last time updated");
}

CKxPropInfoMediaFile::CKxPropInfoMediaFile()
{
    Row(*this, kKeyTag, kTypeString, 0x207, "Tag");
    Row(*this, kKeyAddedToLibrary, kTypeDateTime, 0x3, "Added to library");
    Row(*this, kKeyRelativePath, kTypeString, 0x3, "Relative path");
}

CKxPropInfoPlaylist::CKxPropInfoPlaylist() { AddTagAndTitle(*this); }

// The file's rows are already in the list here, added by the CKxPropInfoFile base.
CKxPropInfoFSPlaylist::CKxPropInfoFSPlaylist() { AddTagAndTitle(*this); }

CKxPropInfoAlbum::CKxPropInfoAlbum() { Row(*this, kKeyTitle, kTypeString, 0x103, "Title", 1, 255); }

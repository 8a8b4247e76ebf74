/*
 * Builds the property lists of the gallery's two libraries, its media files and its albums. Each
 * constructor hands FillPropInfo a table with one row per property: key, type code, flags and
 * display name, with two more numbers on the name, path and title rows.
 */
#include "KxMSLPGPropInfo.h"

#include "KxConnectorStorage.h"
#include "KxMSLPGIds.h"

using namespace Kx::MSLPG;

using Kx::Connectors::FillPropInfo;
using Kx::Connectors::PropRow;

namespace {

constexpr uint32_t kGuid = 28;
constexpr uint32_t kText = 30;
constexpr uint32_t kUInt64 = 20;
constexpr uint32_t kDateTime = 10;

// Kept as one shared row so that both library lists describe the free space alike.
constexpr PropRow kFreeSpace{kKeyFreeSpace, kUInt64, 0x1, "Amount of free memory"};

} // namespace

CKxPropInfoMSLPGLibraryGeneric::CKxPropInfoMSLPGLibraryGeneric()
{
    FillPropInfo(*this, {{kKeyImageSaveLocation, kGuid, 0x7, "Default image save location"},
                 {kKeyVideoSaveLocation, kGuid, 0x7, "Default video save location"},
                 kFreeSpace,
                 {kKeyLastUpdated, kDateTime, 0x1, "Last time updated"}});
}

CKxPropInfoMSLPGLibraryAlbum::CKxPropInfoMSLPGLibraryAlbum() { FillPropInfo(*this, {kFreeSpace}); }

CKxPropInfoMSLPGMediaFile::CKxPropInfoMSLPGMediaFile()
{
    FillPropInfo(*this, {{kKeyFileName, kText, 0x103, "File Name", 1, 255},
                 {kKeyFilePath, kText, 0x1, "File Path", 1, 32767},
                 {{kFileSet, 48}, kUInt64, 0x1, "File Size"},
                 {{kFileSet, 64}, kText, 0x1, "Mime Type"},
                 {{kRatingSet, 128}, kText, 0x207, "Tag"},
                 {kKeyDateAdded, kDateTime, 0x3, "Added to library"}});
}

// Title takes the same flags and the same 1 and 255 as File Name above.
CKxPropInfoMSLPGAlbum::CKxPropInfoMSLPGAlbum() { FillPropInfo(*this, {{{kObjectSet, 96}, kText, 0x103, "Title", 1, 255}}); }

/*
 * Fills the property description lists of media files and playlists: each constructor calls the
 * inherited Add once per property, giving its key, value kind, label and bounds.
 */
#include "KxiTunesPropInfo.h"

#include "KxiTunesIds.h"

using namespace Kx::ITunes;

namespace {

constexpr uint32_t kText = 30;
constexpr uint32_t kUInt64 = 20;
constexpr uint32_t kDateTime = 10;

} // namespace

CKxPropInfoiTunesMediaFile::CKxPropInfoiTunesMediaFile()
{
    Add(kKeyFileName, 1, kText, 0x103, "File Name", 1, 255, 0);
    Add(kKeyFilePath, 1, kText, 0x1, "File Path", 1, 32767, 0);
    // kNoBound in both places leaves the size without a lower or upper limit.
    Add(kKeyFileSize, 1, kUInt64, 0x1, "File Size", Kx::kNoBound, Kx::kNoBound, 0);
    Add({kFileSet, 64}, 1, kText, 0x1, "Mime Type", Kx::kNoBound, Kx::kNoBound, 0);
    Add({kRatingSet, 112}, 1, kDateTime, 0x3, "Added to library", Kx::kNoBound, Kx::kNoBound, 0);
}

CKxPropInfoiTunesPlaylist::CKxPropInfoiTunesPlaylist()
{
    Add({kObjectSet, 96}, 1, kText, 0x103, "Title", 1, 255, 0);
}

/*
 * Fills four property description lists, each in its own constructor. Every constructor hands a
 * table of rows to Fill, which passes them one by one to the base class's Add, so a list is
 * complete once constructed. Rows that several lists need unchanged stand as constants, which
 * keeps their wording and bounds the same everywhere.
 */
#include "KxWMPPropInfo.h"

#include "KxWMPIds.h"

using namespace Kx::WMP;

namespace {

constexpr uint32_t kKeyList = 67;
constexpr uint32_t kText = 30;
constexpr uint32_t kUInt64 = 20;
constexpr uint32_t kDateTime = 10;

// The bounds may be left out: kFileSize names none and gets kNoBound for both, while kFilePath
// runs from 1 to 32767.
struct Row {
    Kx::PropKey key;
    uint32_t valueType;
    uint32_t flags;
    const char* description;
    uint64_t minimum = Kx::kNoBound;
    uint64_t maximum = Kx::kNoBound;
};

void Fill(CKxPropInfoList& list, std::initializer_list<Row> rows)
{
    for (const Row& r : rows)
        list.Add(r.key, 1, r.valueType, r.flags, r.description, r.minimum, r.maximum, 0);
}

constexpr Row kFreeSpace{{kStorageSet, 48}, kUInt64, 1, "Amount of free memory"};
constexpr Row kFilePath{{kFileSet, 32}, kText, 1, "File Path", 1, 32767};
constexpr Row kFileSize{{kFileSet, 48}, kUInt64, 1, "File Size"};
constexpr Row kMimeType{{kFileSet, 64}, kText, 1, "Mime Type"};

} // namespace

CKxPropInfoWMPLibraryGeneric::CKxPropInfoWMPLibraryGeneric()
{
    Fill(*this, {{{kLibrarySet, 320}, kKeyList, 7, "Auto generate folders music"},
                 {{kLibrarySet, 256}, kKeyList, 7, "Auto generate folders image"},
                 {{kLibrarySet, 272}, kKeyList, 7, "Auto generate folders video"},
                 kFreeSpace});
}

CKxPropInfoWMPLibraryPlaylist::CKxPropInfoWMPLibraryPlaylist() { Fill(*this, {kFreeSpace}); }

CKxPropInfoWMPMediaFile::CKxPropInfoWMPMediaFile()
{
    Fill(*this, {{{kFileSet, 16}, kText, 0x103, "File Name", 1, 255},
                 kFilePath,
                 kFileSize,
                 kMimeType,
                 {{kRatingSet, 128}, kText, 0x207, "Tag"},
                 {{kRatingSet, 112}, kDateTime, 3, "Added to library"}});
}

CKxPropInfoWMPPlaylist::CKxPropInfoWMPPlaylist()
{
    // Not shared with the media files: File Name has flags 1 here but 0x103 there, and here the
    // Title row carries 0x103.
    Fill(*this, {{{kFileSet, 16}, kText, 1, "File Name", 1, 255},
                 kFilePath,
                 kFileSize,
                 kMimeType,
                 {{kRatingSet, 128}, kText, 7, "Tag"},
                 {{kObjectSet, 96}, kText, 0x103, "Title", 1, 255}});
}

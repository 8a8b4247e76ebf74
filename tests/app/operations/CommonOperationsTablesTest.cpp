// The fixed tables of the common operations: library kinds, the storage and
// library of a media type, and the libraries named by rules.
#include "KxCommonOperations.h"
#include "KxObjectIds.h"
#include "QKxGuid.h"
#include "TransferRules.h"

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

QUuid Q(const Kx::Guid& id) { return guidToQUuid(id); }

// Makes the abstract operations usable on their own: the queue methods do nothing, and the using
// line opens collectRuleLibraries to the tests. The other tables are static and need no object.
class Tables : public KxCommonOperations {
public:
    void runNextOperation(QKxApi*) override {}
    int pendingOperations() override { return 0; }
    void failNextOperation(Kx::Result) override {}
    using KxCommonOperations::collectRuleLibraries;
};

TEST(CommonOperationsTables, LibraryKindsByStorageAndLibraryFormat)
{
    const Kx::Guid* storages[] = {&KX_FORMAT_WMP_STORAGE, &KX_FORMAT_ITUNES_STORAGE, &KX_FORMAT_WLPG_STORAGE,
                                  &KX_FORMAT_IPHOTO_STORAGE, &KX_FORMAT_ZUNE_STORAGE};
    const Kx::Guid* libraries[] = {&KX_FORMAT_PLAYLIST_LIBRARY, &KX_FORMAT_ALBUM_LIBRARY, &KX_FORMAT_MEDIA_LIBRARY,
                                   &KX_FORMAT_SMARTVIEW_LIBRARY, &KX_FORMAT_MUSIC_LIBRARY};
    // Rows by storage, columns by library; 0 where the pair has no kind.
    const int kinds[5][5] = {
        {1, 0, 2, 3, 0}, {4, 0, 5, 6, 0}, {0, 7, 8, 9, 0}, {0, 10, 11, 12, 0}, {14, 13, 15, 16, 0},
    };
    // The row index picks the storage and the column the library: storage 4 with library 1 must
    // give 13. The last column is 0 throughout, so the music library has no kind with any of these
    // storages.
    for (int s = 0; s < 5; ++s)
        for (int l = 0; l < 5; ++l)
            EXPECT_EQ(KxCommonOperations::libraryKind(Q(*storages[s]), Q(*libraries[l])), kinds[s][l])
                << "storage " << s << ", library " << l;
    // A storage id that is not one of the five formats gives 0, even with a library that has a
    // kind elsewhere.
    EXPECT_EQ(KxCommonOperations::libraryKind(Q(KX_STORAGE_MUSIC), Q(KX_FORMAT_PLAYLIST_LIBRARY)), 0);
}

TEST(CommonOperationsTables, StorageAndLibraryOfAMediaType)
{
    // The first three ids belong to mediaLibraryIds, the last to mediaPlayerLibraryFormat.
    // Playlists share the music storage but have their own library there, while in the media
    // player both map to the playlist library.
    struct Row {
        const Kx::Guid* type;
        const Kx::Guid* storage;
        const Kx::Guid* library;
        const Kx::Guid* mediaPlayerLibrary;
    };
    const Row rows[] = {
        {&KX_TYPE_MUSIC_FILE, &KX_STORAGE_MUSIC, &KX_FORMAT_MUSIC_LIBRARY, &KX_FORMAT_PLAYLIST_LIBRARY},
        {&KX_TYPE_IMAGE_FILE, &KX_STORAGE_IMAGES, &KX_FORMAT_IMAGE_LIBRARY, &KX_FORMAT_ALBUM_LIBRARY},
        {&KX_TYPE_VIDEO_FILE, &KX_STORAGE_VIDEO, &KX_FORMAT_VIDEO_LIBRARY, &KX_FORMAT_MEDIA_LIBRARY},
        {&KX_TYPE_PLAYLIST, &KX_STORAGE_MUSIC, &KX_FORMAT_PLAYLIST_LIBRARY, &KX_FORMAT_PLAYLIST_LIBRARY},
    };
    for (const Row& row : rows) {
        QUuid storage, library;
        KxCommonOperations::mediaLibraryIds(Q(*row.type), storage, library);
        EXPECT_EQ(storage, Q(*row.storage));
        EXPECT_EQ(library, Q(*row.library));
        EXPECT_EQ(KxCommonOperations::mediaPlayerLibraryFormat(Q(*row.type)), Q(*row.mediaPlayerLibrary));
    }
    // A random id shows that an unsupported type leaves both output arguments as they were, so
    // callers must give them a value beforehand.
    const QUuid untouched = QUuid::createUuid();
    QUuid storage = untouched, library = untouched;
    KxCommonOperations::mediaLibraryIds(Q(KX_TYPE_FOLDER), storage, library);
    EXPECT_EQ(storage, untouched);
    EXPECT_EQ(library, untouched);
}

TEST(CommonOperationsTables, RuleLibrariesOfEnabledRulesOnly)
{
    // The rules are created with new and belong to the case that lists them, which frees them at
    // the end of its round.
    const auto rule = [](bool enabled, const Kx::Guid& library, const Kx::Guid& type, bool withAlbums) {
        auto* r = new ToDeviceRule(true);
        r->setEnabled(enabled);
        r->setLibraryId(Q(library));
        r->setLibraryType(Q(type));
        if (withAlbums)
            r->setAlbumIds({QUuid::createUuid()});
        return r;
    };
    struct Case {
        QList<ToDeviceRule*> rules;
        int libraries;
        bool whole;
    };
    // Only the first case keeps the flag: an enabled music rule on the WMP library without albums.
    // Choosing albums clears it, and so does the Zune library even without them. In the last case
    // the disabled music rule adds nothing, leaving the image rule to clear it.
    Case cases[] = {
        {{rule(true, KX_FORMAT_WMP_STORAGE, KX_TYPE_MUSIC_FILE, false)}, 1, true},
        {{rule(true, KX_FORMAT_ITUNES_STORAGE, KX_TYPE_MUSIC_FILE, true)}, 1, false},
        {{rule(true, KX_FORMAT_ZUNE_STORAGE, KX_TYPE_MUSIC_FILE, false)}, 1, false},
        {{rule(false, KX_FORMAT_WMP_STORAGE, KX_TYPE_MUSIC_FILE, false),
          rule(true, KX_FORMAT_WMP_STORAGE, KX_TYPE_IMAGE_FILE, false)},
         1, false},
    };
    Tables tables;
    for (Case& c : cases) {
        QSet<QUuid> ids;
        // Starts as true because the call is expected to clear it; a fresh set and flag keep one
        // case from affecting the next.
        bool whole = true;
        tables.collectRuleLibraries(c.rules, ids, whole);
        EXPECT_EQ(ids.size(), c.libraries);
        EXPECT_EQ(whole, c.whole);
        // Reached even after a mismatch, as EXPECT does not leave the loop.
        qDeleteAll(c.rules);
    }
}

} // namespace

// The descriptions the iTunes storage registers in its store: its own four
// lists and, for music and videos, the parser engine's list of each format
// it reads.
#include "KxConnectorTestSupport.h"
#include "KxGuidList.h"
#include "KxObjectStorageItf.h"
#include "KxPropInfo.h"
#include "KxScopedEnv.h"
#include "KxString.h"
#include "KxTestTempDir.h"
#include "KxiTunesIds.h"
#include "KxiTunesLibraryFile.h"
#include "KxiTunesStorage.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fstream>

using namespace Kx::ITunes;
using Kx::Guid;

namespace {

using KxTest::FormatsByType;

std::u16string Description(IKxPropInfoList* list, Kx::PropKey key, uint32_t* flags)
{
    std::u16string text;
    *flags = KxTest::Flags(list, key, &text);
    return *flags == 0 && text.empty() ? u"<none>" : text;
}

} // namespace

TEST(ITunesDescriptions, OwnListsAndTheParserEnginesListOfEachFormat)
{
    // Declared before the environment overrides and therefore destroyed after them: the variables
    // are restored while the folder they name still exists.
    KxTest::TempDir root;
    KxTest::ScopedEnv home("HOME", root.Path().string());
    KxTest::ScopedEnv machine("KX_MACHINE_CONFIG", (root.Path() / "machine.conf").string());
    KxTest::ScopedEnv data("XDG_DATA_HOME", (root.Path() / "data").string());
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the storage is initialised.
    std::ofstream((root.Path() / "machine.conf").string()) << "[SOFTWARE\\Apple Computer, Inc.\\iTunes]\nx=1\n";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString((root.Path() / "Music").string())));
    // `QFile::copy` does not create the target's folder, which is why `Music` is made first.
    ASSERT_TRUE(QFile::copy(QStringLiteral(KX_ITUNES_FIXTURES "/library.xml"),
                            QString::fromStdString((root.Path() / "Music" / "iTunes Music Library.xml").string())));

    const Guid mp3 = Guid::FromString("{00000000-0000-0000-0000-0000000000a1}");
    // Offered as an audio format below but given no entry in `descriptions`, so it stands for a
    // format the parser engine cannot describe.
    const Guid silent = Guid::FromString("{00000000-0000-0000-0000-0000000000a2}");
    const Guid mp4 = Guid::FromString("{00000000-0000-0000-0000-0000000000b1}");
    CKxPtr<FormatsByType> parsers(new FormatsByType());
    parsers->formats = {{kAudioMediaClassId, {mp3, silent}}, {kVideoMediaClassId, {mp4}}};
    CKxPtr<CKxPropInfoList> mp3List(new CKxPropInfoList()), mp4List(new CKxPropInfoList());
    // The fourth argument is what the table below expects back as the flags: 1 for this row and 2
    // for the mp4 one. The two keys differ, so a row that ended up in the wrong format's list
    // would show.
    mp3List->Add({kFileSet, 4000}, 1, 30, 1, "Mp3 only", Kx::kNoBound, Kx::kNoBound, 0);
    mp4List->Add({kFileSet, 4016}, 1, 30, 2, "Mp4 only", Kx::kNoBound, Kx::kNoBound, 0);
    parsers->descriptions[mp3] = CKxPtr<IKxPropInfoList>(mp3List.Get());
    parsers->descriptions[mp4] = CKxPtr<IKxPropInfoList>(mp4List.Get());
    CKxPtr<KxTest::FakeMediaEngineAccess> engine(new KxTest::FakeMediaEngineAccess(parsers, nullptr));

    CKxPtr<CKxiTunesStorage> storage(new CKxiTunesStorage());
    ASSERT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(engine.Get())), Kx::KX_OK);
    ASSERT_EQ(storage->Initialize(), Kx::KX_OK);
    // A borrowed pointer, used only until `Uninitialize` below.
    IKxObjectStorage* store = storage->Store();
    ASSERT_NE(store, nullptr);

    const struct {
        Guid type, format;
        uint32_t count;
        Kx::PropKey key;
        uint32_t flags;
        const char16_t* description;
    } kRows[] = {
        {kMediaLibraryTypeId, kGenericLibraryFormatId, 0, {kFileSet, 16}, 0, u"<none>"},
        {kMediaLibraryTypeId, kPlaylistLibraryFormatId, 0, {kFileSet, 16}, 0, u"<none>"},
        {kAudioMediaClassId, Guid(), 5, {kFileSet, 16}, 0x103, u"File Name"},
        {kVideoMediaClassId, Guid(), 5, {kRatingSet, 112}, 3, u"Added to library"},
        {kAudioMediaClassId, Guid(), 5, {kFileSet, 64}, 1, u"Mime Type"},
        {kPlaylistTypeId, kAbstractPlaylistFormatId, 1, {kObjectSet, 96}, 0x103, u"Title"},
        {kPlaylistTypeId, kiTunesSmartPlaylistFormatId, 1, {kObjectSet, 96}, 0x103, u"Title"},
        {kAudioMediaClassId, mp3, 6, {kFileSet, 4000}, 1, u"Mp3 only"}, // with the type's own rows
        {kVideoMediaClassId, mp4, 6, {kFileSet, 4016}, 2, u"Mp4 only"},
    };
    CKxPtr<IKxPropInfoList> list;
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.key.number);
        ASSERT_EQ(store->GetPropInfoList(row.type, row.format, list.ResetForOutput()), Kx::KX_OK);
        EXPECT_EQ(list->GetCount(), row.count);
        uint32_t flags = 0;
        // Must run before the flags are compared, since this call fills them in.
        EXPECT_EQ(Description(list, row.key, &flags), row.description);
        EXPECT_EQ(flags, row.flags);
    }
    // A format the parser engine has no list for gets none of the others'.
    if (Kx::Succeeded(store->GetPropInfoList(kAudioMediaClassId, silent, list.ResetForOutput())) && list) {
        // Reached only if a list was handed out; a failure or a null list is accepted as well.
        // What must not happen is that mp3's row 4000 turns up under another audio format.
        uint32_t flags = 0;
        EXPECT_EQ(Description(list, {kFileSet, 4000}, &flags), u"<none>");
    }
    // The list came from the store, so it is let go before the storage shuts down.
    list.Release();
    ASSERT_EQ(storage->Uninitialize(), Kx::KX_OK);
    // The library folder is set through a free function and not on the storage, so it is emptied
    // here for whatever runs next in the process.
    SetLibraryFolder(QString());
}

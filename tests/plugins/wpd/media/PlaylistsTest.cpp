// Playlists on the phone: name clashes, the file name by phone family, and
// the references written to and read back from the phone.
#include "MediaFixture.h"
#include "WpdPlaylist.h"

using namespace MediaTest;

namespace {

class Playlists : public TirraMedia {
protected:
    static CKxPtr<IKxObject> Source(const std::u16string& name)
    {
        CKxPtr<IKxObject> source(new CKxGenObject());
        EXPECT_EQ(source->SetClass(kClassContainer), KX_OK);
        EXPECT_EQ(source->SetType(kKxTypePlaylist), KX_OK);
        EXPECT_EQ(source->SetName(name.c_str()), KX_OK);
        return source;
    }
    CKxPtr<IKxObject> Library() { return Media(u"MyMusic", u"Playlist library"); }
    // A playlist put on the phone directly.
    void PhonePlaylist(const std::u16string& name, const std::u16string& folder = u"Phone memory/Playlists")
    {
        pd::Values values;
        values.SetString(pd::kObjectParentId, PhoneId(folder));
        values.SetString(pd::kObjectName, name);
        values.SetString(pd::kObjectOriginalFileName, name + u".pla");
        values.SetGuid(pd::kObjectFormat, pd::kFormatPla);
        values.SetGuid(pd::kObjectContentType, pd::kContentTypePlaylist);
        std::u16string id;
        ASSERT_EQ(phone->AddObject(PhoneId(folder), values, &id), pd::Status::Ok);
    }
    std::vector<pd::PropValue> References(const std::u16string& path)
    {
        sim::SimObject o;
        EXPECT_EQ(phone->Object(PhoneId(path), &o), pd::Status::Ok);
        std::vector<pd::PropValue> refs;
        EXPECT_EQ(o.values.GetCollection(pd::kObjectReferences, &refs), pd::Status::Ok);
        return refs;
    }
};

class VexaPlaylists : public Playlists {
protected:
    VexaPlaylists() { modelCode = u"TD-100"; }
};

// A taken name is refused without a flag (nothing reaches the phone),
// numbered with flag 0x2 (the source takes the new name), and refused when
// every numbered name is taken too.
TEST_F(Playlists, ATakenNameIsRefusedNumberedOrExhausted)
{
    CKxPtr<IKxObject> library = Library();
    ASSERT_TRUE(library);
    CKxPtr<IKxObjectManager> manager = ManagerOf(library);
    ASSERT_EQ(manager->AddObject(nullptr, Source(u"Mix"), 0), KX_OK);
    EXPECT_EQ(References(u"Phone memory/Playlists/Mix.pla").size(), 0u);
    const std::vector<std::u16string> one{u"Mix.pla"};
    EXPECT_EQ(PhoneChildren(u"Phone memory/Playlists"), one);
    EXPECT_EQ(Children(library).count(u"Mix"), 1u);

    EXPECT_EQ(manager->AddObject(nullptr, Source(u"mix"), 0), EKX_ALREADY_EXIST);
    EXPECT_EQ(PhoneChildren(u"Phone memory/Playlists"), one);

    ASSERT_EQ(manager->AddObject(nullptr, Source(u"Mix"), 0x2), KX_OK);
    CKxPtr<IKxObject> second = Source(u"Mix");
    ASSERT_EQ(manager->AddObject(nullptr, second, 0x2), KX_OK);
    EXPECT_EQ(NameOf(second), u"Mix(2)");
    EXPECT_EQ(PhoneChildren(u"Phone memory/Playlists"),
              (std::vector<std::u16string>{u"Mix(1).pla", u"Mix(2).pla", u"Mix.pla"}));

    for (int n = 3; n <= 99; ++n) {
        const std::string number = std::to_string(n);
        ASSERT_NO_FATAL_FAILURE(PhonePlaylist(u"Mix(" + std::u16string(number.begin(), number.end()) + u")"));
    }
    Children(library);
    EXPECT_EQ(manager->AddObject(nullptr, Source(u"Mix"), 0x2), EKX_ALREADY_EXIST);
    EXPECT_EQ(PhoneChildren(u"Phone memory/Playlists").size(), 100u);
}

// A playlist another program put on the phone lists in the playlist library
// as a phone playlist (a container of references, not a file), however the
// library finds it: in its default folder, or by a search of the whole phone
// in a top-level folder or in a storage's root.
TEST_F(Playlists, OneFoundOnThePhoneListsAsAPlaylistWhereverTheLibraryFindsIt)
{
    const struct {
        const char16_t* name;
        const char16_t* folder;
        uint32_t options;
    } cases[] = {
        {u"Kept", u"Phone memory/Playlists", 1},
        {u"Searched", u"Phone memory/Playlists", 1 | mm::kEnumWholePhone},
        {u"Rooted", u"Phone memory", 1 | mm::kEnumWholePhone},
    };
    CKxPtr<IKxObject> library = Library();
    ASSERT_TRUE(library);
    Result listed = EKX_FAILED;
    Children(library, 1, &listed); // the default folder is made for the first listing
    ASSERT_EQ(listed, KX_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.name).toStdString());
        ASSERT_NO_FATAL_FAILURE(PhonePlaylist(c.name, c.folder));
        listed = EKX_FAILED;
        auto lists = Children(library, c.options, &listed);
        EXPECT_EQ(listed, KX_OK);
        ASSERT_EQ(lists.count(c.name), 1u);
        EXPECT_NE(dynamic_cast<mm::WpdPlaylist*>(lists[c.name].Get()), nullptr);
        EXPECT_EQ(TypeOf(lists[c.name]), kKxTypePlaylist);
    }
}

// A Tirra phone that refuses ".pla" fails the playlist; another phone that
// refuses ".vir" gets it as ".pla".
TEST_F(Playlists, ATirraPhoneRefusingPlaFails)
{
    ASSERT_EQ(phone->SetFaults("refuse-suffix .pla invalid-object-format\n"), pd::Status::Ok);
    EXPECT_EQ(ManagerOf(Library())->AddObject(nullptr, Source(u"Road"), 0), EKX_NOT_SUPPORTED_FORMAT);
    EXPECT_TRUE(PhoneChildren(u"Phone memory/Playlists").empty());
}

TEST_F(VexaPlaylists, APhoneRefusingVirGetsPla)
{
    AddPhoneFolder(u"Phone memory", u"Lists");
    CKxPtr<IKxObject> library = Library();
    ASSERT_TRUE(library);
    CKxPtr<IKxObject> lists = At({u"Phone memory", u"Lists"});
    ASSERT_TRUE(lists);
    CKxPtr<CKxVariant> where(new CKxVariant(OidOf(lists)));
    ASSERT_NO_FATAL_FAILURE(UpdateSetting(u"MyMusic", library, kKxDefaultSaveLocationKey, where));
    ASSERT_EQ(phone->SetFaults("refuse-suffix .vir invalid-object-format\n"), pd::Status::Ok);
    EXPECT_EQ(ManagerOf(library)->AddObject(nullptr, Source(u"Road"), 0), KX_OK);
    EXPECT_EQ(PhoneChildren(u"Phone memory/Lists"), (std::vector<std::u16string>{u"Road.pla"}));
}

// A song added to a phone playlist joins the music library and is written
// as the playlist's reference; a fresh playlist object reads it back. A
// video is refused and adds nothing to the music library.
TEST_F(Playlists, WritesAndReadsBackItsReferences)
{
    CKxPtr<IKxObject> library = Library();
    ASSERT_TRUE(library);
    ASSERT_EQ(ManagerOf(library)->AddObject(nullptr, Source(u"Road"), 0), KX_OK);
    auto lists = Children(library);
    ASSERT_EQ(lists.count(u"Road"), 1u);
    CKxPtr<IKxObject> road = lists[u"Road"];
    ASSERT_EQ(ManagerOf(road)->AddObject(nullptr, MemoryItem(u"drive.mp3", kTypeAudio, "drive"), 0), KX_OK);
    ASSERT_TRUE(OnPhone(u"Phone memory/Music/drive.mp3"));
    const std::vector<pd::PropValue> refs = References(u"Phone memory/Playlists/Road.pla");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].Text(), PhoneId(u"Phone memory/Music/drive.mp3"));

    const size_t songs = Children(Media(u"MyMusic", u"MusicLibrary")).size();
    EXPECT_EQ(ManagerOf(road)->AddObject(nullptr, MemoryItem(u"clip.mp4", kTypeVideo, "clip"), 0),
              EKX_NOT_SUPPORTED);
    EXPECT_EQ(Children(Media(u"MyMusic", u"MusicLibrary")).size(), songs);

    CKxPtr<IKxGuidList> back;
    ASSERT_EQ(road->GetReferences(back.ResetForOutput(), 2 /* the full list */), KX_OK);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetCount(), 1u);
    Guid track;
    ASSERT_EQ(back->GetAt(0, &track), KX_OK);
    EXPECT_EQ(track, NameId(PersistentIdOf(u"Phone memory/Music/drive.mp3")));
}

// A merge into a playlist of the same name keeps the tracks it has; a name
// that looks like query text is only a name.
TEST_F(Playlists, AMergeKeepsTheTracksItHas)
{
    CKxPtr<IKxObject> library = Library();
    ASSERT_TRUE(library);
    ASSERT_EQ(ManagerOf(library)->AddObject(nullptr, Source(u"Road"), 0), KX_OK);
    CKxPtr<IKxObject> road = Children(library)[u"Road"];
    ASSERT_TRUE(road);
    ASSERT_EQ(ManagerOf(road)->AddObject(nullptr, MemoryItem(u"drive.mp3", kTypeAudio, "drive"), 0), KX_OK);
    ASSERT_EQ(References(u"Phone memory/Playlists/Road.pla").size(), 1u);

    EXPECT_EQ(ManagerOf(library)->AddObject(nullptr, Source(u"Road"), 0x1), KX_OK);
    EXPECT_EQ(References(u"Phone memory/Playlists/Road.pla").size(), 1u);
    EXPECT_EQ(PhoneChildren(u"Phone memory/Playlists"), (std::vector<std::u16string>{u"Road.pla"}));

    const std::u16string odd = u"Road' OR '1'='1";
    EXPECT_EQ(ManagerOf(library)->AddObject(nullptr, Source(odd), 0), KX_OK);
    EXPECT_EQ(PhoneChildren(u"Phone memory/Playlists").size(), 2u);
    EXPECT_EQ(ManagerOf(library)->AddObject(nullptr, Source(odd), 0), EKX_ALREADY_EXIST);
}

// A failed write of the references is answered as a failure.
TEST_F(Playlists, AFailedReferenceWriteIsAFailure)
{
    CKxPtr<IKxObject> library = Library();
    ASSERT_TRUE(library);
    ASSERT_EQ(ManagerOf(library)->AddObject(nullptr, Source(u"Road"), 0), KX_OK);
    CKxPtr<IKxObject> road = Children(library)[u"Road"];
    ASSERT_TRUE(road);
    ASSERT_EQ(phone->SetFaults("item-error set-values access-denied\n"), pd::Status::Ok);
    EXPECT_TRUE(Failed(ManagerOf(road)->AddObject(nullptr, MemoryItem(u"drive.mp3", kTypeAudio, "drive"), 0)));
    EXPECT_EQ(References(u"Phone memory/Playlists/Road.pla").size(), 0u);
}

} // namespace

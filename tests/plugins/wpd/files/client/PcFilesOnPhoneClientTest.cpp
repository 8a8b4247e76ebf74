// PC files copied onto a simulated phone by a client on libKxAPI, through
// the real engine with the phone and the file-system plug-ins: the PC file
// is found by MyFiles' path look-up of the PC and added to a phone folder's
// object manager, as a client copies. What was copied is listed, plainly,
// refreshing and after an engine restart, and can be renamed, deleted and
// copied back to the PC byte for byte. A phone that leaves in the middle of
// a copy fails the copy, keeps nothing of it, and is served again once it
// is back.
#include "KxFileSystemIds.h"
#include "KxPropIdList.h"
#include "KxTestFiles.h"
#include "KxTestTaggedMp3.h"
#include "KxTestTempDir.h"
#include "KxTreeIds.h"
#include "PhoneClientFixture.h"

#include <fstream>
#include <iterator>
#include <set>

using namespace PhoneClientTest;
using namespace Kx::FileSystem;

namespace {

constexpr int kFiles = 200;

// The file name of a phone file.
const PropKey kFileName{Guid::FromString("{8444454e-3b9e-e047-bfee-30eddf9fd214}"), 16};

std::string Bytes(int n)
{
    return "PC file " + std::to_string(n) + " " + std::string(static_cast<size_t>(n * 37 % 1000), char('a' + n % 26));
}

std::u16string Name(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "f%03d.bin", n);
    return std::u16string(text, text + std::strlen(text));
}

using KxTest::ReadFile;

class PcFilesOnPhone : public PhoneClient {
protected:
    explicit PcFilesOnPhone(std::vector<std::string> plugins = {"KxWpdPlugin.so", "KxFileSystem.so"})
        : PhoneClient(std::move(plugins))
    {
    }

    // The PC's MyFiles service, once the engine lists it.
    CKxPtr<IKxObject> PcMyFiles()
    {
        CKxPtr<IKxObject> myFiles;
        EXPECT_TRUE(KxTest::WaitUntil("the PC's MyFiles is listed", [&] {
            CKxPtr<IKxObject> root, computer;
            if (Succeeded(m_api.GetObject(m_api.Handle(), kRootStorageId, kRootObjectId, root.ResetForOutput())) &&
                root)
                m_api.Children(root, 0);
            if (Succeeded(m_api.GetObject(m_api.Handle(), Tree::kManagedBusId, Tree::kLocalComputerId,
                                          computer.ResetForOutput())) &&
                computer)
                m_api.Children(computer, 0);
            return Succeeded(m_api.GetObject(m_api.Handle(), Tree::kLocalComputerId, kFileSystemServiceClassId,
                                             myFiles.ResetForOutput())) &&
                   myFiles;
        }));
        return myFiles;
    }
    // The PC folder at a path, walked from its drive by names as a client
    // browses: the folder's own object, with its object manager.
    CKxPtr<IKxObject> PcFolder(const std::filesystem::path& path)
    {
        CKxPtr<IKxObject> myFiles = PcMyFiles();
        if (!myFiles)
            return {};
        const std::string full = std::filesystem::canonical(path).string();
        CKxPtr<IKxObject> at;
        std::string rest;
        size_t best = 0;
        for (const auto& [name, drive] : m_api.Children(myFiles)) {
            const std::string mount = Ascii(name);
            const bool under = mount == "/" || full == mount || full.rfind(mount + "/", 0) == 0;
            if (under && mount.size() >= best) {
                best = mount.size();
                at = drive;
                rest = full.substr(mount == "/" ? 1 : mount.size());
            }
        }
        for (const auto& part : std::filesystem::path(rest)) {
            const std::string name = part.string();
            if (name.empty() || name == "/" || !at)
                continue;
            auto children = m_api.Children(at);
            auto found = children.find(std::u16string(name.begin(), name.end()));
            at = found == children.end() ? CKxPtr<IKxObject>() : found->second;
        }
        if (!at)
            ADD_FAILURE() << "no PC folder " << path;
        return at;
    }

    // The PC's object of a path, by the path look-up command of the PC's
    // MyFiles.
    CKxPtr<IKxObject> PcObject(const std::filesystem::path& path)
    {
        CKxPtr<IKxObject> myFiles = PcMyFiles();
        if (!myFiles)
            return {};
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxPtr<CKxVariant> text(new CKxVariant(path.u16string().c_str()));
        EXPECT_EQ(params->SetParam(kParamPath, text), KX_OK);
        EXPECT_EQ(myFiles->ExecuteCommand(kCommandObjectByPath, params), KX_OK) << path;
        CKxPtr<IKxVariant> answer;
        CKxPtr<IKxObject> found;
        if (Failed(params->GetParam(kParamObject, answer.ResetForOutput())) || !answer ||
            Failed(answer->GetObject(found.ResetForOutput())))
            ADD_FAILURE() << "no PC object for " << path;
        return found;
    }

    // The engine's own object of what the PC's path look-up found (the
    // answer carries a copy of it), as a client takes it to work with it.
    CKxPtr<IKxObject> PcLiveObject(const std::filesystem::path& path)
    {
        CKxPtr<IKxObject> copy = PcObject(path);
        Guid sid, oid;
        CKxPtr<IKxObject> live;
        if (!copy || Failed(copy->GetSid(&sid)) || Failed(copy->GetOid(&oid)) ||
            Failed(m_api.GetObject(m_api.Handle(), sid, oid, live.ResetForOutput())) || !live)
            ADD_FAILURE() << "the engine has no object for " << path;
        return live;
    }

    // The phone's object of a path, by the path look-up command of the
    // phone's MyFiles; null when it finds none.
    CKxPtr<IKxObject> PhoneObject(const std::u16string& path)
    {
        CKxPtr<IKxObject> myFiles = At({u"MyFiles"});
        if (!myFiles)
            return {};
        CKxPtr<CKxParamList> params(new CKxParamList());
        CKxPtr<CKxVariant> text(new CKxVariant(path.c_str()));
        EXPECT_EQ(params->SetParam(kParamPath, text), KX_OK);
        CKxPtr<IKxVariant> answer;
        CKxPtr<IKxObject> found;
        if (Failed(myFiles->ExecuteCommand(kPathLookup, params)) ||
            Failed(params->GetParam(kParamObject, answer.ResetForOutput())) || !answer ||
            Failed(answer->GetObject(found.ResetForOutput())))
            return {};
        return found;
    }

    std::set<std::u16string> Names(IKxObject* folder, uint32_t flags)
    {
        std::set<std::u16string> out;
        for (const auto& [name, child] : m_api.Children(folder, flags))
            out.insert(name);
        return out;
    }

    // Gives a listed phone object a new name under its name key, marked as
    // the changed value.
    static void Rename(IKxObject* object, const PropKey& key, const std::u16string& name)
    {
        CKxPtr<CKxVariant> text(new CKxVariant(name.c_str()));
        ASSERT_EQ(object->SetProperty(key, text), KX_OK);
        CKxPtr<CKxPropIdList> changed(new CKxPropIdList());
        ASSERT_EQ(changed->Add(key), KX_OK);
        CKxPtr<CKxVariant> list(new CKxVariant());
        ASSERT_EQ(list->SetPropIdList(changed), KX_OK);
        ASSERT_EQ(object->SetProperty(kKeyStoredIds2, list), KX_OK);
    }

    void RestartEngine()
    {
        ASSERT_EQ(m_api.Terminate(ThreadId(), 0), KX_OK);
        KxTest::EndEngineLeftRunning();
        ASSERT_EQ(m_api.Open(), KX_OK);
    }

    KxTest::TempDir m_pc;
};

// 200 PC files added to a new phone folder in one change set are all listed
// (served from the engine's store, read from the phone, and after the engine
// starts again); one is then renamed, one deleted and one copied back.
TEST_F(PcFilesOnPhone, CopiedFilesAreListedAndCanBeChanged)
{
    std::set<std::u16string> expected;
    for (int n = 0; n < kFiles; ++n) {
        std::ofstream(m_pc.Path() / Name(n), std::ios::binary) << Bytes(n);
        expected.insert(Name(n));
    }
    std::filesystem::create_directory(m_pc.Path() / "back");

    CKxPtr<IKxObject> memory = At({u"MyFiles", u"Phone memory"});
    ASSERT_TRUE(memory);
    CKxPtr<IKxObject> made(new CKxGenObject());
    ASSERT_EQ(made->SetClass(kClassContainer), KX_OK);
    CKxPtr<CKxVariant> folderName(new CKxVariant(u"Copied"));
    ASSERT_EQ(made->SetProperty(kFolderName, folderName), KX_OK);
    ASSERT_EQ(ManagerOf(memory)->AddObject(nullptr, made, 0), KX_OK);
    CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Copied"});
    ASSERT_TRUE(folder);

    CKxPtr<IKxObjectManager> manager = ManagerOf(folder);
    ASSERT_TRUE(manager);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    for (int n = 0; n < kFiles; ++n) {
        CKxPtr<IKxObject> file = PcObject(m_pc.Path() / Name(n));
        ASSERT_TRUE(file);
        ASSERT_EQ(manager->AddObject(ctx, file, 0), KX_OK) << n;
    }
    EXPECT_EQ(manager->CommitChanges(ctx, nullptr), KX_OK);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    for (int n = 0; n < kFiles; n += 50) {
        std::string bytes;
        EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Copied/" + Name(n)), &bytes), pd::Status::Ok);
        EXPECT_EQ(bytes, Bytes(n));
    }

    EXPECT_EQ(Names(folder, 0), expected);
    EXPECT_EQ(Names(folder, 1), expected);
    RestartEngine();
    folder = At({u"MyFiles", u"Phone memory", u"Copied"});
    ASSERT_TRUE(folder);
    EXPECT_EQ(Names(folder, 0), expected);
    EXPECT_EQ(Names(folder, 1), expected);

    auto children = m_api.Children(folder, 0);
    ASSERT_EQ(children.size(), expected.size());
    manager = ManagerOf(folder);

    // A rename made by the client renames the file on the phone.
    const std::u16string renamed = u"renamed by client.bin";
    Rename(children[Name(3)], kFileName, renamed);
    EXPECT_EQ(manager->UpdateObject(nullptr, children[Name(3)]), KX_OK);
    EXPECT_FALSE(OnPhone(u"Phone memory/Copied/" + Name(3)));
    ASSERT_TRUE(OnPhone(u"Phone memory/Copied/" + renamed));
    std::string moved;
    EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Copied/" + renamed), &moved), pd::Status::Ok);
    EXPECT_EQ(moved, Bytes(3));
    expected.erase(Name(3));
    expected.insert(renamed);
    EXPECT_EQ(Names(folder, 0), expected);
    EXPECT_EQ(Names(folder, 1), expected);
    EXPECT_EQ(manager->DeleteObject(nullptr, OidOf(children[Name(1)]), 0), KX_OK);
    EXPECT_FALSE(OnPhone(u"Phone memory/Copied/" + Name(1)));
    expected.erase(Name(1));
    EXPECT_EQ(Names(folder, 0), expected);
    EXPECT_EQ(Names(folder, 1), expected);

    CKxPtr<IKxObject> back = PcObject(m_pc.Path() / "back");
    ASSERT_TRUE(back);
    Guid copied;
    EXPECT_EQ(manager->CopyObject(nullptr, OidOf(children[Name(2)]), back, 0, &copied), KX_OK);
    EXPECT_EQ(ReadFile(m_pc.Path() / "back" / Name(2)), Bytes(2));
}

// A folder a client renames is renamed on the phone, keeps its children
// and is listed under its new name, as a file is.
TEST_F(PcFilesOnPhone, AFolderIsRenamedAsAFileIs)
{
    std::u16string box, id;
    ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory/Music"), u"Old name", &box), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"inside.mp3", "inside", {}, &id), pd::Status::Ok);
    CKxPtr<IKxObject> music = At({u"MyFiles", u"Phone memory", u"Music"});
    ASSERT_TRUE(music);
    auto children = m_api.Children(music);
    ASSERT_EQ(children.count(u"Old name"), 1u);
    Rename(children[u"Old name"], kFolderName, u"New name");
    EXPECT_EQ(ManagerOf(music)->UpdateObject(nullptr, children[u"Old name"]), KX_OK);
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Old name"));
    EXPECT_TRUE(OnPhone(u"Phone memory/Music/New name/inside.mp3"));
    EXPECT_EQ(Names(music, 0).count(u"New name"), 1u);
    EXPECT_EQ(Names(music, 1).count(u"New name"), 1u);
    EXPECT_EQ(Names(music, 1).count(u"Old name"), 0u);
}

// Moves and copies onto a taken name on the PC, from a PC folder and from
// the phone: a file whose name holds a different file there stays where it
// was and the clash is the answer; a folder meeting a folder of its name
// puts its other children into it.
TEST_F(PcFilesOnPhone, MovesOntoATakenNameKeepTheirSources)
{
    const std::filesystem::path from = m_pc.Path() / "from", to = m_pc.Path() / "to";
    std::filesystem::create_directories(from / "Box");
    std::filesystem::create_directories(to / "Box");
    std::ofstream(from / "Box" / "same.txt", std::ios::binary) << "moved content";
    std::ofstream(from / "Box" / "only here.txt", std::ios::binary) << "only";
    std::ofstream(to / "Box" / "same.txt", std::ios::binary) << "other content!";
    std::ofstream(to / "phone.mp3", std::ios::binary) << "other content!";
    std::u16string id;
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Music"), u"phone.mp3", "phone content", deletable, &id),
              pd::Status::Ok);

    CKxPtr<IKxObject> fromFolder = PcFolder(from), toFolder = PcFolder(to);
    ASSERT_TRUE(fromFolder && toFolder);
    CKxPtr<IKxObject> box = m_api.Children(fromFolder)[u"Box"];
    ASSERT_TRUE(box);
    CKxPtr<IKxObjectManager> pc = ManagerOf(fromFolder);
    ASSERT_TRUE(pc);
    Guid newId;
    EXPECT_EQ(pc->MoveObject(nullptr, OidOf(box), toFolder, 0, &newId), EKX_ALREADY_EXIST);
    EXPECT_EQ(ReadFile(from / "Box" / "same.txt"), "moved content");
    EXPECT_EQ(ReadFile(to / "Box" / "same.txt"), "other content!");
    EXPECT_EQ(ReadFile(to / "Box" / "only here.txt"), "only");
    EXPECT_FALSE(std::filesystem::exists(from / "Box" / "only here.txt"));

    std::ofstream(from / "Box" / "new.txt", std::ios::binary) << "new";
    std::filesystem::remove(to / "Box" / "same.txt");
    box = m_api.Children(fromFolder)[u"Box"];
    ASSERT_TRUE(box);
    EXPECT_EQ(pc->CopyObject(nullptr, OidOf(box), toFolder, 0, &newId), KX_OK);
    EXPECT_EQ(ReadFile(to / "Box" / "same.txt"), "moved content");
    EXPECT_EQ(ReadFile(to / "Box" / "new.txt"), "new");
    EXPECT_EQ(ReadFile(from / "Box" / "same.txt"), "moved content");

    CKxPtr<IKxObject> music = At({u"MyFiles", u"Phone memory", u"Music"});
    ASSERT_TRUE(music);
    auto children = m_api.Children(music);
    ASSERT_EQ(children.count(u"phone.mp3"), 1u);
    EXPECT_EQ(ManagerOf(music)->MoveObject(nullptr, OidOf(children[u"phone.mp3"]), toFolder, 0, &newId),
              EKX_ALREADY_EXIST);
    std::string bytes;
    EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/phone.mp3"), &bytes), pd::Status::Ok);
    EXPECT_EQ(bytes, "phone content");
    EXPECT_EQ(ReadFile(to / "phone.mp3"), "other content!");
}

// A PC folder copied onto a phone folder that holds a folder of its name
// fills that folder, and it lists what it holds then.
TEST_F(PcFilesOnPhone, APcFolderCopiedOntoAPhoneFolderOfItsNameFillsThatFolder)
{
    const std::filesystem::path from = m_pc.Path() / "from";
    std::filesystem::create_directories(from / "Box" / "Inner");
    std::ofstream(from / "Box" / "from pc.txt", std::ios::binary) << "from the PC";
    std::ofstream(from / "Box" / "Inner" / "deep.txt", std::ios::binary) << "deep";
    std::u16string box, id;
    pd::Values deletable;
    deletable.SetBool(pd::kObjectCanDelete, true);
    ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory/Music"), u"Box", &box), pd::Status::Ok);
    ASSERT_EQ(phone->AddFile(box, u"on phone.mp3", "phone content", deletable, &id), pd::Status::Ok);

    CKxPtr<IKxObject> fromFolder = PcFolder(from);
    CKxPtr<IKxObject> music = At({u"MyFiles", u"Phone memory", u"Music"});
    ASSERT_TRUE(fromFolder && music);
    CKxPtr<IKxObject> source = m_api.Children(fromFolder)[u"Box"];
    ASSERT_TRUE(source);
    Guid newId;
    EXPECT_EQ(ManagerOf(fromFolder)->CopyObject(nullptr, OidOf(source), music, 0, &newId), KX_OK);
    std::string bytes;
    EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/Box/from pc.txt"), &bytes), pd::Status::Ok);
    EXPECT_EQ(bytes, "from the PC");
    EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/Box/Inner/deep.txt"), &bytes), pd::Status::Ok);
    EXPECT_EQ(bytes, "deep");
    EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/Box/on phone.mp3"), &bytes), pd::Status::Ok);
    EXPECT_EQ(bytes, "phone content");
    CKxPtr<IKxObject> filled = At({u"MyFiles", u"Phone memory", u"Music", u"Box"});
    ASSERT_TRUE(filled);
    EXPECT_EQ(Names(filled, 1), (std::set<std::u16string>{u"Inner", u"from pc.txt", u"on phone.mp3"}));
    EXPECT_EQ(Names(music, 1).count(u"Box"), 1u);
}

// A folder a client makes on the phone and a PC file it copies into it,
// each renamed by the same client with no restart between: both are listed
// under their new names at once, read from the phone again, after the
// engine starts again, and the phone's path look-up finds them by the new
// names.
TEST_F(PcFilesOnPhone, WhatAClientCopiedAndRenamedKeepsItsNewName)
{
    std::ofstream(m_pc.Path() / "rt.bin", std::ios::binary) << "round trip";
    CKxPtr<IKxObject> music = At({u"MyFiles", u"Phone memory", u"Music"});
    ASSERT_TRUE(music);
    CKxPtr<IKxObject> made(new CKxGenObject());
    ASSERT_EQ(made->SetClass(kClassContainer), KX_OK);
    CKxPtr<CKxVariant> folderName(new CKxVariant(u"Made box"));
    ASSERT_EQ(made->SetProperty(kFolderName, folderName), KX_OK);
    ASSERT_EQ(ManagerOf(music)->AddObject(nullptr, made, 0), KX_OK);
    CKxPtr<IKxObject> box = At({u"MyFiles", u"Phone memory", u"Music", u"Made box"});
    ASSERT_TRUE(box);
    CKxPtr<IKxObjectManager> manager = ManagerOf(box);
    ASSERT_TRUE(manager);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    CKxPtr<IKxObject> file = PcObject(m_pc.Path() / "rt.bin");
    ASSERT_TRUE(file);
    ASSERT_EQ(manager->AddObject(ctx, file, 0), KX_OK);
    EXPECT_EQ(manager->CommitChanges(ctx, nullptr), KX_OK);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);

    auto held = m_api.Children(box, 0);
    ASSERT_EQ(held.count(u"rt.bin"), 1u);
    Rename(held[u"rt.bin"], kFileName, u"renamed.bin");
    EXPECT_EQ(manager->UpdateObject(nullptr, held[u"rt.bin"]), KX_OK);
    auto children = m_api.Children(music, 0);
    ASSERT_EQ(children.count(u"Made box"), 1u);
    Rename(children[u"Made box"], kFolderName, u"Renamed box");
    EXPECT_EQ(ManagerOf(music)->UpdateObject(nullptr, children[u"Made box"]), KX_OK);
    ASSERT_TRUE(OnPhone(u"Phone memory/Music/Renamed box/renamed.bin"));
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Made box"));
    EXPECT_FALSE(OnPhone(u"Phone memory/Music/Renamed box/rt.bin"));

    const auto expectNewNames = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const uint32_t flags : {0u, 1u}) {
            SCOPED_TRACE(flags);
            EXPECT_EQ(Names(box, flags), std::set<std::u16string>{u"renamed.bin"});
            const std::set<std::u16string> names = Names(music, flags);
            EXPECT_EQ(names.count(u"Renamed box"), 1u);
            EXPECT_EQ(names.count(u"Made box"), 0u);
        }
        // A folder's path ends with "/".
        for (const std::u16string path : {u"Renamed box/", u"Renamed box/renamed.bin"}) {
            CKxPtr<IKxObject> found = PhoneObject(u"Phone memory/Music/" + path);
            const std::u16string name = path.back() == u'/' ? u"Renamed box" : u"renamed.bin";
            EXPECT_TRUE(found && NameOf(found) == name)
                << Ascii(path) << " found as " << Ascii(found ? NameOf(found) : u"nothing");
        }
    };
    expectNewNames("at once");
    RestartEngine();
    music = At({u"MyFiles", u"Phone memory", u"Music"});
    box = At({u"MyFiles", u"Phone memory", u"Music", u"Renamed box"});
    ASSERT_TRUE(music && box);
    expectNewNames("after a restart");
    std::string bytes;
    EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Music/Renamed box/renamed.bin"), &bytes), pd::Status::Ok);
    EXPECT_EQ(bytes, "round trip");
}

// A file a client copied and a folder it made, each renamed through the
// object a refreshing listing handed out (the store keeps the keys of the
// change it last wrote on that object): both keep their new names, listed
// at once, read from the phone again, by path and after a restart. A file
// the phone renames itself, keeping its time, is listed under its new name
// once a listing reads the phone again.
TEST_F(PcFilesOnPhone, RenamesThroughAnObjectOfARefreshingListingStay)
{
    std::ofstream(m_pc.Path() / "rt.bin", std::ios::binary) << "round trip";
    std::u16string id;
    ASSERT_EQ(phone->AddFile(PhoneId(u"Phone memory/Music"), u"other.bin", "other", {}, &id), pd::Status::Ok);
    CKxPtr<IKxObject> music = At({u"MyFiles", u"Phone memory", u"Music"});
    ASSERT_TRUE(music);
    ASSERT_EQ(Names(music, 1).count(u"other.bin"), 1u);
    CKxPtr<IKxObjectManager> manager = ManagerOf(music);
    ASSERT_TRUE(manager);
    CKxPtr<IKxObject> made(new CKxGenObject());
    ASSERT_EQ(made->SetClass(kClassContainer), KX_OK);
    CKxPtr<CKxVariant> folderName(new CKxVariant(u"Made box"));
    ASSERT_EQ(made->SetProperty(kFolderName, folderName), KX_OK);
    CKxManageContext* ctx = nullptr;
    ASSERT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    CKxPtr<IKxObject> file = PcObject(m_pc.Path() / "rt.bin");
    ASSERT_TRUE(file);
    ASSERT_EQ(manager->AddObject(ctx, file, 0), KX_OK);
    ASSERT_EQ(manager->AddObject(ctx, made, 0), KX_OK);
    EXPECT_EQ(manager->CommitChanges(ctx, nullptr), KX_OK);
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);

    // The phone renames a file of its own; its modified time stays.
    ASSERT_EQ(phone->SetValue(id, pd::kObjectOriginalFileName, pd::PropValue::FromString(u"other renamed.bin")),
              pd::Status::Ok);
    auto listed = m_api.Children(music, 1);
    ASSERT_EQ(listed.count(u"rt.bin"), 1u);
    ASSERT_EQ(listed.count(u"Made box"), 1u);
    EXPECT_EQ(listed.count(u"other renamed.bin"), 1u);
    EXPECT_EQ(listed.count(u"other.bin"), 0u);
    Rename(listed[u"rt.bin"], kFileName, u"renamed.bin");
    EXPECT_EQ(manager->UpdateObject(nullptr, listed[u"rt.bin"]), KX_OK);
    Rename(listed[u"Made box"], kFolderName, u"Renamed box");
    EXPECT_EQ(manager->UpdateObject(nullptr, listed[u"Made box"]), KX_OK);
    ASSERT_TRUE(OnPhone(u"Phone memory/Music/renamed.bin"));
    ASSERT_TRUE(OnPhone(u"Phone memory/Music/Renamed box"));

    const std::set<std::u16string> renamed{u"renamed.bin", u"Renamed box", u"other renamed.bin"};
    const std::set<std::u16string> old{u"rt.bin", u"Made box", u"other.bin"};
    const auto expectNewNames = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const uint32_t flags : {0u, 1u}) {
            SCOPED_TRACE(flags);
            const std::set<std::u16string> names = Names(music, flags);
            for (const std::u16string& name : renamed)
                EXPECT_EQ(names.count(name), 1u) << Ascii(name);
            for (const std::u16string& name : old)
                EXPECT_EQ(names.count(name), 0u) << Ascii(name);
        }
        for (const std::u16string path : {u"renamed.bin", u"Renamed box/"}) {
            CKxPtr<IKxObject> found = PhoneObject(u"Phone memory/Music/" + path);
            const std::u16string name = path.back() == u'/' ? path.substr(0, path.size() - 1) : path;
            EXPECT_TRUE(found && NameOf(found) == name)
                << Ascii(path) << " found as " << Ascii(found ? NameOf(found) : u"nothing");
        }
    };
    expectNewNames("at once");
    RestartEngine();
    music = At({u"MyFiles", u"Phone memory", u"Music"});
    ASSERT_TRUE(music);
    expectNewNames("after a restart");
}

// PC files and a folder found by the PC's path look-up are the objects a
// walk from the drive finds: their folder lists them, and through that
// folder a file is copied and another moved onto the phone, and a folder
// copied there with what it holds.
TEST_F(PcFilesOnPhone, PcObjectsFoundByPathAreCopiedAndMovedOntoThePhone)
{
    const std::filesystem::path box = m_pc.Path() / "box";
    std::filesystem::create_directories(box / "inner");
    std::ofstream(box / "copied.bin", std::ios::binary) << "copied bytes";
    std::ofstream(box / "moved.bin", std::ios::binary) << "moved bytes";
    std::ofstream(box / "inner" / "deep.bin", std::ios::binary) << "deep bytes";
    std::u16string landingId;
    ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"Landing", &landingId), pd::Status::Ok);
    CKxPtr<IKxObject> landing = At({u"MyFiles", u"Phone memory", u"Landing"});
    ASSERT_TRUE(landing);

    // The files are looked up by their paths before their folder is, after
    // it, and with the folder walked to from its drive, as a client may
    // come to them.
    enum class Folder { LookedUpLast, LookedUpFirst, Walked };
    for (const Folder way : {Folder::LookedUpLast, Folder::LookedUpFirst, Folder::Walked}) {
        SCOPED_TRACE(static_cast<int>(way));
        CKxPtr<IKxObject> folder, copied, moved, inner;
        if (way == Folder::LookedUpFirst)
            folder = PcLiveObject(box);
        copied = PcLiveObject(box / "copied.bin");
        moved = PcLiveObject(box / "moved.bin");
        inner = PcLiveObject(box / "inner");
        if (way == Folder::LookedUpLast)
            folder = PcLiveObject(box);
        if (way == Folder::Walked)
            folder = PcFolder(box);
        ASSERT_TRUE(folder && copied && moved && inner);
        const std::set<std::u16string> held{u"copied.bin", u"moved.bin", u"inner"};
        EXPECT_EQ(Names(folder, 0), held);
        EXPECT_EQ(Names(folder, 1), held);

        CKxPtr<IKxObjectManager> pc = ManagerOf(folder);
        ASSERT_TRUE(pc);
        Guid newId;
        EXPECT_EQ(pc->CopyObject(nullptr, OidOf(copied), landing, 0, &newId), KX_OK);
        EXPECT_EQ(pc->MoveObject(nullptr, OidOf(moved), landing, 0, &newId), KX_OK);
        EXPECT_EQ(pc->CopyObject(nullptr, OidOf(inner), landing, 0, &newId), KX_OK);
        std::string bytes;
        EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Landing/copied.bin"), &bytes), pd::Status::Ok);
        EXPECT_EQ(bytes, "copied bytes");
        EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Landing/moved.bin"), &bytes), pd::Status::Ok);
        EXPECT_EQ(bytes, "moved bytes");
        EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Landing/inner/deep.bin"), &bytes), pd::Status::Ok);
        EXPECT_EQ(bytes, "deep bytes");
        EXPECT_EQ(ReadFile(box / "copied.bin"), "copied bytes");
        EXPECT_FALSE(std::filesystem::exists(box / "moved.bin"));
        EXPECT_EQ(Names(landing, 1), held);
        EXPECT_EQ(Names(folder, 1), (std::set<std::u16string>{u"copied.bin", u"inner"}));

        // The next round finds them all again; the phone's folder is emptied.
        std::ofstream(box / "moved.bin", std::ios::binary) << "moved bytes";
        for (const std::u16string name : {u"copied.bin", u"moved.bin", u"inner"})
            ASSERT_EQ(phone->Remove(PhoneId(u"Phone memory/Landing/" + name)), pd::Status::Ok);
        EXPECT_TRUE(Names(landing, 1).empty());
    }
}

} // namespace

// A phone that leaves in the middle of a copy onto it and is back at once
// (a USB reset, a broken session): the copy fails, nothing of it is on the
// phone or listed, and within a bound the phone's storages are listed again
// and a file copies, round after round in one engine.
TEST_F(PcFilesOnPhone, APhoneThatLeavesMidCopyIsServedAgain)
{
    constexpr int kRounds = 50;
    std::string big(600 * 1000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
    std::ofstream(m_pc.Path() / "big.bin", std::ios::binary) << big;
    for (int n = 0; n < kRounds; ++n)
        std::ofstream(m_pc.Path() / Name(n), std::ios::binary) << Bytes(n);
    std::u16string memoryId;
    ASSERT_EQ(phone->Find(u"Phone memory", &memoryId), pd::Status::Ok);
    std::u16string landing;
    ASSERT_EQ(phone->AddFolder(memoryId, u"Landing", &landing), pd::Status::Ok);
    CKxPtr<IKxObject> source = PcObject(m_pc.Path() / "big.bin");
    ASSERT_TRUE(source);

    std::set<std::u16string> expected;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CKxPtr<IKxObject> folder;
        ASSERT_TRUE(KxTest::WaitUntil("the phone's folder to be served", [&] {
            folder = Served({u"MyFiles", u"Phone memory", u"Landing"});
            return folder != nullptr;
        }));
        ASSERT_EQ(phone->SetFaults("gone-after-bytes 100000"), pd::Status::Ok);
        const Result copied = ManagerOf(folder)->AddObject(nullptr, source, 0);
        EXPECT_TRUE(Failed(copied)) << std::hex << copied;
        EXPECT_TRUE(phone->IsUnplugged());
        ASSERT_EQ(phone->SetFaults(""), pd::Status::Ok);
        ASSERT_EQ(phone->Plug(), pd::Status::Ok);
        EXPECT_FALSE(OnPhone(u"Phone memory/Landing/big.bin")) << "half a file was kept";

        // Back: the storages are listed, and a copy lands.
        ASSERT_TRUE(KxTest::WaitUntil("the phone's storages to be listed again", [&] {
            CKxPtr<IKxObject> memory = Served({u"MyFiles", u"Phone memory"});
            return memory && (folder = Named(memory, u"Landing"));
        }));
        CKxPtr<IKxObject> file = PcObject(m_pc.Path() / Name(round));
        ASSERT_TRUE(file);
        ASSERT_EQ(ManagerOf(folder)->AddObject(nullptr, file, 0), KX_OK);
        expected.insert(Name(round));
        std::string bytes;
        EXPECT_EQ(phone->ReadData(PhoneId(u"Phone memory/Landing/" + Name(round)), &bytes), pd::Status::Ok);
        EXPECT_EQ(bytes, Bytes(round));
        EXPECT_EQ(Names(folder, 1), expected);
        if (HasFatalFailure())
            return;
    }
}

// The same with the audio parser installed (a PC song is filed by its
// tags), onto a phone whose music library has a default folder.
class PcSongsOnPhone : public PcFilesOnPhone {
protected:
    PcSongsOnPhone() : PcFilesOnPhone({"KxWpdPlugin.so", "KxFileSystem.so", "KxAVParser.so"})
    {
        modelCode = u"TD-400";
    }
};

// A PC song sent to the phone's music library and then sent again with
// leave to replace, again and again, through the engine: every replace
// lands, and the phone holds the song once, with the bytes sent last. The
// library's own mark for an item it looked for already (0x40000000) is no
// caller's to give: with it, a song is still found, refused or replaced.
TEST_F(PcSongsOnPhone, ASongReplacedAgainAndAgainIsReplacedEachTime)
{
    constexpr uint32_t kReplace = 0x1;
    constexpr uint32_t kLibraryChecked = 0x40000000;
    CKxPtr<IKxObject> music = At({u"MyMultimedia", u"MyMusic", u"MusicLibrary"});
    ASSERT_TRUE(music);
    const std::filesystem::path song = m_pc.Path() / "tune.mp3";
    const std::string audio = ReadFile(std::filesystem::path(KX_MP3_FIXTURES) / "cbr.mp3");
    const struct {
        uint32_t flags;
        Result result;
    } rounds[] = {{0, KX_OK},
                  // Each replace adds one more chance for a stale record to
                  // be the one found.
                  {kReplace, KX_OK},
                  {kReplace, KX_OK},
                  {kReplace, KX_OK},
                  {kReplace, KX_OK},
                  {kReplace | kLibraryChecked, KX_OK},
                  {kLibraryChecked, EKX_ALREADY_EXIST},
                  {0, EKX_ALREADY_EXIST}};
    ASSERT_GT(audio.size(), std::size(rounds) * 417u);
    std::string last;
    for (size_t round = 0; round < std::size(rounds); ++round) {
        SCOPED_TRACE(round);
        // The same tags and size each time, other audio bytes.
        const std::string bytes = KxTest::TaggedMp3("Tune", "Ann", "Blue", audio.substr(round * 417), 20000);
        std::ofstream(song, std::ios::binary | std::ios::trunc) << bytes;
        CKxPtr<IKxObject> file = PcObject(song);
        ASSERT_TRUE(file);
        EXPECT_EQ(ManagerOf(music)->AddObject(nullptr, file, rounds[round].flags), rounds[round].result);
        if (Succeeded(rounds[round].result))
            last = bytes;
        std::u16string id;
        ASSERT_EQ(phone->Find(u"Phone memory/Music/tune.mp3", &id), pd::Status::Ok);
        std::string held;
        EXPECT_EQ(phone->ReadData(id, &held), pd::Status::Ok);
        EXPECT_TRUE(held == last) << "the phone holds the song that landed last";
    }
    std::vector<std::u16string> ids;
    ASSERT_EQ(phone->Children(PhoneId(u"Phone memory/Music"), &ids), pd::Status::Ok);
    int named = 0;
    for (const std::u16string& id : ids) {
        sim::SimObject o;
        ASSERT_EQ(phone->Object(id, &o), pd::Status::Ok);
        std::u16string name;
        pd::IgnoreStatus(o.values.GetString(pd::kObjectOriginalFileName, &name)); // a nameless object is not it
        named += name.rfind(u"tune", 0) == 0;
    }
    EXPECT_EQ(named, 1) << "one song on the phone, no copy or left-over beside it";
}

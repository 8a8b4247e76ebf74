// KxFileSystem inside the real KxEngine program: the engine's scan records
// its three classes, and a client session lists "MyFiles" under the local
// computer with one storage per drive of this machine, whose sizes, label
// and read-only flag agree with stat -f and findmnt.
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxEnumeratorItf.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxGenObject.h"
#include "KxPluginTestInstall.h"
#include "KxToolOutput.h"
#include "KxTreeIds.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

using namespace Kx;
using namespace Kx::FileSystem;
namespace Cmd = Kx::Cmd;

namespace {

const std::string kModule = KX_FS_MODULE;

// A session of the real engine and the children a client lists on it.
class EngineSession {
public:
    // `owner`: the session that stops the engine when it ends (one of
    // several sessions of the same engine).
    explicit EngineSession(KxTest::Program& engine, bool owner = true) : m_owner(owner)
    {
        EXPECT_TRUE(KxTest::ConnectToEngine(m_control, engine));
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_control, Cmd::kOpenSession, &reply), KX_OK);
        const std::u16string id = KxTest::TextParam(reply.Get(), Cmd::kParamEndPointName);
        EXPECT_EQ(m_session.Connect(id.c_str()), KX_OK);
    }
    ~EngineSession()
    {
        EXPECT_EQ(m_session.Disconnect(), KX_OK);
        if (m_owner) {
            EXPECT_EQ(KxTest::SendCommand(m_control, Cmd::kShutDown), KX_OK);
        }
        EXPECT_EQ(m_control.Disconnect(), KX_OK);
    }

    // The children of (storage id, object id) by name, as the records the
    // engine hands out (header and properties), listed with `options`.
    std::map<std::u16string, CKxPtr<IKxObject>> Children(const Guid& sid, const Guid& oid, uint32_t options = 0)
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        CKxPtr<CKxCommand> begun = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kBegin}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
            CKxVariant flags;
            EXPECT_EQ(flags.SetUInt32(options), KX_OK);
            Set(c, Cmd::kParamFlags, flags);
            Set(c, Cmd::kParamNotify, CKxVariant(false));
        });
        EXPECT_EQ(begun->GetStatus(), KX_OK);
        const uint32_t count = UInt(begun.Get(), Cmd::kParamCount);
        CKxPtr<IKxVariant> handle;
        EXPECT_EQ(begun->GetParam(Cmd::kParamContextHandle, handle.ResetForOutput()), KX_OK);
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<CKxCommand> next = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kNextAt}, [&](CKxCommand* c) {
                EXPECT_EQ(c->SetParam(Cmd::kParamContextHandle, handle), KX_OK);
                CKxVariant n;
                EXPECT_EQ(n.SetUInt32(i), KX_OK);
                Set(c, Cmd::kParamPosition, n);
            });
            CKxPtr<IKxVariant> record;
            if (next->GetParam(Cmd::kParamObject, record.ResetForOutput()) != KX_OK || !record) {
                ADD_FAILURE() << "no record at " << i;
                continue;
            }
            CKxPtr<IKxObject> object(new CKxGenObject());
            uint32_t number = 0;
            Guid type;
            EXPECT_EQ(record->GetObjectRecord(&number, &type, object.Get()), KX_OK);
            CKxPtr<IKxString> name;
            if (object->GetName(name.ResetForOutput()) == KX_OK && name && name->GetBuffer())
                out[name->GetBuffer()] = object;
        }
        CKxPtr<CKxCommand> ended = Send({Cmd::kSetEnumerator, Cmd::Enumerator::kEnd}, [&](CKxCommand* c) {
            EXPECT_EQ(c->SetParam(Cmd::kParamContextHandle, handle), KX_OK);
        });
        EXPECT_EQ(ended->GetStatus(), KX_OK);
        return out;
    }

    // A handle of this session on the object (sid, oid); 0 when refused.
    uint32_t OpenObject(const Guid& sid, const Guid& oid)
    {
        CKxPtr<CKxCommand> reply = Send({Cmd::kSetSessionObjects, Cmd::SessionObjects::kOpenObject}, [&](CKxCommand* c) {
            Set(c, Cmd::kParamStorageId, CKxVariant(sid));
            Set(c, Cmd::kParamObjectId, CKxVariant(oid));
        });
        return reply->GetStatus() == KX_OK ? reply->GetObjectHandle() : 0;
    }

    // The object-by-path command on the object of `handle`: its status, and
    // the id of the object the reply carries (parameter 2; null when none).
    Result ObjectByPath(uint32_t handle, const std::u16string& path, Guid* answered)
    {
        *answered = Guid();
        CKxPtr<CKxCommand> reply = Send({kCommandObjectByPath.category, kCommandObjectByPath.number}, [&](CKxCommand* c) {
            EXPECT_EQ(c->SetObjectHandle(handle), KX_OK);
            CKxVariant text;
            EXPECT_EQ(text.SetText(path.c_str()), KX_OK);
            Set(c, kParamPath, text);
        });
        CKxPtr<IKxVariant> value;
        CKxPtr<IKxObject> object;
        if (reply->GetParam(kParamObject, value.ResetForOutput()) == KX_OK && value) {
            EXPECT_EQ(value->GetObject(object.ResetForOutput()), KX_OK);
            if (object) {
                EXPECT_EQ(object->GetOid(answered), KX_OK);
            }
        }
        return static_cast<Result>(reply->GetStatus());
    }

private:
    static void Set(CKxCommand* c, uint32_t id, CKxVariant value) { ASSERT_EQ(c->SetParam(id, &value), KX_OK); }
    static uint32_t UInt(CKxCommand* c, uint32_t id)
    {
        CKxPtr<IKxVariant> v;
        uint32_t n = 0;
        if (c->GetParam(id, v.ResetForOutput()) == KX_OK && v)
            IgnoreResult(v->GetUInt32(&n)); // absent or of another type: 0
        return n;
    }
    template <class Fill>
    CKxPtr<CKxCommand> Send(const KxCmdId& key, Fill fill)
    {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(m_session, key, &reply, fill), KX_OK);
        return reply;
    }

    bool m_owner;
    CKxIPCClientWin m_control;
    CKxIPCClientWin m_session;
};

CKxPtr<IKxVariant> Property(IKxObject* o, const PropKey& key)
{
    CKxPtr<IKxVariant> v;
    if (o->GetPropertyImpl(key, v.ResetForOutput(), kPropFlagsPublic) != KX_OK)
        return {};
    return v;
}

Guid IdOf(IKxObject* o, bool storage = false)
{
    Guid id;
    EXPECT_EQ(storage ? o->GetSid(&id) : o->GetOid(&id), KX_OK);
    return id;
}

std::string Trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The mount table file the engine reads (in place of the system's).
std::filesystem::path MountTableFile(KxTest::PluginInstall& install)
{
    return install.Home().Root() / "mountinfo";
}

// Replaces the mount table in one step: the engine reads the old table or
// the new one, never a part of either.
void WriteMountTable(KxTest::PluginInstall& install, const std::string& table)
{
    const std::filesystem::path next = MountTableFile(install).string() + ".next";
    std::ofstream(next) << table;
    std::filesystem::rename(next, MountTableFile(install));
}

// Starts the engine with a mount table of the test's own.
bool StartWithMountTable(KxTest::PluginInstall& install, const std::string& table, KxTest::Program& engine)
{
    WriteMountTable(install, table);
    ::setenv("KX_VOLUMES_MOUNTINFO", MountTableFile(install).c_str(), 1);
    const bool started = engine.Start(KX_ENGINE_PROGRAM);
    ::unsetenv("KX_VOLUMES_MOUNTINFO");
    return started;
}

// Starts the engine with a mount table of the test's own, in which `tree`
// is a drive beside the root.
bool StartWithTreeAsDrive(KxTest::PluginInstall& install, const std::filesystem::path& tree, KxTest::Program& engine)
{
    return StartWithMountTable(install,
                               "20 1 0:1 / / rw - overlay overlay rw\n"
                               "23 20 0:52 / " + tree.string() + " rw - ext4 /dev/nothing rw\n",
                               engine);
}

// The tree's drive as a client lists it (null when not listed), and this
// session's handle on the file system service (0 when refused).
std::pair<CKxPtr<IKxObject>, uint32_t> TreeDriveAndService(EngineSession& session, const std::filesystem::path& tree)
{
    auto services = session.Children(Tree::kManagedBusId, Tree::kLocalComputerId);
    auto drives = session.Children(Tree::kLocalComputerId, kFileSystemServiceClassId);
    if (services.count(u"MyFiles") != 1 || drives.count(tree.u16string()) != 1)
        return {};
    return {drives[tree.u16string()],
            session.OpenObject(IdOf(services[u"MyFiles"], true), kFileSystemServiceClassId)};
}

} // namespace

TEST(FileSystemEngine, TheScanRecordsTheThreeClassesWithTheirParameters)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxFileSystem.so");
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    {
        CKxIPCClientWin client;
        ASSERT_TRUE(KxTest::ConnectToEngine(client, engine));
        CKxPtr<CKxCommand> reply;
        ASSERT_EQ(KxTest::SendCommand(client, Cmd::kInitialize, &reply), KX_OK);
        EXPECT_EQ(reply->GetStatus(), KX_OK);

        // Class, category, then the type (parameter 1) and the storage
        // category's second GUID (parameter 4) kept in the record's header.
        const std::string sql = "SELECT " + KxTest::IdText("c") + ", " + KxTest::IdText("p") + ", "
                                + KxTest::IdText("t") + ", ifnull(" + KxTest::IdText("f") + ", '-')"
                                + " FROM otable o JOIN omtable c ON c.ROWID=o.oid JOIN omtable p ON p.ROWID=o.pid"
                                  " LEFT JOIN omtable t ON t.ROWID=o.tid LEFT JOIN omtable f ON f.ROWID=o.fid"
                                  " ORDER BY 1";
        const std::string db = install.DatabasePath().string();
        std::map<std::string, std::string> rows;
        std::istringstream lines(KxTest::Sqlite3(db, sql));
        for (std::string line; std::getline(lines, line);)
            rows[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
        const std::string computer = FormatObjectIdUtf8(kComputerTypeId);
        auto expect = [&](const Guid& cls, const Guid& category, const std::string& fourth) {
            EXPECT_EQ(rows[FormatObjectIdUtf8(cls)], FormatObjectIdUtf8(category) + "|" + computer + "|" + fourth)
                << FormatObjectIdUtf8(cls);
        };
        ASSERT_EQ(rows.size(), 3u) << KxTest::Sqlite3(db, sql);
        // The services keep no second GUID: their format is the null id.
        expect(kFileSystemServiceClassId, Plugin::kCategoryService, FormatObjectIdUtf8(Guid()));
        expect(kMultiMediaServiceClassId, Plugin::kCategoryService, FormatObjectIdUtf8(Guid()));
        expect(kZuneStorageClassId, Plugin::kCategoryStorage, FormatObjectIdUtf8(kMultimediaServiceTypeId));
        ASSERT_EQ(KxTest::SendCommand(client, Cmd::kShutDown), KX_OK);
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

TEST(FileSystemEngine, MyFilesListsThisMachinesDrives)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxFileSystem.so");
    KxTest::Program engine;
    ASSERT_TRUE(engine.Start(KX_ENGINE_PROGRAM));
    {
        EngineSession session(engine);
        auto computers = session.Children(Tree::kRootStorageId, Tree::kManagedBusId);
        ASSERT_EQ(computers.count(u"Local computer"), 1u);
        auto services = session.Children(Tree::kManagedBusId, Tree::kLocalComputerId);
        ASSERT_EQ(services.count(u"MyFiles"), 1u);
        Guid id;
        ASSERT_EQ(services[u"MyFiles"]->GetOid(&id), KX_OK);
        EXPECT_EQ(id, kFileSystemServiceClassId);

        auto drives = session.Children(Tree::kLocalComputerId, kFileSystemServiceClassId);
        ASSERT_EQ(drives.count(u"/"), 1u) << "the root is always a drive";
        const std::string mounts = KxTest::ToolOutput("findmnt -rn -o TARGET");
        for (const auto& [name, drive] : drives) {
            const std::string path = QString::fromStdU16String(name).toStdString();
            SCOPED_TRACE(path);
            Guid expected;
            ASSERT_EQ(MakeNameId(name.c_str(), &expected), KX_OK);
            ASSERT_EQ(drive->GetOid(&id), KX_OK);
            EXPECT_EQ(id, expected);
            EXPECT_NE(("\n" + mounts).find("\n" + path + "\n"), std::string::npos) << "a mount point findmnt lists";

            // stat -f: total blocks, free blocks and the fragment size.
            std::istringstream stat(KxTest::ToolOutput("stat -f -c '%b %f %S' '" + path + "'"));
            uint64_t blocks = 0, freeBlocks = 0, size = 0;
            stat >> blocks >> freeBlocks >> size;
            ASSERT_GT(size, 0u);
            uint64_t total = 0, free = 0;
            ASSERT_TRUE(Property(drive, kKeySizeTotal));
            ASSERT_TRUE(Property(drive, kKeySizeFree));
            EXPECT_EQ(Property(drive, kKeySizeTotal)->GetUInt64(&total), KX_OK);
            EXPECT_EQ(Property(drive, kKeySizeFree)->GetUInt64(&free), KX_OK);
            EXPECT_EQ(total, blocks * size);
            // Other programs write meanwhile: the free bytes agree within a
            // margin, the total exactly.
            const uint64_t margin = std::max<uint64_t>(total / 20, 1ull << 30);
            EXPECT_LE(std::max(free, freeBlocks * size) - std::min(free, freeBlocks * size), margin);

            const std::string options = Trimmed(KxTest::ToolOutput("findmnt -rn -o OPTIONS --mountpoint '" + path + "' | tail -1"));
            bool readOnly = false;
            ASSERT_TRUE(Property(drive, kKeyReadOnly));
            EXPECT_EQ(Property(drive, kKeyReadOnly)->GetBool(&readOnly), KX_OK);
            EXPECT_EQ(readOnly, ("," + options + ",").find(",ro,") != std::string::npos) << options;

            const std::string label =
                Trimmed(KxTest::ToolOutput("findmnt -rn -o LABEL --mountpoint '" + path + "' | tail -1"));
            CKxPtr<IKxVariant> stored = Property(drive, kKeyStorageLabel);
            if (label.empty()) {
                EXPECT_FALSE(stored);
            } else {
                ASSERT_TRUE(stored);
                CKxPtr<IKxString> text;
                ASSERT_EQ(stored->GetString(text.ResetForOutput()), KX_OK);
                EXPECT_EQ(QString::fromStdU16String(text->GetBuffer()).toStdString(), label);
            }
        }
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

// The engine reading a mount table of the test's own: a network share and
// a file system of no known kind are no drives; a folder mounted from a
// device the machine does not have is a fixed drive with its own sizes.
TEST(FileSystemEngine, SharesAndUnknownFileSystemsAreNoDrives)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxFileSystem.so");
    const std::filesystem::path base = install.Home().Root() / "mounts";
    for (const char* name : {"share", "fuse", "data"})
        std::filesystem::create_directories(base / name);
    const std::string table = "20 1 0:1 / / rw - overlay overlay rw\n"
                              "21 20 0:50 / " + (base / "share").string() + " rw - nfs4 server:/export rw\n"
                              "22 20 0:51 / " + (base / "fuse").string() + " rw - fuse.mystery mystery rw\n"
                              "23 20 0:52 / " + (base / "data").string() + " rw - ext4 /dev/nothing rw\n";
    const std::filesystem::path tableFile = install.Home().Root() / "mountinfo";
    std::ofstream(tableFile) << table;

    ::setenv("KX_VOLUMES_MOUNTINFO", tableFile.c_str(), 1);
    KxTest::Program engine;
    const bool started = engine.Start(KX_ENGINE_PROGRAM);
    ::unsetenv("KX_VOLUMES_MOUNTINFO");
    ASSERT_TRUE(started);
    {
        EngineSession session(engine);
        ASSERT_EQ(session.Children(Tree::kManagedBusId, Tree::kLocalComputerId).count(u"MyFiles"), 1u);
        std::vector<std::u16string> names;
        for (const auto& [name, drive] : session.Children(Tree::kLocalComputerId, kFileSystemServiceClassId))
            names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::u16string>{u"/", (base / "data").u16string()}));
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

// A client of the real engine lists a folder tree of a drive (the tree is
// a drive of its own in the engine's mount table), twice with the same ids,
// and resolves paths in it through the service's object-by-path command.
TEST(FileSystemEngine, ClientListsATreeAndResolvesItsPaths)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxFileSystem.so");
    const std::filesystem::path tree = std::filesystem::weakly_canonical(install.Home().Root() / "tree");
    std::filesystem::create_directories(tree / "sub");
    // A backslash is a plain character of a Linux name.
    for (const char* name : {"notes.txt", "song.MP3", ".hidden", "back\\slash.mp3"})
        std::ofstream(tree / name) << "bytes";
    KxTest::Program engine;
    ASSERT_TRUE(StartWithTreeAsDrive(install, tree, engine));
    {
        EngineSession session(engine);
        const auto [listed, handle] = TreeDriveAndService(session, tree);
        ASSERT_TRUE(listed);
        ASSERT_NE(handle, 0u);
        IKxObject* drive = listed.Get();

        auto first = session.Children(IdOf(drive, true), IdOf(drive));
        auto second = session.Children(IdOf(drive, true), IdOf(drive));
        std::vector<std::u16string> names;
        for (const auto& [name, o] : first) {
            names.push_back(name);
            ASSERT_EQ(second.count(name), 1u);
            EXPECT_EQ(IdOf(second[name]), IdOf(o));
        }
        ASSERT_EQ(names, (std::vector<std::u16string>{u"back\\slash.mp3", u"notes.txt", u"song.MP3", u"sub"}));
        Guid type;
        ASSERT_EQ(first[u"song.MP3"]->GetType(&type), KX_OK);
        EXPECT_EQ(type, kTypeAudio);

        std::u16string backslashed = (tree / "song.MP3").u16string();
        std::replace(backslashed.begin(), backslashed.end(), u'/', u'\\');
        // The listed entries answer with the ids the listing gave them.
        Guid answered;
        EXPECT_EQ(session.ObjectByPath(handle, backslashed, &answered), KX_OK);
        EXPECT_EQ(answered, IdOf(first[u"song.MP3"]));
        EXPECT_EQ(session.ObjectByPath(handle, (tree / "sub").u16string() + u"/", &answered), KX_OK);
        EXPECT_EQ(answered, IdOf(first[u"sub"]));
        EXPECT_EQ(session.ObjectByPath(handle, (tree / "back\\slash.mp3").u16string(), &answered), KX_OK);
        EXPECT_EQ(answered, IdOf(first[u"back\\slash.mp3"]));
        EXPECT_EQ(session.ObjectByPath(handle, (tree / "missing").u16string(), &answered), EKX_NOT_FOUND);
        EXPECT_TRUE(answered.IsNull());
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

// A client of the real engine names things whose names hold a backslash.
// A path that exists as written answers that, never a place of another
// spelling; where nothing exists as written, each backslash separates
// levels. The answer follows the disk as it is now: a rename is seen by the
// next look-up, and the same path gets its earlier id back.
TEST(FileSystemEngine, ClientPathsWithBackslashesAnswerWhatTheDiskHoldsNow)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxFileSystem.so");
    const std::filesystem::path tree = std::filesystem::weakly_canonical(install.Home().Root() / "tree");
    // "a\b" beside a folder "a" holding "b"; a folder "x\y" holding a file;
    // a name that is one backslash; links with and without a backslash to
    // a/b and to a folder outside the drive.
    std::filesystem::create_directories(tree / "a");
    std::filesystem::create_directories(tree / "x\\y");
    std::filesystem::create_directories(install.Home().Root() / "outside");
    for (const std::filesystem::path& file : {tree / "a\\b", tree / "a" / "b", tree / "x\\y" / "in.mp3", tree / "\\"})
        std::ofstream(file) << "bytes";
    std::filesystem::create_symlink("a/b", tree / "l\\k");
    std::filesystem::create_symlink("a/b", tree / "lk");
    std::filesystem::create_symlink(install.Home().Root() / "outside", tree / "o\\ut");
    std::filesystem::create_symlink(install.Home().Root() / "outside", tree / "out");
    KxTest::Program engine;
    ASSERT_TRUE(StartWithTreeAsDrive(install, tree, engine));
    {
        EngineSession session(engine);
        const auto [listed, handle] = TreeDriveAndService(session, tree);
        ASSERT_TRUE(listed);
        ASSERT_NE(handle, 0u);
        IKxObject* drive = listed.Get();
        auto top = session.Children(IdOf(drive, true), IdOf(drive));
        for (const char16_t* name : {u"a\\b", u"a", u"x\\y", u"\\"})
            ASSERT_EQ(top.count(name), 1u) << QString::fromStdU16String(name).toStdString();
        auto inA = session.Children(IdOf(top[u"a"], true), IdOf(top[u"a"]));
        auto inXY = session.Children(IdOf(top[u"x\\y"], true), IdOf(top[u"x\\y"]));
        ASSERT_EQ(inA.count(u"b"), 1u);
        ASSERT_EQ(inXY.count(u"in.mp3"), 1u);
        const Guid literal = IdOf(top[u"a\\b"]);
        const Guid nested = IdOf(inA[u"b"]);
        ASSERT_NE(literal, nested);

        const std::u16string t = tree.u16string();
        std::u16string allBackslashes = t + u"/a/b";
        std::replace(allBackslashes.begin(), allBackslashes.end(), u'/', u'\\');
        // What the slash path through a link out of the drive answers.
        Guid outside;
        const Result outsideStatus = session.ObjectByPath(handle, t + u"/out", &outside);
        const struct {
            std::u16string path;
            Result status;
            Guid id;
        } cases[] = {
            {t + u"/a\\b", KX_OK, literal},
            {t + u"/a\\b/", KX_OK, literal},
            {t + u"/a/b", KX_OK, nested},
            {allBackslashes, KX_OK, nested},
            // No name "a\b\" exists: a trailing backslash ends a level.
            {t + u"/a\\b\\", KX_OK, nested},
            {t + u"/x\\y/in.mp3", KX_OK, IdOf(inXY[u"in.mp3"])},
            {t + u"/x\\y/", KX_OK, IdOf(top[u"x\\y"])},
            {t + u"/x\\y/../a\\b", KX_OK, literal},
            {t + u"/\\", KX_OK, IdOf(top[u"\\"])},
            // A link answers what it leads to, with or without a backslash.
            {t + u"/l\\k", KX_OK, nested},
            {t + u"/lk", KX_OK, nested},
            // Out of the drive, the same answer as the slash path's.
            {t + u"/o\\ut", outsideStatus, outside},
            {t + u"/x\\y/../../outside", outsideStatus, outside},
            // No name "x\y\..\..\outside", and no folder x/y to go up from.
            {t + u"/x\\y\\..\\..\\outside", EKX_NOT_FOUND, Guid()},
            {t + u"/nothing\\here", EKX_NOT_FOUND, Guid()},
            {t + u"/x\\y\\in.mp3", EKX_NOT_FOUND, Guid()},
            {u"C:\\x", EKX_NOT_FOUND, Guid()},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(QString::fromStdU16String(c.path).toStdString());
            Guid answered;
            EXPECT_EQ(session.ObjectByPath(handle, c.path, &answered), c.status);
            EXPECT_EQ(answered, c.id);
        }

        // The literal name moves away and comes back.
        std::filesystem::rename(tree / "a\\b", tree / "moved");
        Guid answered;
        EXPECT_EQ(session.ObjectByPath(handle, t + u"/a\\b", &answered), KX_OK);
        EXPECT_EQ(answered, nested) << "with no name a\\b, the backslash separates levels";
        std::filesystem::rename(tree / "moved", tree / "a\\b");
        EXPECT_EQ(session.ObjectByPath(handle, t + u"/a\\b", &answered), KX_OK);
        EXPECT_EQ(answered, literal);
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

// Sessions of the engine run their commands each on a thread of its own:
// several clients looking up paths of one drive at once (paths none has
// looked up, some of them the same for all, and a known one) while another
// lists the drives afresh each get the one object of each path, with the id
// the others get, and the engine serves on.
TEST(FileSystemEngine, SessionsLookingUpPathsAtOnceGetOneIdPerPath)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxFileSystem.so");
    const std::filesystem::path tree = std::filesystem::weakly_canonical(install.Home().Root() / "tree");
    constexpr int kSessions = 4;
    constexpr int kRounds = 25;
    for (int i = 0; i < kRounds; ++i) {
        std::filesystem::create_directories(tree / "shared" / std::to_string(i));
        std::ofstream(tree / "shared" / std::to_string(i) / "f.mp3") << "x";
        for (int s = 0; s < kSessions; ++s) {
            std::filesystem::create_directories(tree / ("own" + std::to_string(s)));
            std::ofstream(tree / ("own" + std::to_string(s)) / (std::to_string(i) + ".mp3")) << "y";
        }
    }
    std::filesystem::create_directories(tree / "known");
    std::ofstream(tree / "known" / "k.mp3") << "z";
    KxTest::Program engine;
    ASSERT_TRUE(StartWithTreeAsDrive(install, tree, engine));
    {
        EngineSession owner(engine);
        auto services = owner.Children(Tree::kManagedBusId, Tree::kLocalComputerId);
        ASSERT_EQ(services.count(u"MyFiles"), 1u);
        const Guid myFiles = IdOf(services[u"MyFiles"], true);
        Guid known;
        {
            const uint32_t handle = owner.OpenObject(myFiles, kFileSystemServiceClassId);
            ASSERT_NE(handle, 0u);
            ASSERT_EQ(owner.ObjectByPath(handle, (tree / "known" / "k.mp3").u16string(), &known), KX_OK);
        }

        struct Seen {
            std::map<std::u16string, Guid> ids;
            std::vector<std::string> failures;
        };
        std::vector<Seen> seen(kSessions);
        std::vector<std::unique_ptr<EngineSession>> sessions;
        for (int s = 0; s < kSessions; ++s)
            sessions.push_back(std::make_unique<EngineSession>(engine, false));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int s = 0; s < kSessions; ++s) {
            threads.emplace_back([&, s] {
                EngineSession& session = *sessions[static_cast<size_t>(s)];
                const uint32_t handle = session.OpenObject(myFiles, kFileSystemServiceClassId);
                ++ready;
                while (ready.load() < kSessions)
                    std::this_thread::yield();
                const auto look = [&](const std::filesystem::path& path) {
                    Guid id;
                    const Result r = session.ObjectByPath(handle, path.u16string(), &id);
                    if (r != KX_OK || id.IsNull()) {
                        seen[static_cast<size_t>(s)].failures.push_back(path.string() + ": "
                                                                        + std::to_string(static_cast<uint32_t>(r)));
                        return;
                    }
                    auto [at, fresh] = seen[static_cast<size_t>(s)].ids.emplace(path.u16string(), id);
                    if (!fresh && at->second != id)
                        seen[static_cast<size_t>(s)].failures.push_back(path.string() + ": a second id");
                };
                for (int i = 0; i < kRounds; ++i) {
                    if (s == 0 && session.Children(Tree::kLocalComputerId, kFileSystemServiceClassId).size() != 2)
                        seen[0].failures.push_back("the drives listed afresh");
                    look(tree / "shared" / std::to_string(i) / "f.mp3");
                    look(tree / ("own" + std::to_string(s)) / (std::to_string(i) + ".mp3"));
                    look(tree / "known" / "k.mp3");
                    look(tree / "shared" / std::to_string((i + s) % kRounds));
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        sessions.clear();

        std::map<std::u16string, Guid> all;
        for (const Seen& s : seen) {
            for (const std::string& f : s.failures)
                ADD_FAILURE() << f;
            for (const auto& [path, id] : s.ids) {
                auto [at, fresh] = all.emplace(path, id);
                EXPECT_TRUE(fresh || at->second == id) << QString::fromStdU16String(path).toStdString();
            }
        }
        EXPECT_EQ(all[(tree / "known" / "k.mp3").u16string()], known);
        EXPECT_EQ(all.size(), static_cast<size_t>(kRounds * (2 + kSessions) + 1));
        // The engine serves on: the first session looks them up again.
        const uint32_t handle = owner.OpenObject(myFiles, kFileSystemServiceClassId);
        for (const auto& [path, id] : all) {
            Guid again;
            EXPECT_EQ(owner.ObjectByPath(handle, path, &again), KX_OK);
            EXPECT_EQ(again, id) << QString::fromStdU16String(path).toStdString();
        }
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

// A drive leaves and comes back (its mount comes and goes in the mount
// table the engine reads) while sessions look up paths on it and on a drive
// that stays, and one session lists the drives afresh. A path on the drive
// that left is not found; once the drive is back the path has its one id
// again, and the paths on the other drive are found throughout. The engine
// serves on and ends cleanly.
TEST(FileSystemEngine, SessionsLookingUpPathsWhileADriveComesAndGoesKeepOneIdPerPath)
{
    KxTest::PluginInstall install(std::filesystem::path(kModule).parent_path().string());
    ASSERT_TRUE(install.Ready());
    install.AddPlugin("KxFileSystem.so");
    const std::filesystem::path root = std::filesystem::weakly_canonical(install.Home().Root());
    const std::filesystem::path stays = root / "stays";
    const std::filesystem::path stick = root / "stick";
    constexpr int kSessions = 4;
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i)
        for (const auto& drive : {stays, stick}) {
            std::filesystem::create_directories(drive / std::to_string(i % 3));
            std::ofstream(drive / std::to_string(i % 3) / (std::to_string(i) + ".mp3")) << "x";
        }
    // No root drive: a path on the stick while it is out lies on no drive.
    const std::string staysLine = "23 1 0:52 / " + stays.string() + " rw - ext4 /dev/nothing rw\n";
    const std::string stickLine = "24 1 0:53 / " + stick.string() + " rw - ext4 /dev/nostick rw\n";
    KxTest::Program engine;
    ASSERT_TRUE(StartWithMountTable(install, staysLine + stickLine, engine));
    {
        EngineSession owner(engine);
        auto services = owner.Children(Tree::kManagedBusId, Tree::kLocalComputerId);
        ASSERT_EQ(services.count(u"MyFiles"), 1u);
        const Guid myFiles = IdOf(services[u"MyFiles"], true);

        struct Seen {
            std::map<std::u16string, Guid> ids;
            std::vector<std::string> failures;
            int notFound = 0;
        };
        std::vector<Seen> seen(kSessions);
        std::vector<std::unique_ptr<EngineSession>> sessions;
        for (int s = 0; s < kSessions; ++s)
            sessions.push_back(std::make_unique<EngineSession>(engine, false));
        std::atomic<bool> done{false};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int s = 0; s < kSessions; ++s) {
            threads.emplace_back([&, s] {
                EngineSession& session = *sessions[static_cast<size_t>(s)];
                Seen& mine = seen[static_cast<size_t>(s)];
                const uint32_t handle = session.OpenObject(myFiles, kFileSystemServiceClassId);
                ++ready;
                for (int round = 0; !done.load() || round < 2; ++round) {
                    for (int i = 0; i < kFiles; ++i) {
                        for (const auto& drive : {stays, stick}) {
                            const std::filesystem::path path =
                                drive / std::to_string((i + s) % 3) / (std::to_string((i + s) % kFiles) + ".mp3");
                            Guid id;
                            const Result r = session.ObjectByPath(handle, path.u16string(), &id);
                            // On the stick: not found while it is out, or
                            // its drive let go under the look-up.
                            if ((r == EKX_NOT_FOUND || r == EKX_NOT_INITIALIZED) && drive == stick && id.IsNull()) {
                                ++mine.notFound;
                                continue;
                            }
                            if (r != KX_OK || id.IsNull()) {
                                mine.failures.push_back(path.string() + ": " + std::to_string(static_cast<uint32_t>(r)));
                                continue;
                            }
                            auto [at, fresh] = mine.ids.emplace(path.u16string(), id);
                            if (!fresh && at->second != id)
                                mine.failures.push_back(path.string() + ": a second id");
                        }
                    }
                }
            });
        }
        while (ready.load() < kSessions)
            std::this_thread::yield();
        // The stick goes and comes back; every other time a listing of the
        // drives afresh meets it gone (and lets it go) or back (and makes it
        // anew).
        for (int turn = 0; turn < 40; ++turn) {
            const bool in = turn % 2 != 0;
            WriteMountTable(install, in ? staysLine + stickLine : staysLine);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            if (turn % 4 < 2) {
                const size_t listed =
                    owner.Children(Tree::kLocalComputerId, kFileSystemServiceClassId, Kx::kEnumOptRefresh).size();
                EXPECT_EQ(listed, in ? 2u : 1u) << "turn " << turn;
            }
        }
        done = true;
        for (auto& thread : threads)
            thread.join();
        sessions.clear();

        std::map<std::u16string, Guid> all;
        int notFound = 0;
        for (const Seen& s : seen) {
            for (const std::string& f : s.failures)
                ADD_FAILURE() << f;
            notFound += s.notFound;
            for (const auto& [path, id] : s.ids) {
                auto [at, fresh] = all.emplace(path, id);
                EXPECT_TRUE(fresh || at->second == id) << QString::fromStdU16String(path).toStdString();
            }
        }
        EXPECT_GT(notFound, 0) << "the look-ups met the stick gone";
        // The stick is in: every path is found under its one id.
        const uint32_t handle = owner.OpenObject(myFiles, kFileSystemServiceClassId);
        for (const auto& [path, id] : all) {
            Guid again;
            EXPECT_EQ(owner.ObjectByPath(handle, path, &again), KX_OK);
            EXPECT_EQ(again, id) << QString::fromStdU16String(path).toStdString();
        }
    }
    int code = -1;
    ASSERT_TRUE(engine.WaitForExit(&code));
    EXPECT_EQ(code, 0);
}

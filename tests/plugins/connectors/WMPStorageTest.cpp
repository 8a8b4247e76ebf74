// The media-player storage in an engine of this process: its children, the
// allocator, the child operations, a machine without the player, and a child
// that outlives the storage.
#include "KxConnectorTestRepository.h"
#include "KxConnectorTestSupport.h"
#include "KxEngineHarness.h"
#include "KxFolders.h"
#include "KxMediaPlayer.h"
#include "KxSmartViewIds.h"
#include "KxStorageSession.h"
#include "KxString.h"
#include "KxScopedEnv.h"
#include "KxTestModule.h"
#include "KxTestStorage.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"
#include "KxWMPIds.h"
#include "KxWMPStorage.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

using namespace Kx::WMP;
using Kx::Guid;

namespace {

using KxTest::ListChildren;
using KxTest::ToldNameOf;
using KxTest::OidOf;
using KxTest::ScopedEnv;

// Tells when it goes.
class TrackedWmpStorage : public CKxWMPStorage {
public:
    explicit TrackedWmpStorage(bool* gone) : m_gone(gone) {}

protected:
    ~TrackedWmpStorage() override { *m_gone = true; }

private:
    bool* m_gone;
};

} // namespace

class WMPStorageTest : public EngineTest {
protected:
    void SetUp() override
    {
        // No setting of the machine or the user names a player folder; each
        // test names its fixture library through the environment.
        m_config.emplace("XDG_CONFIG_HOME", m_configDir.Path().string());
        m_machine.emplace("KX_MACHINE_CONFIG", (m_configDir.Path() / "machine.conf").string());
        m_folder.emplace(Kx::MediaPlayer::kFolderEnv, m_playerDir.Path().string());
        MakeFixtureLibrary();
        EngineTest::SetUp();
    }
    void TearDown() override
    {
        for (auto& storage : m_storages)
            EXPECT_EQ(storage->Uninitialize(), Kx::KX_OK);
        if (m_repository) {
            EXPECT_EQ(m_repository->Shutdown(), Kx::KX_OK);
        }
        EngineTest::TearDown();
        m_storages.clear();
    }

    // A song and a WPL playlist in the player's library.
    void MakeFixtureLibrary()
    {
        const QString folder = QString::fromStdString(m_playerDir.Path().string());
        QDir().mkpath(folder + "/music");
        for (const char* name : {"/music/song.mp3", "/music/Mix.wpl"}) {
            QFile f(folder + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(std::string(name).ends_with(".wpl") ? "<smil><body><seq><media src=\"song.mp3\"/></seq></body></smil>"
                                                        : "ID3");
        }
        std::shared_ptr<Kx::MediaPlayer::Player> player;
        ASSERT_EQ(Kx::MediaPlayer::Player::Open(folder, &player), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::MediaCollection> media;
        ASSERT_EQ(player->GetMediaCollection(&media), Kx::MediaPlayer::kOk);
        std::shared_ptr<Kx::MediaPlayer::Media> item;
        ASSERT_EQ(media->Add(folder + "/music/song.mp3", &item), Kx::MediaPlayer::kOk);
        ASSERT_EQ(media->Add(folder + "/music/Mix.wpl", &item), Kx::MediaPlayer::kOk);
    }

    // The storage, initialised with the engine's access and placed in the
    // engine's tree as a storage stands below its device.
    template <class Storage = CKxWMPStorage, class... Args>
    CKxPtr<Storage> MakeStorage(Kx::Result expected, Args&&... args)
    {
        CKxPtr<Storage> storage(new Storage(std::forward<Args>(args)...));
        EXPECT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        // The media library takes the common file repository from here.
        if (!m_repository && Kx::Succeeded(expected))
            m_repository = KxTest::StartRepository(m_engine.get());
        if (m_repository) {
            EXPECT_EQ(storage->SetInterface(IID_IKxCommonFileRepository,
                                            static_cast<IKxCommonFileRepository*>(m_repository.Get())),
                      Kx::KX_OK);
        }
        EXPECT_EQ(storage->Initialize(), expected);
        if (Kx::Failed(expected))
            return storage;
        if (!m_tree) {
            m_tree.Assign(new TreeStore());
            EXPECT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
        }
        EXPECT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(storage.Get())), Kx::KX_OK);
        m_storages.emplace_back(storage.Get());
        return storage;
    }

    KxTest::TempDir m_configDir, m_playerDir;
    std::optional<ScopedEnv> m_config, m_machine, m_folder;
    std::vector<CKxPtr<CKxWMPStorage>> m_storages;
    CKxPtr<CKxCommonFileRepository> m_repository;
};

TEST_F(WMPStorageTest, FirstEnumerationMakesTheThreeChildrenAndASecondAddsNone)
{
    CKxPtr<CKxWMPStorage> storage = MakeStorage(Kx::KX_OK);
    EXPECT_EQ(OidOf(storage), kWMPStorageId);
    EXPECT_EQ(ToldNameOf(storage), u"WMP");
    Guid type, format;
    ASSERT_EQ(storage->GetType(&type), Kx::KX_OK);
    ASSERT_EQ(storage->GetFormat(&format), Kx::KX_OK);
    EXPECT_EQ(type, kMultimediaStorageTypeId);
    EXPECT_EQ(format, kWMPStorageFormatId);

    // The smart-view library's id, byte by byte, the same on every machine.
    Guid views;
    for (size_t i = 0; i < sizeof(Guid); ++i)
        reinterpret_cast<uint8_t*>(&views)[i] = reinterpret_cast<const uint8_t*>(&kWMPStorageId)[i] ^
                                                reinterpret_cast<const uint8_t*>(&kSmartViewIdMask)[i];
    EXPECT_EQ(views, Kx::Smart::LibraryId(kWMPStorageId));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto children = ListChildren(storage);
        std::map<Guid, std::u16string> seen;
        for (auto& child : children)
            seen[OidOf(child)] = ToldNameOf(child);
        EXPECT_EQ(children.size(), 3u);
        EXPECT_EQ(seen, (std::map<Guid, std::u16string>{{kWMPMediaLibraryId, u"Media library"},
                                                        {kWMPPlaylistLibraryId, u"Playlist library"},
                                                        {views, u"SmartView library"}}));
        for (auto& child : children) {
            Guid pid;
            ASSERT_EQ(child->GetPid(&pid), Kx::KX_OK);
            EXPECT_EQ(pid, kWMPStorageId);
            if (OidOf(child) == views)
                continue;
            ASSERT_EQ(child->GetType(&type), Kx::KX_OK);
            ASSERT_EQ(child->GetFormat(&format), Kx::KX_OK);
            EXPECT_EQ(type, kMediaLibraryTypeId);
            EXPECT_EQ(format, OidOf(child) == kWMPMediaLibraryId ? kGenericLibraryFormatId : kPlaylistLibraryFormatId);
        }
    }
    // The four templates the storage accepts.
    CKxPtr<IKxObjectList> supported;
    ASSERT_EQ(storage->GetSupportedObjects(supported.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(supported->GetCount(), 4u);
}

// As a client sees it: each enumeration over a session of the engine lists
// the same three children by their ids and names, the first one making them.
TEST_F(WMPStorageTest, EnumerationOverAClientSessionListsTheThreeChildren)
{
    MakeStorage(Kx::KX_OK);
    const std::u16string sessionId = OpenSession();
    KxTest::RecordingClient session;
    ASSERT_EQ(session.Connect(sessionId.c_str()), Kx::KX_OK);
    auto send = [&](uint32_t code, const std::function<void(CKxCommand*)>& fill) {
        CKxPtr<CKxCommand> reply;
        EXPECT_EQ(KxTest::SendCommand(session, {Kx::Cmd::kSetEnumerator, code}, &reply, fill), Kx::KX_OK);
        return reply;
    };
    auto set = [](CKxCommand* c, uint32_t id, CKxVariant&& value) { ASSERT_EQ(c->SetParam(id, &value), Kx::KX_OK); };
    const std::map<Guid, std::u16string> expected{{kWMPMediaLibraryId, u"Media library"},
                                                  {kWMPPlaylistLibraryId, u"Playlist library"},
                                                  {Kx::Smart::LibraryId(kWMPStorageId), u"SmartView library"}};
    // The first enumeration of an empty storage makes the children; the
    // second re-reads them and adds none.
    for (uint32_t flags : {0u, static_cast<uint32_t>(Kx::kEnumOptRefresh)}) {
        SCOPED_TRACE(flags);
        CKxPtr<CKxCommand> begun = send(Kx::Cmd::Enumerator::kBegin, [&](CKxCommand* c) {
            set(c, Kx::Cmd::kParamStorageId, CKxVariant(m_treeId));
            set(c, Kx::Cmd::kParamObjectId, CKxVariant(kWMPStorageId));
            CKxVariant f;
            ASSERT_EQ(f.SetUInt32(flags), Kx::KX_OK);
            set(c, Kx::Cmd::kParamFlags, std::move(f));
            set(c, Kx::Cmd::kParamNotify, CKxVariant(false));
        });
        ASSERT_EQ(begun->GetStatus(), Kx::KX_OK);
        const uint32_t count = KxTest::UInt32Param(begun.Get(), Kx::Cmd::kParamCount);
        const uint64_t handle = KxTest::UInt64Param(begun.Get(), Kx::Cmd::kParamContextHandle);
        std::map<Guid, std::u16string> seen;
        for (uint32_t i = 0; i < count; ++i) {
            CKxPtr<CKxCommand> at = send(Kx::Cmd::Enumerator::kNextAt, [&](CKxCommand* c) {
                set(c, Kx::Cmd::kParamContextHandle, CKxVariant(handle));
                CKxVariant position;
                ASSERT_EQ(position.SetUInt32(i), Kx::KX_OK);
                set(c, Kx::Cmd::kParamPosition, std::move(position));
            });
            ASSERT_EQ(at->GetStatus(), Kx::KX_OK);
            CKxPtr<IKxVariant> record;
            ASSERT_EQ(at->GetParam(Kx::Cmd::kParamObject, record.ResetForOutput()), Kx::KX_OK);
            CKxPtr<KxTest::EngineItem> child(new KxTest::EngineItem());
            uint32_t cls = 0;
            Guid type;
            ASSERT_EQ(record->GetObjectRecord(&cls, &type, static_cast<IKxObject*>(child.Get())), Kx::KX_OK);
            seen[OidOf(child)] = ToldNameOf(child);
        }
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(send(Kx::Cmd::Enumerator::kEnd, [&](CKxCommand* c) {
                      set(c, Kx::Cmd::kParamContextHandle, CKxVariant(handle));
                  })->GetStatus(),
                  Kx::KX_OK);
    }
    EXPECT_EQ(session.Disconnect(), Kx::KX_OK);
    EXPECT_EQ(CloseSession(sessionId), Kx::KX_OK);
}

TEST_F(WMPStorageTest, AllocatorAndChildOperations)
{
    CKxPtr<CKxWMPStorage> storage = MakeStorage(Kx::KX_OK);
    const Guid unknown = Kx::NewGuid();
    // An audio file whose path the database does not know: that failure,
    // and nothing handed out.
    CKxPtr<IKxObject> out;
    EXPECT_TRUE(Kx::Failed(storage->AllocateObject(unknown, Kx::kClassItem, kAudioMediaClassId, Guid(),
                                                   out.ResetForOutput())));
    EXPECT_FALSE(out);
    // A playlist is handed out without one; its path stays empty.
    ASSERT_EQ(storage->AllocateObject(unknown, Kx::kClassItem, kPlaylistTypeId, kWplPlaylistFormatId,
                                      out.ResetForOutput()),
              Kx::KX_OK);
    ASSERT_TRUE(out);
    const CKxPtr<IKxObject> keptPlaylist = out;
    auto* playlist = dynamic_cast<CKxWMPPlaylist*>(keptPlaylist.Get());
    ASSERT_NE(playlist, nullptr);
    EXPECT_TRUE(playlist->FilePath().isEmpty());
    EXPECT_EQ(playlist->PlayerLink(), storage->PlayerLink());
    for (const Guid& format : {kGenericLibraryFormatId, kPlaylistLibraryFormatId}) {
        ASSERT_EQ(storage->AllocateObject(unknown, 6, kMediaLibraryTypeId, format, out.ResetForOutput()), Kx::KX_OK);
        EXPECT_TRUE(out);
    }
    EXPECT_EQ(storage->AllocateObject(unknown, 6, Kx::Smart::kTypeLibrary, Guid(), out.ResetForOutput()),
              Kx::EKX_NOT_SUPPORTED);
    EXPECT_FALSE(out);

    CKxOperItem update(Kx::kOperUpdate);
    EXPECT_EQ(storage->ApplyOperation(nullptr, &update, nullptr), Kx::EKX_INVALID_PARAMETER);
    ASSERT_EQ(update.HoldObject(keptPlaylist), Kx::KX_OK);
    EXPECT_EQ(storage->ApplyOperation(nullptr, &update, nullptr), Kx::KX_OK);
    for (uint32_t kind : {Kx::kOperAdd, Kx::kOperDelete, Kx::kOperCopy, Kx::kOperMove, Kx::kOperRecover}) {
        CKxOperItem other(kind);
        ASSERT_EQ(other.HoldObject(keptPlaylist), Kx::KX_OK);
        EXPECT_EQ(storage->ApplyOperation(nullptr, &other, nullptr), Kx::EKX_NOT_SUPPORTED) << kind;
    }
}

TEST_F(WMPStorageTest, AChildThatOutlivesTheStorageNeverReachesThePlayer)
{
    // A child made before the storage had a player has none.
    {
        CKxPtr<CKxWMPStorage> early(new CKxWMPStorage());
        CKxPtr<IKxObject> out;
        ASSERT_EQ(early->AllocateObject(Kx::NewGuid(), 6, kMediaLibraryTypeId, kGenericLibraryFormatId,
                                        out.ResetForOutput()),
                  Kx::KX_OK);
        EXPECT_EQ(dynamic_cast<CKxWMPMultiMediaLibrary*>(out.Get())->LoadChildren(0, nullptr), Kx::EKX_INVALID_POINTER);
    }
    CKxPtr<CKxWMPStorage> storage = MakeStorage(Kx::KX_OK);
    CKxPtr<IKxObject> kept;
    for (auto& child : ListChildren(storage))
        if (OidOf(child) == kWMPMediaLibraryId)
            kept = child;
    ASSERT_TRUE(kept);
    auto* library = dynamic_cast<CKxWMPMultiMediaLibrary*>(kept.Get());
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(ListChildren(kept).size(), 2u); // the song and the playlist file

    ASSERT_EQ(storage->Uninitialize(), Kx::KX_OK);
    m_storages.clear();
    EXPECT_FALSE(storage->PlayerLink());
    EXPECT_EQ(library->LoadChildren(0, nullptr), Kx::EKX_INIT_FAILED);
}

TEST_F(WMPStorageTest, WithoutThePlayerInitializeFailsAndLeavesNothingBehind)
{
    m_folder.reset();
    ScopedEnv none(Kx::MediaPlayer::kFolderEnv, std::nullopt);

    // From the module, as the engine makes it: the factory succeeds. The
    // module closes once its object is gone.
    {
        const KxTest::Module module(KX_WMP_MODULE);
        ASSERT_TRUE(module.Loaded()) << ::dlerror();
        auto load = module.Get<Kx::Plugin::LoadObjectFn>("KxLoadObject");
        CKxPtr<IKxObject> object;
        ASSERT_EQ(load(kWMPStorageId, IID_IKxObject, reinterpret_cast<void**>(object.ResetForOutput())), Kx::KX_OK);
        ASSERT_EQ(object->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        EXPECT_EQ(object->Initialize(), Kx::EKX_INIT_FAILED);
    }

    // Nothing is left registered with the engine, and the dropped storage
    // goes.
    bool gone = false;
    {
        CKxPtr<TrackedWmpStorage> storage = MakeStorage<TrackedWmpStorage>(Kx::EKX_INIT_FAILED, &gone);
        EXPECT_EQ(m_engine->UnregisterStorage(kWMPStorageId), Kx::EKX_NOT_FOUND);
        EXPECT_FALSE(storage->PlayerLink());
    }
    EXPECT_TRUE(gone);

    // A damaged library file: the same answer.
    const std::string folder = m_playerDir.Path().string();
    ScopedEnv named(Kx::MediaPlayer::kFolderEnv, folder);
    QFile damaged(QString::fromStdString(folder) + "/library.kxmp");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("KXMP\x01");
    damaged.close();
    // With the framework log on, the refusal says why in it. The setting goes
    // through the settings object itself: the folder it reads is fixed at its
    // first use in the process, which an earlier test may have made with
    // another configuration folder. It is taken away again at the end.
    struct LogsOn {
        QSettings settings{QStringLiteral("Halvern"), QStringLiteral("Kestrix")};
        LogsOn()
        {
            settings.setValue(QStringLiteral("LogsEnabled"), true);
            settings.sync();
        }
        ~LogsOn()
        {
            settings.remove(QStringLiteral("LogsEnabled"));
            settings.sync();
        }
    } logsOn;
    ASSERT_EQ(logsOn.settings.status(), QSettings::NoError) << logsOn.settings.fileName().toStdString();
    MakeStorage(Kx::EKX_INIT_FAILED);
    EXPECT_EQ(m_engine->UnregisterStorage(kWMPStorageId), Kx::EKX_NOT_FOUND);
    std::string temp;
    ASSERT_EQ(Kx::Platform::PrivateTempFolder(&temp), Kx::KX_OK);
    QFile log(QString::fromStdString(temp) + "/kxcore.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray lines = log.readAll();
    EXPECT_TRUE(lines.contains("KxWMP: no media player:") && lines.contains("library.kxmp: truncated header"))
        << lines.right(400).toStdString();
}

// A storage whose own database cannot be opened (here a folder stands where
// its file goes) answers the failure, and once the engine drops it, it goes
// whole: nothing of it stays held.
TEST_F(WMPStorageTest, AStorageWhoseDatabaseCannotOpenGoesWhenDropped)
{
    std::filesystem::create_directories(m_home.ProductFolder() / Kx::FormatObjectIdUtf8(kWMPStorageId));
    bool gone = false;
    {
        CKxPtr<TrackedWmpStorage> storage(new TrackedWmpStorage(&gone));
        ASSERT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        EXPECT_TRUE(Kx::Failed(storage->Initialize()));
        EXPECT_EQ(m_engine->UnregisterStorage(kWMPStorageId), Kx::EKX_NOT_FOUND);
    }
    EXPECT_TRUE(gone);
}

// The common look-ups of the operations against the real engine: folders,
// the libraries kept for rule folders, storage refreshes with their
// progress range, cancel and the phone's library order.
#include "ChangeEnumDatabase.h"
#include "ChangeEnumHarness.h"
#include "KxCommonOperationsAccess.h"

#include "QKxContainers.h"
#include "QKxLibraries.h"
#include "QKxStorages.h"

#include <QSignalSpy>

using namespace Kx::App;

using namespace ChangeEnumTest;

namespace {

// The common calls, reachable from the test.
class Common : public KxCommonOperations {
public:
    void runNextOperation(QKxApi*) override {}
    int pendingOperations() override { return 0; }
    void failNextOperation(Kx::Result) override {}

    using KxCommonOperations::createFolder;
    using KxCommonOperations::createLibraryForPath;
    using KxCommonOperations::enumerateObject;
    using KxCommonOperations::getMediaLibrary;
    using KxCommonOperations::getPathObject;
    using KxCommonOperations::getStorage;
    using KxCommonOperations::refreshStorageCancelable;
    using KxCommonOperations::resetProgressRange;
    using KxCommonOperations::setLibraryOrder;
    using KxCommonOperations::setReceiver;
};

class CommonOperations : public PhoneFixture {
protected:
    QString Folder(const char* name) const
    {
        const auto path = harness->Music() / name;
        std::filesystem::create_directories(path);
        return QString::fromStdString(path.string());
    }
    // The "Tandrel" libraries of the PC's music storage: name to search
    // locations and save location.
    QMultiMap<QString, QUuid> TandrelLibraries()
    {
        QMultiMap<QString, QUuid> out;
        std::unique_ptr<QKxStorage> storage(
            common.getStorage(&api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_MULTIMEDIA), Q(KX_STORAGE_MUSIC), 0));
        EXPECT_TRUE(storage);
        QKxObjectList libraries;
        EXPECT_EQ(api.enumObjects(storage.get(), 0, libraries), Kx::KX_OK);
        for (QKxObject* l : std::as_const(libraries)) {
            if (l->getName().startsWith(QStringLiteral("Tandrel")))
                out.insert(l->getName(), l->getOid());
        }
        return out;
    }
    QUuid FolderIdOf(const QString& path)
    {
        QKxObject* folder = nullptr;
        EXPECT_TRUE(common.getPathObject(&api, Q(KX_ID_LOCAL_COMPUTER), path, folder));
        std::unique_ptr<QKxObject> held(folder);
        return held ? held->getOid() : QUuid();
    }

    Common common;
};

// One library per direction: asked again for the same folder it is used
// again; asked for another source folder it is replaced, and the receiving
// folder's library stays.
TEST_F(CommonOperations, AFolderLibraryIsMadeOnceAndReplacedPerDirection)
{
    const QString first = Folder("First"), second = Folder("Second"), target = Folder("Incoming");
    const QUuid pc = Q(KX_ID_LOCAL_COMPUTER), music = Q(KX_TYPE_MUSIC_FILE), storage = Q(KX_STORAGE_MUSIC);
    QUuid a, again, b, to;
    ASSERT_EQ(common.createLibraryForPath(&api, a, pc, storage, first, music, QUuid()), Kx::KX_OK);
    ASSERT_EQ(common.createLibraryForPath(&api, to, pc, storage, target, music, pc), Kx::KX_OK);
    ASSERT_EQ(common.createLibraryForPath(&api, again, pc, storage, first, music, QUuid()), Kx::KX_OK);
    EXPECT_FALSE(a.isNull());
    EXPECT_EQ(again, a);
    auto libraries = TandrelLibraries();
    EXPECT_EQ(libraries.values(KxCommonOperations::kFromLocalLibraryName), QList<QUuid>{a});
    EXPECT_EQ(libraries.values(KxCommonOperations::kToLocalLibraryName), QList<QUuid>{to});

    ASSERT_EQ(common.createLibraryForPath(&api, b, pc, storage, second, music, QUuid()), Kx::KX_OK);
    EXPECT_NE(b, a);
    libraries = TandrelLibraries();
    EXPECT_EQ(libraries.values(KxCommonOperations::kFromLocalLibraryName), QList<QUuid>{b});
    EXPECT_EQ(libraries.values(KxCommonOperations::kToLocalLibraryName), QList<QUuid>{to});

    // The new library searches the second folder.
    std::unique_ptr<QKxStorage> pcMusic(common.getStorage(&api, pc, Q(KX_SERVICE_MULTIMEDIA), storage, 0));
    QKxObject* library = nullptr;
    ASSERT_EQ(pcMusic->getStorageObject(b, &library), Kx::KX_OK);
    std::unique_ptr<QKxObject> held(library);
    QList<QUuid> locations;
    ASSERT_EQ(KxCommonAccess::readGuidList(library, KxCommonAccess::searchLocationsKey(), locations), Kx::KX_OK);
    EXPECT_EQ(locations, QList<QUuid>{FolderIdOf(second)});

    // The storage's own libraries stay.
    QKxObjectList all;
    ASSERT_EQ(api.enumObjects(pcMusic.get(), 0, all), Kx::KX_OK);
    EXPECT_GT(all.size(), 2);
}

// A replace whose commit fails keeps the old library: another process holds
// the write lock of the engine's database file that keeps the library (a
// real fault the engine meets in its own process), so the one commit of
// the delete and the add fails; the old library stays with its folder, and
// once the lock is gone the replace goes through.
TEST_F(CommonOperations, AFailedReplaceKeepsTheOldLibrary)
{
    const QString first = Folder("First"), second = Folder("Second");
    const QUuid pc = Q(KX_ID_LOCAL_COMPUTER), music = Q(KX_TYPE_MUSIC_FILE), storage = Q(KX_STORAGE_MUSIC);
    QUuid a;
    ASSERT_EQ(common.createLibraryForPath(&api, a, pc, storage, first, music, QUuid()), Kx::KX_OK);
    const QUuid firstFolder = FolderIdOf(first);
    ASSERT_FALSE(FolderIdOf(second).isNull()) << "the folder is known before the lock";

    sqlite3* db = ChangeEnumDb::OpenHolding(harness->Home().parent_path(), quuidToGuid(a), SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db) << "the database file keeping the library";
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    QUuid b;
    const Kx::Result replaced = common.createLibraryForPath(&api, b, pc, storage, second, music, QUuid());
    EXPECT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_TRUE(Kx::Failed(replaced)) << CodeName(replaced);
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(TandrelLibraries().values(KxCommonOperations::kFromLocalLibraryName), QList<QUuid>{a});
    std::unique_ptr<QKxStorage> pcMusic(common.getStorage(&api, pc, Q(KX_SERVICE_MULTIMEDIA), storage, 0));
    ASSERT_TRUE(pcMusic);
    QKxObject* library = nullptr;
    ASSERT_EQ(pcMusic->getStorageObject(a, &library), Kx::KX_OK);
    std::unique_ptr<QKxObject> held(library);
    QList<QUuid> locations;
    ASSERT_EQ(KxCommonAccess::readGuidList(library, KxCommonAccess::searchLocationsKey(), locations), Kx::KX_OK);
    EXPECT_EQ(locations, QList<QUuid>{firstFolder});

    ASSERT_EQ(common.createLibraryForPath(&api, b, pc, storage, second, music, QUuid()), Kx::KX_OK);
    EXPECT_EQ(TandrelLibraries().values(KxCommonOperations::kFromLocalLibraryName), QList<QUuid>{b});
}

// A folder that exists is found by its exact name; another case is another
// folder.
TEST_F(CommonOperations, CreateFolderFindsAnExistingFolderByItsExactName)
{
    QKxObject* parent = nullptr;
    ASSERT_TRUE(common.getPathObject(&api, Q(KX_ID_LOCAL_COMPUTER), Folder("Parent"), parent));
    std::unique_ptr<QKxObject> held(parent);
    std::unique_ptr<QKxContainerObject> made(common.createFolder(&api, parent, QStringLiteral("Album")));
    ASSERT_TRUE(made);
    std::unique_ptr<QKxContainerObject> same(common.createFolder(&api, parent, QStringLiteral("Album")));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->getOid(), made->getOid());
    std::unique_ptr<QKxContainerObject> other(common.createFolder(&api, parent, QStringLiteral("album")));
    ASSERT_TRUE(other);
    EXPECT_NE(other->getOid(), made->getOid());
    EXPECT_EQ(other->getName(), QStringLiteral("album"));
    EXPECT_TRUE(std::filesystem::is_directory(harness->Music() / "Parent" / "Album"));
    EXPECT_TRUE(std::filesystem::is_directory(harness->Music() / "Parent" / "album"));
}

// A storage without libraries is refreshed and nothing is reported for
// libraries; a cancel makes the answer EKX_CANCELLED although every engine
// call succeeded; the phone's music library comes first and is told to
// file music by artist and album.
TEST_F(CommonOperations, RefreshesAStorageAndItsLibraries)
{
    QSignalSpy refreshed(&common, &KxOperationContainer::storageRefreshed);
    std::unique_ptr<QKxStorage> files(
        common.getStorage(&api, Q(KX_ID_LOCAL_COMPUTER), Q(KX_SERVICE_FILES), Q(KX_TYPE_STORAGE), 0));
    ASSERT_TRUE(files) << "the PC's files storage";
    common.resetProgressRange();
    EXPECT_EQ(common.refreshStorageCancelable(files.get(), 0, false, false), Kx::KX_OK);
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_EQ(common.refreshStorageCancelable(nullptr, 0, false, false), Kx::EKX_NOT_FOUND);

    std::unique_ptr<QKxStorage> phoneMusic(
        common.getStorage(&api, phoneId, Q(KX_SERVICE_MULTIMEDIA), Q(KX_STORAGE_MUSIC), 0));
    ASSERT_TRUE(phoneMusic);
    ProgressInterface* pi = new ProgressInterface(ToDeviceMusic);
    pi->onCancel();
    common.setReceiver(pi);
    EXPECT_EQ(common.refreshStorageCancelable(phoneMusic.get(), 5, true, false), Kx::EKX_CANCELLED);
    common.setReceiver(nullptr);
    pi->release();

    // The device order, and the folders the music library files by.
    QKxEnumContext context;
    ASSERT_EQ(phoneMusic->enumObjects(0, context), Kx::KX_OK);
    QKxObjectList libraries;
    QList<int> kinds;
    common.setLibraryOrder(&context, phoneMusic->getFormat(), libraries, kinds, true, false);
    ASSERT_GE(libraries.size(), 2);
    EXPECT_EQ(libraries.first()->getFormat(), Q(KX_FORMAT_MUSIC_LIBRARY));
    EXPECT_EQ(kinds.size(), libraries.size());
    QList<Kx::PropKey> folders;
    ASSERT_EQ(KxCommonAccess::readPropKeyList(libraries.first(), KxCommonAccess::autoGenerateFoldersKey(), folders),
              Kx::KX_OK);
    const QList<Kx::PropKey> artistAlbum{{KX_CATEGORY_MEDIA, 224}, {KX_CATEGORY_MEDIA, 240}};
    EXPECT_EQ(folders, artistAlbum);
}

// Each enumeration adds one step of 100 to the offset; the maximum (300 at
// the start of a run) grows by a step whenever the offset would pass it.
TEST_F(CommonOperations, EnumerationsMoveTheProgressRangeOneStepEach)
{
    std::unique_ptr<QKxStorage> phoneMusic(
        common.getStorage(&api, phoneId, Q(KX_SERVICE_MULTIMEDIA), Q(KX_STORAGE_MUSIC), 0));
    ASSERT_TRUE(phoneMusic);
    common.resetProgressRange();
    struct Step {
        quint32 offset, maximum;
    };
    const Step expected[] = {{100, 300}, {200, 300}, {300, 300}, {400, 400}, {500, 500}};
    for (const Step& step : expected) {
        QKxObjectList children;
        EXPECT_TRUE(common.enumerateObject(phoneMusic.get(), children, 0, QUuid(), false));
        EXPECT_EQ(common.progressOffset(), step.offset);
        EXPECT_EQ(common.progressMaximum(), step.maximum);
    }
    common.resetProgressRange();
    EXPECT_EQ(common.progressOffset(), 0u);
    EXPECT_EQ(common.progressMaximum(), 300u);
}

} // namespace

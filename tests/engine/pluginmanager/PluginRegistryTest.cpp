// The registry side of the plug-in manager: the scan, what a registration
// stores, the version gate, refused module paths and removal.
#include "KxParamList.h"
#include "KxPluginRecord.h"
#include "KxSqlite.h"
#include "KxVariant.h"
#include "PluginManagerFixture.h"

#include <sqlite3.h>

#include <sys/stat.h>

using namespace Kx;
using namespace KxTestPlugins;
namespace fs = std::filesystem;

// Checks how plug-in files become stored class records and how these are read back. Records arrive
// in two ways: a scan, run by Initialize or ScanPluginFolder, lets the libraries in the folder
// register their classes, while StoreRegistration writes one class from a given path and optional
// parameters. The tests then look at the module path and the query results, where an empty path
// stands for no record. Since a version gate may keep an older record and still report success,
// the stored path, not the result code, shows what was written.
TEST_F(PluginManagerTest, ScanStoresEveryClassWithWhatItsCategoryTakes)
{
    const fs::path two = m_install.AddPlugin("KxTestTwoClasses.so");
    const fs::path one = m_install.AddPlugin("KxTestOneClass.so");
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    EXPECT_TRUE(fs::exists(m_install.DatabasePath()));

    const std::vector<KxPluginInfo> buses = Query(Plugin::kCategoryBus);
    // The size is asserted, not just expected, so an empty result ends the test before element 0
    // is read.
    ASSERT_EQ(buses.size(), 1u);
    EXPECT_EQ(buses[0].classId, kBusClass);
    EXPECT_EQ(buses[0].type, kBusType);
    EXPECT_EQ(buses[0].format, kBusFormat);
    EXPECT_EQ(buses[0].attributes, kBusAttributes);
    EXPECT_TRUE(buses[0].extensions.empty());

    const std::vector<KxPluginInfo> parsers = Query(Plugin::kCategoryParser);
    ASSERT_EQ(parsers.size(), 1u);
    EXPECT_EQ(parsers[0].type, kParserMediaClass);
    EXPECT_EQ(parsers[0].format, kParserFormat);
    EXPECT_EQ(parsers[0].attributes, 0u);
    // The list comes back as separate strings in the order shown.
    EXPECT_EQ(parsers[0].extensions, (std::vector<std::u16string>{u"mp3", u"m4a"}));

    // A storage takes its format from parameter 4.
    const std::vector<KxPluginInfo> storages = Query(Plugin::kCategoryStorage);
    ASSERT_EQ(storages.size(), 1u);
    EXPECT_EQ(storages[0].type, kStorageType);
    EXPECT_EQ(storages[0].format, kStorageFormat);

    EXPECT_EQ(StoredPath(kBusClass), U16(two));
    EXPECT_EQ(StoredPath(kParserClass), U16(two));
    EXPECT_EQ(StoredPath(kStorageClass), U16(one));
    std::vector<Guid> ids;
    ASSERT_EQ(m_manager.GetPluginIdsByCategory(Plugin::kCategoryBus, &ids), Kx::KX_OK);
    EXPECT_EQ(ids, std::vector<Guid>{kBusClass});
    EXPECT_TRUE(Query(Plugin::kCategoryCodec).empty());

    // Registrations persist: a fresh manager finds them without a library.
    fs::remove(two);
    fs::remove(one);
    ASSERT_EQ(m_manager.Uninitialize(), Kx::KX_OK);
    CKxPluginManager again;
    ASSERT_EQ(again.Initialize(), Kx::KX_OK);
    // Read from the new manager directly, because the fixture's StoredPath and Query ask
    // m_manager, which is closed by now.
    std::u16string path;
    ASSERT_EQ(again.GetModulePath(kStorageClass, &path), Kx::KX_OK);
    EXPECT_EQ(path, U16(one));
}

TEST_F(PluginManagerTest, ScanTakesOnlyPlainModulesOfTheFolder)
{
    // The storage class is offered only in ways the scan must pass over.
    const fs::path folder = m_install.PluginFolder();
    // The link's target is a complete library, so only the link itself can be the reason for
    // passing it over.
    const fs::path outside = m_install.Home().Root() / "outside.so";
    fs::copy_file(m_install.Built("KxTestOneClass.so"), outside);
    fs::create_symlink(outside, folder / "linked.so");
    m_install.AddPlugin("KxTestOneClass.so", ".hidden.so");
    // Contains ".so" but does not end in it.
    m_install.AddPlugin("KxTestOneClass.so", "no-suffix.so.1");
    // The extra permission is added to those the copy already has, so the file stays readable and
    // its write bit is the only difference.
    fs::permissions(m_install.AddPlugin("KxTestOneClass.so", "group-writable.so"), fs::perms::group_write,
                    fs::perm_options::add);
    fs::permissions(m_install.AddPlugin("KxTestOneClass.so", "world-writable.so"), fs::perms::others_write,
                    fs::perm_options::add);
    // A directory and a text file both carry the right suffix. Neither may stop the scan, which
    // still has to return KX_OK and register the good library beside them.
    fs::create_directory(folder / "folder.so");
    std::ofstream(folder / "not-a-library.so") << "text";
    // The control case: this file must be registered by the same scan, which shows that the empty
    // storage list below does not come from a scan that did nothing.
    m_install.AddPlugin("KxTestTwoClasses.so", "KXTEST.so");

    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    EXPECT_TRUE(Query(Plugin::kCategoryStorage).empty());
    EXPECT_EQ(StoredPath(kBusClass), U16(folder / "KXTEST.so"));
}

TEST_F(PluginManagerTest, ScanOrdersNamesWithoutRegardToCase)
{
    // Each copy registers the same classes; the last one scanned is stored.
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK); // empty folder: begun and committed, nothing stored
    EXPECT_TRUE(Query(Plugin::kCategoryBus).empty());
    // This library has no version, so each copy overwrites the record of the one before, and the
    // stored path tells which copy was scanned last.
    for (const char* name : {"b.so", "A.so", "c.so"})
        m_install.AddPlugin("KxTestOneClass.so", name);
    ASSERT_EQ(m_manager.ScanPluginFolder(), Kx::KX_OK);
    EXPECT_EQ(StoredPath(kStorageClass), U16(m_install.PluginFolder() / "c.so"));
    // Otherwise "c.so" would again come last and hide the order of the two names that differ only
    // in case. The record keeps naming the deleted file until the next scan rewrites it.
    fs::remove(m_install.PluginFolder() / "c.so");
    m_install.AddPlugin("KxTestOneClass.so", "B.so");
    ASSERT_EQ(m_manager.ScanPluginFolder(), Kx::KX_OK);
    // "B.so" and "b.so" fold alike; byte order puts "b.so" last.
    EXPECT_EQ(StoredPath(kStorageClass), U16(m_install.PluginFolder() / "b.so"));
}

TEST_F(PluginManagerTest, VersionGateDecidesWhetherARegistrationIsRewritten)
{
    // The folder is still empty here, so the scan stores nothing and the rows below decide alone
    // what is registered.
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    // One pair of registrations for the same class; written tells whether the second path replaces
    // the first.
    struct Row {
        const char* stored;  // built plug-in registered first
        const char* offered; // then this one, under another file name
        bool written;
    };
    // The stored library is 2.3.7 in all rows but the last. Within major 2 a registration must be
    // newer to be written: 2.3.8 replaces 2.3.7, while 2.3.6 and 2.1.0 do not. A different major
    // is written either way, so 1.0.0 replaces 2.3.7 although it is lower.
    const Row rows[] = {
        {"KxTestTwoClasses.so", "KxTestTwoClasses.so", false},       // same version and build
        {"KxTestTwoClasses.so", "KxTestTwoClasses_2_3_8.so", true},  // higher build
        {"KxTestTwoClasses.so", "KxTestTwoClasses_2_3_6.so", false}, // lower build
        {"KxTestTwoClasses.so", "KxTestTwoClasses_2_1_0.so", false}, // 2.1 over 2.3
        {"KxTestTwoClasses.so", "KxTestTwoClasses_2_4_0.so", true},  // 2.4 over 2.3
        {"KxTestTwoClasses.so", "KxTestTwoClasses_3_0_0.so", true},  // 3.0 over 2.3
        {"KxTestTwoClasses.so", "KxTestTwoClasses_1_0_0.so", true},  // the gate holds within major 2 only
        {"KxTestTwoClasses.so", "KxTestOneClass.so", true},          // no version: always written
        {"KxTestOneClass.so", "KxTestOneClass.so", true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.stored) + " then " + row.offered);
        // Without the removal, the record of the row before would meet the gate: 2.4.0 left by the
        // fifth row would hold back the 2.3.7 that the sixth row stores first.
        IgnoreResult(m_manager.RemoveRegistration(kBusClass)); // absent in the first row
        // Fresh files each row: a library is never rewritten under the loader.
        ++n;
        const fs::path first = m_install.AddPlugin(row.stored, "first-" + std::to_string(n) + ".so");
        const fs::path second = m_install.AddPlugin(row.offered, "second-" + std::to_string(n) + ".so");
        // The class id comes from the caller, so the gate can be tried with a library that
        // registers other classes itself.
        ASSERT_EQ(m_manager.StoreRegistration(Plugin::kCategoryBus, kBusClass, U16(first), nullptr), Kx::KX_OK);
        ASSERT_EQ(m_manager.StoreRegistration(Plugin::kCategoryBus, kBusClass, U16(second), nullptr), Kx::KX_OK);
        // Both calls return KX_OK whether or not the gate let the second one write, so the stored
        // path is the only evidence.
        EXPECT_EQ(StoredPath(kBusClass), U16(row.written ? second : first));
    }
}

TEST_F(PluginManagerTest, EachScanRewritesOnlyLibrariesWithoutAVersion)
{
    m_install.AddPlugin("KxTestTwoClasses.so");
    m_install.AddPlugin("KxTestOneClass.so");
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    // A type that neither library registers. If it is still there after the scan, the record was
    // left alone; if it is gone, the record was rewritten.
    const Guid tampered = Guid::FromString("{00000000-0000-0000-0000-0000000000aa}");
    for (const Guid& cls : {kBusClass, kStorageClass})
        EditRecord(cls, [&](IKxObject* record) { ASSERT_EQ(record->SetType(tampered), Kx::KX_OK); });

    ASSERT_EQ(m_manager.ScanPluginFolder(), Kx::KX_OK);
    EXPECT_EQ(Query(Plugin::kCategoryBus).at(0).type, tampered); // 2.3.7 again: left as stored
    // The library without a version passes the gate on every scan, so the altered type is replaced
    // by its own.
    EXPECT_EQ(Query(Plugin::kCategoryStorage).at(0).type, kStorageType);
}

TEST_F(PluginManagerTest, ModulePathsOutsideThePluginFolderAreRefused)
{
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    const fs::path folder = m_install.PluginFolder();
    // A loadable library in the wrong place, so a refusal can only be due to the path.
    const fs::path outside = m_install.Home().Root() / "KxTestOneClass.so";
    fs::copy_file(m_install.Built("KxTestOneClass.so"), outside);
    fs::create_symlink(outside, folder / "to-outside.so");
    m_install.AddPlugin("KxTestOneClass.so", "inside.so");
    // The target lies in the folder and would be accepted by its own path; going through a link is
    // enough to be refused.
    fs::create_symlink(folder / "inside.so", folder / "to-inside.so");
    fs::permissions(m_install.AddPlugin("KxTestOneClass.so", "group.so"), fs::perms::group_write,
                    fs::perm_options::add);
    fs::permissions(m_install.AddPlugin("KxTestOneClass.so", "others.so"), fs::perms::others_write,
                    fs::perm_options::add);
    fs::create_directories(folder / "sub");
    // Below the folder but not directly in it, which is refused as well.
    m_install.AddPlugin("KxTestOneClass.so", "sub/nested.so");
    // Relative names, places outside the folder, links, files that group or others may write, a
    // missing file, a directory and a nested file all get the same code, and none leaves a record.
    const std::string refused[] = {
        "",
        "KxTestOneClass.so",
        "plugins/inside.so",
        outside.string(),
        (folder / "to-outside.so").string(),
        (folder / "to-inside.so").string(),
        (folder / "group.so").string(),
        (folder / "others.so").string(),
        (folder / "missing.so").string(),
        (folder / "sub").string(),
        (folder / "sub/nested.so").string(),
        (folder / "../../KxTestOneClass.so").string(),
        m_install.Built("KxTestOneClass.so").string(),
    };
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_manager.StoreRegistration(Plugin::kCategoryStorage, kStorageClass, FromUtf8String(path), nullptr),
                  Kx::EKX_INVALID_PARAMETER);
        // No earlier registration exists for this class, so an empty path proves that the refused
        // call wrote nothing.
        EXPECT_EQ(StoredPath(kStorageClass), u"");
    }
    // Inside the folder but not a library: not loadable, nothing written.
    std::ofstream(folder / "text.so") << "text";
    // A different code from the refusals above: the path is acceptable, and the failure comes from
    // the file not being a library.
    EXPECT_EQ(m_manager.StoreRegistration(Plugin::kCategoryStorage, kStorageClass, U16(folder / "text.so"), nullptr),
              Kx::EKX_FAILED);
    EXPECT_EQ(StoredPath(kStorageClass), u"");
    // The same file by a path that only needs cleaning is stored by its real path.
    EXPECT_EQ(m_manager.StoreRegistration(Plugin::kCategoryStorage, kStorageClass,
                                          U16(folder / "sub/../inside.so"), nullptr),
              Kx::KX_OK);
    // The folder "sub" made above has to exist for "sub/.." to resolve. The record then holds the
    // resolved form, folder/inside.so, and not the text handed over.
    EXPECT_EQ(StoredPath(kStorageClass), U16(folder / "inside.so"));
}

TEST_F(PluginManagerTest, RegistrationParametersOfTheWrongTypeWriteNothing)
{
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    const std::u16string path = U16(m_install.AddPlugin("KxTestTwoClasses.so"));
    // Each value has the wrong type for the parameter it is used with: text where a GUID belongs,
    // and a GUID where the attributes' number belongs.
    CKxVariant text(u"not a GUID");
    CKxVariant guid(kBusType);
    struct Row {
        uint32_t id;
        CKxVariant* value;
    };
    for (const Row& row : {Row{Plugin::kParamType, &text}, Row{Plugin::kParamFormat, &text},
                           Row{Plugin::kParamAttributes, &guid}}) {
        SCOPED_TRACE(row.id);
        // A new list for each row, so a bad value from one row cannot make the next one fail.
        CKxPtr<CKxParamList> params(new CKxParamList());
        // A valid type goes in first. In the first row the text then replaces it under the same
        // id; in the other two it stays, so one bad parameter must stop the whole registration and
        // not just its own field.
        ASSERT_EQ(params->SetParam(Plugin::kParamType, &guid), Kx::KX_OK);
        ASSERT_EQ(params->SetParam(row.id, row.value), Kx::KX_OK);
        EXPECT_EQ(m_manager.StoreRegistration(Plugin::kCategoryBus, kBusClass, path, params),
                  Kx::EKX_DIFFERENT_VARIANT_TYPE);
        EXPECT_EQ(StoredPath(kBusClass), u"");
    }
    // A null class id names no registration.
    EXPECT_EQ(m_manager.StoreRegistration(Plugin::kCategoryBus, Guid(), path, nullptr), Kx::EKX_INVALID_PARAMETER);
    // A category without a layout keeps the id, parent, path and version only.
    const Guid other = Guid::FromString("{11111111-2222-3333-4444-555555555555}");
    CKxPtr<CKxParamList> params(new CKxParamList());
    ASSERT_EQ(params->SetParam(Plugin::kParamType, &guid), Kx::KX_OK);
    ASSERT_EQ(m_manager.StoreRegistration(other, kBusClass, path, params), Kx::KX_OK);
    const std::vector<KxPluginInfo> infos = Query(other);
    ASSERT_EQ(infos.size(), 1u);
    // The type was passed but is not kept: it reads back as the null GUID, and the call still
    // succeeds.
    EXPECT_EQ(infos[0].type, Guid());
}

TEST_F(PluginManagerTest, RemovalReportsTheDeleteItself)
{
    m_install.AddPlugin("KxTestTwoClasses.so");
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    // Only the library with the bus and parser classes is installed, so the storage class has no
    // record to delete.
    EXPECT_EQ(m_manager.RemoveRegistration(kStorageClass), Kx::EKX_NOT_FOUND);
    // Through the registrar interface, as KxUnregister reaches it.
    CKxPtr<IKxPluginRegister> registrar;
    ASSERT_EQ(registrar.QueryFrom(static_cast<IKxPluginRegister*>(&m_manager)), Kx::KX_OK);
    EXPECT_EQ(registrar->UnregisterPlugin(Plugin::kCategoryBus, kBusClass), Kx::KX_OK);
    EXPECT_EQ(StoredPath(kBusClass), u"");
    // Removal works on one class: the other class of the same library keeps its record.
    EXPECT_EQ(StoredPath(kParserClass), U16(m_install.PluginFolder() / "KxTestTwoClasses.so"));
    // Outside a scan the registrar has no module to store a class under.
    EXPECT_EQ(registrar->RegisterPlugin(Plugin::kCategoryBus, kBusClass, nullptr), Kx::EKX_INVALID_PARAMETER);
    // The transaction was ended every time: a write after them commits.
    ASSERT_EQ(m_manager.ScanPluginFolder(), Kx::KX_OK);
    EXPECT_NE(StoredPath(kBusClass), u"");
}

TEST_F(PluginManagerTest, RegistrationCommandsServeAManagerNotYetInitialised)
{
    // An engine no client has initialised still takes registrations.
    const std::u16string path = U16(m_install.AddPlugin("KxTestOneClass.so"));
    // No Initialize comes before this call, so storing has to work on a manager that was never
    // initialised.
    ASSERT_EQ(m_manager.StoreRegistration(Plugin::kCategoryStorage, kStorageClass, path, nullptr), Kx::KX_OK);
    EXPECT_EQ(StoredPath(kStorageClass), path);
    EXPECT_EQ(m_manager.RemoveRegistration(kStorageClass), Kx::KX_OK);
    // The record was removed again, so the path found below comes from the scan that Initialize
    // runs.
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    EXPECT_EQ(StoredPath(kStorageClass), path);
}

TEST_F(PluginManagerTest, AScanWhoseCommitFailsIsRolledBackAndWrittenByTheNext)
{
    // The policy is one shared object returned by reference. Its old value is kept and put back at
    // the end, so later tests run with the usual one.
    const BusyPolicy saved = DatabaseBusyPolicy();
    DatabaseBusyPolicy() = BusyPolicy{3, 10, 2, 10, 2};
    m_install.AddPlugin("KxTestTwoClasses.so");
    ASSERT_EQ(m_manager.Initialize(), Kx::KX_OK);
    // With this record in place the gate would leave it as it is, since the version is the same.
    // Once it is removed, the scan has something to write, and the path shows whether that write
    // was committed.
    ASSERT_EQ(m_manager.RemoveRegistration(kBusClass), Kx::KX_OK);

    // A reader in the middle of a transaction keeps the commit from taking the file.
    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(m_install.DatabasePath().c_str(), &reader), SQLITE_OK);
    // In SQLite a plain BEGIN takes no lock yet; the SELECT takes the shared lock, and the open
    // transaction holds it until COMMIT.
    ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM otable;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(m_manager.ScanPluginFolder(), Kx::EKX_DATABASE_BUSY);
    ASSERT_EQ(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(reader);
    // Empty only if the failed scan was rolled back: the manager's own connection would still see
    // rows it had written but not committed.
    EXPECT_EQ(StoredPath(kBusClass), u"");

    // Succeeds only if the failed scan left no transaction open and the reader has let go of the
    // file.
    ASSERT_EQ(m_manager.ScanPluginFolder(), Kx::KX_OK);
    EXPECT_NE(StoredPath(kBusClass), u"");
    DatabaseBusyPolicy() = saved;
}

TEST_F(PluginManagerTest, WithoutItsDatabaseNothingIsScannedOrFound)
{
    m_install.AddPlugin("KxTestTwoClasses.so");
    // The product folder cannot be made: a file stands in its place.
    fs::create_directories(m_install.Home().ProductFolder().parent_path());
    std::ofstream(m_install.Home().ProductFolder()) << "file";
    EXPECT_EQ(m_manager.Initialize(), Kx::EKX_FAILED);
    std::vector<KxPluginInfo> infos;
    // Any failing code will do here; what matters is that the call reports a failure and leaves
    // the list empty.
    EXPECT_TRUE(Failed(m_manager.QueryPlugins(Plugin::kCategoryBus, &infos)));
    EXPECT_TRUE(infos.empty());
    CKxPtr<IKxObject> object;
    EXPECT_TRUE(Failed(m_manager.LoadObject(kBusClass, IID_IKxObject, reinterpret_cast<void**>(&object))));
    // The library is in the folder, but without a record the class cannot be traced to it, so
    // nothing may be loaded.
    EXPECT_TRUE(m_manager.LoadedModules().empty());
}

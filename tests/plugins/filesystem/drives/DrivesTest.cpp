// The drives "MyFiles" lists, with a fake volume back end: which mounts
// become drives, what a drive reads of its volume, a drive that stops
// refreshing, the eject command and the object allocator.
#include "FakeVolumeBackend.h"
#include "KxDatabaseIf.h"
#include "KxFileSystemIds.h"
#include "KxFileSystemService.h"
#include "KxFileSystemStorage.h"
#include "KxParamList.h"
#include "KxStorageSession.h"
#include "KxString.h"
#include "KxTestObjects.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"
#include "RealDatabaseEngineAccess.h"

#include <gtest/gtest.h>

#include <map>

using namespace Kx::FileSystem;
namespace P = Kx::Platform;
using Kx::Guid;

namespace {

Guid NameId(const std::u16string& text)
{
    Guid id;
    EXPECT_EQ(Kx::MakeNameId(text.c_str(), &id), Kx::KX_OK);
    return id;
}

using KxTest::ToldNameOf;

CKxPtr<IKxVariant> Property(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v;
    if (o->GetPropertyImpl(key, v.ResetForOutput(), Kx::kPropFlagsPublic) != Kx::KX_OK)
        return {};
    return v;
}

uint64_t UInt64Of(IKxObject* o, const Kx::PropKey& key)
{
    uint64_t n = 0;
    CKxPtr<IKxVariant> v = Property(o, key);
    EXPECT_TRUE(v);
    if (v) {
        EXPECT_EQ(v->GetUInt64(&n), Kx::KX_OK);
    }
    return n;
}

std::u16string TextOf(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v = Property(o, key);
    if (!v)
        return u"<none>";
    CKxPtr<IKxString> s;
    EXPECT_EQ(v->GetString(s.ResetForOutput()), Kx::KX_OK);
    return s && s->GetBuffer() ? s->GetBuffer() : u"";
}

Guid FormatOf(IKxObject* o)
{
    Guid f;
    EXPECT_EQ(o->GetFormat(&f), Kx::KX_OK);
    return f;
}

class Drives : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One line per mount, as the kernel writes them.
        m_fake->mountTable =
            "20 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
            "21 20 8:17 / /media/stick ro,nosuid shared:2 - vfat /dev/sdb1 ro\n"
            "22 20 11:0 / /media/cd ro shared:3 - iso9660 /dev/sr0 ro\n"
            "23 20 0:50 / /net/share rw shared:4 - nfs4 server:/export rw\n"
            "24 20 0:51 / /fuse/x rw shared:5 - fuse.mystery mystery rw\n"
            "25 20 8:33 / /media/bad\xff rw shared:6 - ext4 /dev/sdc1 rw\n"
            "26 20 253:0 / /srv/data rw shared:7 - ext4 /dev/mapper/data rw\n";
        P::BlockDevice root{"sda1", "sda", false, true, "Root\x01" "Disk\xff", "1111-2222", {}};
        P::BlockDevice stick{"sdb1", "sdb", true, true, "STICK", "AB-CD", {}};
        P::BlockDevice disc{"sr0", "sr0", true, false, "", "", {}};
        P::BlockDevice bad{"sdc1", "sdc", false, true, "", "", {}};
        m_fake->devices = {{"/dev/sda1", root}, {"/dev/sdb1", stick}, {"/dev/sr0", disc}, {"/dev/sdc1", bad}};
        m_fake->spaces = {{"/", {1000, 400}},        {"/media/stick", {64, 60}},  {"/media/cd", {1, 0}},
                          {"/net/share", {9, 9}},    {"/fuse/x", {9, 9}},         {"/srv/data", {500, 5}},
                          {"/media/bad\xff", {9, 9}}};
        m_previous = P::SetVolumeBackend(m_fake);

        m_service.Assign(new CKxFileSystemService());
        ASSERT_EQ(m_service->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_access.Get())),
                  Kx::KX_OK);
        ASSERT_EQ(m_service->Initialize(), Kx::KX_OK);
    }
    void TearDown() override
    {
        if (m_service) {
            EXPECT_EQ(m_service->Uninitialize(), Kx::KX_OK);
        }
        m_service.Release();
        // Every drive took its registration back with the service.
        EXPECT_EQ(m_access->RegisteredCount(), 0u);
        P::SetVolumeBackend(m_previous);
    }

    // The service's drives by name, listed afresh.
    std::map<std::u16string, CKxPtr<IKxObject>> List()
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        CKxEnumContext* ctx = nullptr;
        EXPECT_EQ(m_service->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx), Kx::KX_OK);
        for (;;) {
            CKxPtr<IKxObject> child;
            if (m_service->EnumObjectsNext(ctx, child.ResetForOutput()) != Kx::KX_OK || !child)
                break;
            out[ToldNameOf(child)] = child;
        }
        EXPECT_EQ(m_service->EnumObjectsEnd(ctx), Kx::KX_OK);
        return out;
    }

    KxTest::TempDir m_dbDir;
    CKxPtr<KxTest::RealDatabaseEngineAccess> m_access{
        new KxTest::RealDatabaseEngineAccess(QString::fromStdString(m_dbDir.Path().string() + "/").toStdU16String())};
    std::shared_ptr<FakeVolumeBackend> m_fake = std::make_shared<FakeVolumeBackend>();
    std::shared_ptr<P::VolumeBackend> m_previous;
    CKxPtr<CKxFileSystemService> m_service;
};

} // namespace

TEST_F(Drives, ServiceIdentity)
{
    Guid id, type;
    ASSERT_EQ(m_service->GetOid(&id), Kx::KX_OK);
    ASSERT_EQ(m_service->GetType(&type), Kx::KX_OK);
    EXPECT_EQ(id, kFileSystemServiceClassId);
    EXPECT_EQ(type, kFileServiceTypeId);
    EXPECT_EQ(FormatOf(m_service.Get()), kLocalFormatId);
    EXPECT_EQ(ToldNameOf(m_service.Get()), u"MyFiles");
    for (const Guid& iid : {IID_IKxObject, IID_IKxObjectEnumerator, IID_IKxFileSystemService, IID_IKxResourceManager}) {
        CKxPtr<IKxUnknown> answered;
        EXPECT_EQ(m_service->QueryInterface(iid, reinterpret_cast<void**>(answered.ResetForOutput())), Kx::KX_OK);
    }
    CKxPtr<IKxUnknown> none;
    EXPECT_EQ(m_service->QueryInterface(IID_IKxObjectManager, reinterpret_cast<void**>(none.ResetForOutput())),
              Kx::EKX_NOT_SUPPORTED_INTERFACE);
}

// Fixed, removable and device-less drives are listed with what their
// volumes say; the empty disc drive, the share, the file system of no known
// kind and the mount point that is not UTF-8 are not.
TEST_F(Drives, ListsTheDrivesWhoseVolumesRefresh)
{
    auto drives = List();
    std::vector<std::u16string> names;
    for (const auto& [name, drive] : drives)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"/", u"/media/stick", u"/srv/data"}));

    IKxObject* root = drives[u"/"].Get();
    ASSERT_TRUE(root);
    Guid id, type;
    ASSERT_EQ(root->GetOid(&id), Kx::KX_OK);
    EXPECT_EQ(id, NameId(u"/"));
    ASSERT_EQ(root->GetType(&type), Kx::KX_OK);
    EXPECT_EQ(type, kPhysicalStorageTypeId);
    EXPECT_EQ(FormatOf(root), kFixedStorageFormatId);
    EXPECT_EQ(UInt64Of(root, kKeySizeTotal), 1000u);
    EXPECT_EQ(UInt64Of(root, kKeySizeFree), 400u);
    // A control character and an invalid byte each become one U+FFFD.
    EXPECT_EQ(TextOf(root, kKeyStorageLabel), u"Root\uFFFDDisk\uFFFD");
    EXPECT_EQ(TextOf(root, kKeyMountUniqueId), u"Device=/dev/sda1;SymbolicLink=/;UniqueId=1111-2222;");
    bool readOnly = true;
    ASSERT_TRUE(Property(root, kKeyReadOnly));
    EXPECT_EQ(Property(root, kKeyReadOnly)->GetBool(&readOnly), Kx::KX_OK);
    EXPECT_FALSE(readOnly);

    IKxObject* stick = drives[u"/media/stick"].Get();
    ASSERT_TRUE(stick);
    EXPECT_EQ(FormatOf(stick), kRemovableStorageFormatId);
    EXPECT_EQ(Property(stick, kKeyReadOnly)->GetBool(&readOnly), Kx::KX_OK);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(TextOf(stick, kKeyStorageLabel), u"STICK");

    IKxObject* data = drives[u"/srv/data"].Get();
    ASSERT_TRUE(data);
    EXPECT_EQ(FormatOf(data), kFixedStorageFormatId);
    EXPECT_EQ(TextOf(data, kKeyStorageLabel), u"<none>"); // no label, none stored
    EXPECT_EQ(UInt64Of(data, kKeySizeFree), 5u);

    // Listed again, the same drives under the same ids.
    auto again = List();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[u"/"].Get(), root);
}

// A label is stored whole: every invalid byte and control character is one
// U+FFFD, and nothing is left out, a leading U+FEFF included.
TEST(DriveLabel, NothingIsDroppedOrCutShort)
{
    const struct {
        std::string raw;
        std::u16string stored;
    } cases[] = {
        {std::string("a\0b", 3), u"a\uFFFDb"},
        {"\xef\xbb\xbf" "Disk", u"\uFEFFDisk"},
        {"\xef\xbb\xbf", u"\uFEFF"},
        {"ab\xe2\x80", u"ab\uFFFD\uFFFD"}, // cut inside a sequence
        {"\xc3\xa9t\xc3\xa9\t", u"\u00e9t\u00e9\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CKxFileSystemStorage::CleanLabel(c.raw).toStdU16String(), c.stored) << c.raw;
}

// What a drive's refresh answers for volumes the service leaves out.
TEST_F(Drives, RefreshAnswersByKindAndMedium)
{
    const struct {
        const char* path;
        Kx::Result expected;
    } cases[] = {
        {"/media/cd", Kx::EKX_FAILED},        // a disc drive without its disc
        {"/net/share", Kx::EKX_NOT_SUPPORTED}, // a network share
        {"/fuse/x", Kx::EKX_NOT_SUPPORTED},    // a file system of no known kind
        {"/gone", Kx::EKX_NOT_FOUND},          // nothing mounted there
        {"/media/stick", Kx::KX_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CKxPtr<CKxFileSystemStorage> drive(new CKxFileSystemStorage());
        drive->SetDrivePath(QString::fromUtf8(c.path));
        EXPECT_EQ(drive->Refresh(3), c.expected);
    }
    // With its disc in, the disc drive refreshes as one.
    m_fake->devices["/dev/sr0"].hasMedium = true;
    CKxPtr<CKxFileSystemStorage> disc(new CKxFileSystemStorage());
    disc->SetDrivePath(QStringLiteral("/media/cd"));
    EXPECT_EQ(disc->Refresh(3), Kx::KX_OK);
    EXPECT_EQ(FormatOf(disc.Get()), kDiscStorageFormatId);
}

// A drive whose refresh starts failing is removed at the next listing; its
// sizes left behind are never served as the drive's.
TEST_F(Drives, DriveThatStopsRefreshingIsRemoved)
{
    ASSERT_EQ(List().count(u"/srv/data"), 1u);
    m_fake->spaces.erase("/srv/data"); // a device-less drive whose sizes cannot be read
    m_fake->devices["/dev/sdb1"].hasMedium = false;
    auto drives = List();
    EXPECT_EQ(drives.count(u"/srv/data"), 0u);
    EXPECT_EQ(drives.count(u"/media/stick"), 0u);
    EXPECT_EQ(drives.count(u"/"), 1u);
}

TEST_F(Drives, UnsupportedFlagAndCancelledSession)
{
    CKxPtr<CKxStorageSession> session(new CKxStorageSession());
    EXPECT_EQ(m_service->LoadChildren(0x80, session), Kx::EKX_NOT_SUPPORTED);
    session->SetCancelled(true);
    EXPECT_EQ(m_service->LoadChildren(0, session), Kx::EKX_CANCELLED);
}

TEST_F(Drives, EjectAnswersTheVolumeLayer)
{
    auto drives = List();
    IKxObject* stick = drives[u"/media/stick"].Get();
    ASSERT_TRUE(stick);
    CKxPtr<CKxParamList> params(new CKxParamList());
    EXPECT_EQ(stick->ExecuteCommandImpl(kCommandEject, params), Kx::KX_OK);
    EXPECT_EQ(m_fake->ejected, (std::vector<std::string>{"sdb1"}));
    // Refused: the medium stayed in, and the command says so.
    m_fake->ejectResult = Kx::EKX_FAILED;
    EXPECT_EQ(stick->ExecuteCommandImpl(kCommandEject, params), Kx::EKX_FAILED);
    // Nothing to eject on a drive without a device.
    EXPECT_EQ(drives[u"/srv/data"]->ExecuteCommandImpl(kCommandEject, params), Kx::EKX_FAILED);
    EXPECT_EQ(m_fake->ejected.size(), 2u);
    const Kx::PropKey other{kCommandEject.category, 32};
    EXPECT_EQ(stick->ExecuteCommandImpl(other, params), Kx::EKX_NOT_IMPLEMENTED);
}

TEST_F(Drives, AllocatorFailsWithTheLookupsAnswer)
{
    auto drives = List();
    IKxObject* root = drives[u"/"].Get();
    ASSERT_TRUE(root);
    CKxPtr<IKxObjectAllocator> allocator;
    ASSERT_EQ(root->QueryInterface(IID_IKxObjectAllocator, reinterpret_cast<void**>(allocator.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<IKxDatabase> db;
    ASSERT_EQ(root->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
    const Guid unrecorded = Guid::FromString("{7e57b005-0000-4000-8000-000000000044}");
    CKxPtr<IKxString> key;
    const Kx::Result lookup = db->GetObjectKey(unrecorded, key.ResetForOutput());
    ASSERT_TRUE(Kx::Failed(lookup));
    CKxPtr<IKxObject> made;
    EXPECT_EQ(allocator->AllocateObject(unrecorded, Kx::kClassContainer, Guid(), Guid(), made.ResetForOutput()), lookup);
    EXPECT_FALSE(made);
}

// Through the service's own interface: a drive by its id, then an object
// of a drive.
TEST_F(Drives, ServiceFindsADriveById)
{
    auto drives = List();
    CKxPtr<IKxFileSystemService> files;
    ASSERT_EQ(m_service->QueryInterface(IID_IKxFileSystemService, reinterpret_cast<void**>(files.ResetForOutput())),
              Kx::KX_OK);
    CKxPtr<IKxObject> found;
    ASSERT_EQ(files->GetObject(NameId(u"/media/stick"), found.ResetForOutput()), Kx::KX_OK);
    EXPECT_EQ(ToldNameOf(found), u"/media/stick");
    CKxPtr<IKxObject> none;
    EXPECT_TRUE(Kx::Failed(files->GetObject(NameId(u"/nowhere"), none.ResetForOutput())));
    EXPECT_FALSE(none);
    EXPECT_EQ(files->GetObjectByPath(nullptr, none.ResetForOutput()), Kx::EKX_INVALID_POINTER);
}

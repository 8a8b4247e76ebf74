/*
 * Test cases derive from the fixture here, which in SetUp swaps the process's volume back end for
 * a fake one and then starts the service on it, and in TearDown undoes both in reverse. Tests
 * write files below the root, reach the drive through a lazy accessor and list folders through the
 * object interfaces. The free helpers turn an object's type, text and time properties into plain
 * values that can be compared in one expectation.
 */
#pragma once
// A temporary folder tree mounted (through a fake volume back end) as a
// drive of the "MyFiles" service, with the engine's real database and a
// fake parser engine that records what it is asked.
#include "FakeParserEngine.h"
#include "FakeVolumeBackend.h"
#include "KxDatabaseIf.h"
#include "KxFileSystemIds.h"
#include "KxFileSystemService.h"
#include "KxFileSystemStorage.h"
#include "KxFileTypes.h"
#include "KxFsObjects.h"
#include "KxGenObject.h"
#include "KxString.h"
#include "KxTestFiles.h"
#include "KxTestObjects.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"
#include "RealDatabaseEngineAccess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace FsTest {

using Kx::Guid;

// The real database with the fake parser engine.
class Access : public KxTest::RealDatabaseEngineAccess {
public:
    Access(std::u16string folder, IParserEngine* parser)
        : KxTest::RealDatabaseEngineAccess(std::move(folder)), m_parser(parser)
    {
    }
    // Hands out the engine given at construction, so parses counted on the fixture's fake are
    // those requested through this access object.
    Kx::Result GetParserEngine(IParserEngine** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_PARAMETER;
        return m_parser->QueryInterface(IID_IParserEngine, reinterpret_cast<void**>(out));
    }

protected:
    // Protected, so outside code cannot delete an instance directly or put one on the stack; the
    // fixture holds it through a counted pointer.
    ~Access() override = default;

private:
    CKxPtr<IParserEngine> m_parser;
};

using KxTest::NameOf;
using KxTest::OidOf;

inline Guid TypeOf(IKxObject* o)
{
    Guid t;
    EXPECT_EQ(o->GetType(&t), Kx::KX_OK);
    return t;
}

inline CKxPtr<IKxVariant> Property(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v;
    if (o->GetPropertyImpl(key, v.ResetForOutput(), Kx::kPropFlagsPublic) != Kx::KX_OK)
        return {};
    return v;
}

inline std::u16string Text(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v = Property(o, key);
    if (!v)
        return u"<none>";
    CKxPtr<IKxString> s;
    EXPECT_EQ(v->GetString(s.ResetForOutput()), Kx::KX_OK);
    return s && s->GetBuffer() ? s->GetBuffer() : u"";
}

// Returns -1 when the property is absent, which lets a test tell an unwritten time from a stored
// 0.
inline int64_t Time(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v = Property(o, key);
    int64_t t = -1;
    if (v) {
        EXPECT_EQ(v->GetDateTimeValue(&t), Kx::KX_OK);
    }
    return t;
}

using KxTest::ReadFile;
using KxTest::WriteFile;

class Tree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resolved to its canonical form because the drive is later looked up by this exact
        // string, and expected keys are built from it; a symbolic link in the temporary path would
        // otherwise make them differ.
        m_root = std::filesystem::canonical(m_tree.Path());
        // The tree is a drive of its own, beside the root.
        m_fake->mountTable = "20 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
                             "21 20 8:17 / " + m_root.string() + " rw,relatime shared:2 - ext4 /dev/sdb1 rw\n";
        m_fake->devices = {{"/dev/sda1", {"sda1", "sda", false, true, "", "", {}}},
                           {"/dev/sdb1", {"sdb1", "sdb", false, true, "", "", {}}}};
        m_fake->spaces = {{"/", {1000, 400}}, {m_root.string(), {1000, 400}}};
        // Installed before the service is created and initialized; the returned back end is kept
        // for TearDown to put back.
        m_previous = Kx::Platform::SetVolumeBackend(m_fake);

        m_service.Assign(new CKxFileSystemService());
        ASSERT_EQ(m_service->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_access.Get())),
                  Kx::KX_OK);
        ASSERT_EQ(m_service->Initialize(), Kx::KX_OK);
    }
    void TearDown() override
    {
        // The cached drive is let go before the service that listed it is uninitialized, and the
        // real back end returns only after the service is released.
        m_drive.Release();
        if (m_service) {
            EXPECT_EQ(m_service->Uninitialize(), Kx::KX_OK);
        }
        m_service.Release();
        Kx::Platform::SetVolumeBackend(m_previous);
    }

    // Keyed by name, so entries sharing a name collapse and the last one listed wins: five objects
    // of which two are named "sub" give four map entries. Use AllOf where duplicates or counts
    // matter.
    static std::map<std::u16string, CKxPtr<IKxObject>> ListOf(IKxObjectEnumerator* e)
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        for (auto& o : AllOf(e))
            out[NameOf(o)] = o;
        return out;
    }

    // Keeps the enumerator's order and duplicates. The walk stops at the first result other than
    // KX_OK or at a null child, so a failure midway looks like a shorter list; the context from
    // Begin is closed by End either way.
    static std::vector<CKxPtr<IKxObject>> AllOf(IKxObjectEnumerator* e)
    {
        std::vector<CKxPtr<IKxObject>> out;
        CKxEnumContext* ctx = nullptr;
        EXPECT_EQ(e->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx), Kx::KX_OK);
        for (;;) {
            CKxPtr<IKxObject> child;
            if (e->EnumObjectsNext(ctx, child.ResetForOutput()) != Kx::KX_OK || !child)
                break;
            out.push_back(child);
        }
        EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
        return out;
    }

    static CKxPtr<IKxObjectEnumerator> EnumeratorOf(IKxObject* o)
    {
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(o->QueryInterface(IID_IKxObjectEnumerator, reinterpret_cast<void**>(e.ResetForOutput())), Kx::KX_OK);
        return e;
    }

    static CKxPtr<IKxObjectManager> ManagerOf(IKxObject* o)
    {
        CKxPtr<IKxObjectManager> m;
        EXPECT_EQ(o->QueryInterface(IID_IKxObjectManager, reinterpret_cast<void**>(m.ResetForOutput())), Kx::KX_OK);
        return m;
    }

    // The tree's drive (listed once).
    IKxObject* Drive()
    {
        if (!m_drive) {
            auto drives = ListOf(CKxPtr<IKxObjectEnumerator>(EnumeratorOf(m_service)));
            const std::u16string name = QString::fromStdString(m_root.string()).toStdU16String();
            EXPECT_EQ(drives.count(name), 1u);
            // Cached for the rest of the test, so later calls return the same object without
            // listing the service again. The caller gets a borrowed pointer, owned by m_drive
            // until TearDown.
            m_drive = drives[name];
        }
        return m_drive.Get();
    }

    // The drive's children, or a folder's, listed afresh.
    std::map<std::u16string, CKxPtr<IKxObject>> List(IKxObject* container)
    {
        return ListOf(CKxPtr<IKxObjectEnumerator>(EnumeratorOf(container)));
    }

    CKxPtr<IKxDatabase> Database()
    {
        CKxPtr<IKxDatabase> db;
        EXPECT_EQ(Drive()->GetInterface(IID_IKxDatabase, reinterpret_cast<void**>(db.ResetForOutput())), Kx::KX_OK);
        return db;
    }

    // The key recorded for an id ("" when none).
    std::string KeyOf(const Guid& id)
    {
        CKxPtr<IKxString> key;
        // A failed look-up also gives "", so an empty answer alone does not prove that the id has
        // no key.
        if (Database()->GetObjectKey(id, key.ResetForOutput()) != Kx::KX_OK || !key)
            return "";
        return QString::fromUtf16(key->GetBuffer(), key->GetLength()).toStdString();
    }

    // Returns the service's result instead of expecting success, so tests can also check look-ups
    // that should fail.
    Kx::Result ByPath(const std::string& path, CKxPtr<IKxObject>& out)
    {
        CKxPtr<IKxFileSystemService> files;
        EXPECT_EQ(m_service->QueryInterface(IID_IKxFileSystemService, reinterpret_cast<void**>(files.ResetForOutput())),
                  Kx::KX_OK);
        CKxPtr<CKxString> text(new CKxString(QString::fromStdString(path).toStdU16String().c_str()));
        return files->GetObjectByPath(text, out.ResetForOutput());
    }

    // Takes a path relative to the root, as in P("sub/a.txt"); an absolute argument would replace
    // the root altogether, as std::filesystem joins paths.
    std::string P(const std::string& relative) const { return (m_root / relative).string(); }

    // Declared ahead of m_access, whose initializer reads this path and m_parser; members are
    // built in declaration order, so moving either below it would use an unconstructed member.
    KxTest::TempDir m_dbDir;
    KxTest::TempDir m_tree;
    std::filesystem::path m_root;
    CKxPtr<KxTest::FakeParserEngine> m_parser{new KxTest::FakeParserEngine()};
    CKxPtr<Access> m_access{
        new Access(QString::fromStdString(m_dbDir.Path().string() + "/").toStdU16String(), m_parser.Get())};
    std::shared_ptr<FakeVolumeBackend> m_fake = std::make_shared<FakeVolumeBackend>();
    std::shared_ptr<Kx::Platform::VolumeBackend> m_previous;
    CKxPtr<CKxFileSystemService> m_service;
    CKxPtr<IKxObject> m_drive;
};

} // namespace FsTest

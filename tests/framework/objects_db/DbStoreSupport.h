#pragma once

// Helpers of the store suites on the real database: a private folder for the
// database files, the sqlite3 tool as a second opinion on what the files
// hold, a counting allocator, a storage object made from the template, one
// whose source takes every operation and lists the children a test gives,
// and a commit counter on a database connection.

#include "../objects/TestTree.h"
#include "KxDatabase.h"
#include "KxGenObject.h"
#include "KxObjectStorageCache.h"
#include "KxStorageObject.h"
#include "KxSqliteTool.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"
#include "RealDatabaseEngineAccess.h"

#include <atomic>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace KxTest {

inline const Kx::Guid kItemType = Kx::Guid::FromString("{a1a1a1a1-0000-4000-8000-000000000001}");
inline const Kx::Guid kCachedType = Kx::Guid::FromString("{a1a1a1a1-0000-4000-8000-000000000002}");
inline const Kx::Guid kItemFormat = Kx::Guid::FromString("{b2b2b2b2-0000-4000-8000-000000000001}");

// A fresh folder, named as the database takes folders: with a separator at
// the end.
class TempFolder {
public:
    const std::string& Path() const { return m_path; }
    std::u16string Path16() const { return std::u16string(m_path.begin(), m_path.end()); }

private:
    TempDir m_dir;
    std::string m_path = m_dir.String() + "/";
};

inline CKxPtr<IKxObject> MakeItem(const Kx::Guid& id, const Kx::Guid& parent, const char16_t* name,
                                  const Kx::Guid& type = kItemType)
{
    CKxPtr<IKxObject> o(new CKxGenObject());
    EXPECT_EQ(o->SetOid(id), Kx::KX_OK);
    EXPECT_EQ(o->SetPid(parent), Kx::KX_OK);
    EXPECT_EQ(o->SetClass(Kx::kClassItem), Kx::KX_OK);
    EXPECT_EQ(o->SetType(type), Kx::KX_OK);
    EXPECT_EQ(o->SetFormat(kItemFormat), Kx::KX_OK);
    if (name) {
        EXPECT_EQ(o->SetName(name), Kx::KX_OK);
    }
    return o;
}

// Makes engine items; counts what it made and initialised. Objects of
// kCachedType add themselves to `store` while they initialise, as the
// self-caching containers do.
class CountingAllocator : public CKxSingleInterfaceT<IKxObjectAllocator> {
public:
    Kx::Result AllocateObject(Kx::Guid, uint32_t, Kx::Guid, Kx::Guid, IKxObject** out) override
    {
        ++allocated;
        CKxPtr<IKxObject> item(new TestItem());
        *out = item.Detach();
        return Kx::KX_OK;
    }
    Kx::Result InitializeObject(IKxObject* object) override
    {
        ++initialized;
        Kx::Guid type;
        const Kx::Result typed = object->GetType(&type);
        if (Kx::Failed(typed))
            return typed;
        if (type == kCachedType && store)
            return store->AddObject(object);
        return Kx::KX_OK;
    }
    std::atomic<int> allocated{0};
    std::atomic<int> initialized{0};
    IKxObjectStorage* store = nullptr; // not held

private:
};

// A storage of the tests: its objects are engine items; it lists no
// children of its own source.
class TestStorage : public CKxStorageObjectImpl {
public:
    TestStorage() = default;
    Kx::Result LoadChildren(uint32_t, IKxStorageSession*) override { return Kx::KX_OK; }
    Kx::Result AllocateObject(Kx::Guid, uint32_t, Kx::Guid, Kx::Guid, IKxObject** out) override
    {
        CKxPtr<IKxObject> item(new TestItem());
        *out = item.Detach();
        return Kx::KX_OK;
    }
};

// A storage whose real source takes every operation and lists `children`.
class CommitStorage : public TestStorage {
public:
    Kx::Result ApplyOperation(void*, CKxOperItem*, IKxStorageSession*) override
    {
        ++applied;
        return Kx::KX_OK;
    }
    Kx::Result LoadChildren(uint32_t, IKxStorageSession* session) override
    {
        Kx::Guid sid;
        EXPECT_EQ(GetOid(&sid), Kx::KX_OK);
        for (uint64_t n : children) {
            const Kx::Result r = session->AddObject(MakeItem(TestId(n), sid, u"child"), 0);
            if (Kx::Failed(r))
                return r;
        }
        return Kx::KX_OK;
    }
    std::atomic<int> applied{0};
    std::vector<uint64_t> children;
};

// Counts the transactions committed on a connection; `veto` makes the
// next commits fail (SQLite rolls them back).
class CommitCounter {
public:
    explicit CommitCounter(sqlite3* db) : m_db(db) { sqlite3_commit_hook(db, &CommitCounter::Hook, this); }
    ~CommitCounter() { sqlite3_commit_hook(m_db, nullptr, nullptr); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;
    int commits = 0;
    bool veto = false;

private:
    static int Hook(void* self)
    {
        auto* counter = static_cast<CommitCounter*>(self);
        if (counter->veto)
            return 1;
        ++counter->commits;
        return 0;
    }
    sqlite3* m_db;
};

} // namespace KxTest

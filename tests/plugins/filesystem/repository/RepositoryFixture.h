#pragma once
// A common file repository on the engine's real SQLite database in a
// temporary folder, with a tree of media files beside it, and a stand-in
// for the worker that records what waits in the pending map.
#include "KxCommonFileRepository.h"
#include "KxDatabase.h"
#include "KxFileSystemIds.h"
#include "KxFileTypes.h"
#include "KxFsHelpers.h"
#include "KxResourceManager.h"
#include "KxGuid.h"
#include "KxString.h"
#include "KxTestFiles.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"
#include "RealDatabaseEngineAccess.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QString>

#include <filesystem>
#include <fstream>
#include <string>

namespace RepoTest {

namespace fs = std::filesystem;
using Kx::Guid;

inline constexpr Guid kServiceId = Guid::FromString("{edcd47dd-b69d-dd04-8c20-d779f197899c}");

inline QString Q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

using KxTest::WriteFile;

inline void Touch(const fs::path& path, int secondsLater)
{
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(secondsLater));
}

inline std::u16string Text(IKxObject* o, const Kx::PropKey& key)
{
    QString out;
    return Kx::FileSystem::TextProperty(o, key, &out) ? out.toStdU16String() : u"<none>";
}

inline Guid Oid(IKxObject* o)
{
    return Kx::FileSystem::OidOfObject(o);
}

// Waits of a few milliseconds, so that a test of an expiring lock is quick.
inline CKxRepositorySettings QuickSettings()
{
    CKxRepositorySettings s;
    s.lockWaitMs = 200;
    s.shutdownLockWaitMs = 50;
    s.workerStopMs = 5000;
    s.deleteRetryMs = 1;
    return s;
}

// The repository with its worker's requests answered and left undone: these
// suites play the worker's part themselves (RecordPending), and a real worker
// taking the pending files at the same time would race them.
class RepositoryWithoutWorker : public CKxCommonFileRepository {
public:
    using CKxCommonFileRepository::CKxCommonFileRepository;
    Kx::Result WorkerMain(uint32_t) override { return Kx::KX_OK; }
};

// A repository without worker on the repository database of `access`.
inline void StartRepository(IKxEngineAccess* access, CKxPtr<CKxCommonFileRepository>& repo)
{
    CKxPtr<IKxDatabase> db;
    ASSERT_EQ(access->CreateDatabase(db.ResetForOutput()), Kx::KX_OK);
    const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
    ASSERT_EQ(db->Open(kServiceId, name.c_str(), Kx::Db::kOpenResources, nullptr), Kx::KX_OK);
    repo.Assign(new RepositoryWithoutWorker(QuickSettings()));
    repo->SetDatabase(db);
    ASSERT_EQ(repo->Start(), Kx::KX_OK);
}

class Fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        CKxBufResourceManager::InstallAsDefault(); // as the engine does at start
        m_root = fs::canonical(m_temp.Path());
        m_tree = m_root / "tree";
        m_data = m_root / "data";
        fs::create_directories(m_tree);
        fs::create_directories(m_data);
        m_access.Assign(new KxTest::RealDatabaseEngineAccess(QString::fromStdString(m_data.string() + "/")
                                                                 .toStdU16String()));
        OpenRepository();
    }
    void TearDown() override { CloseRepository(); }

    void OpenRepository() { StartRepository(m_access.Get(), m_repo); }
    void CloseRepository()
    {
        if (m_repo) {
            EXPECT_EQ(m_repo->Shutdown(), Kx::KX_OK);
        }
        m_repo.Release();
    }

    std::string DatabaseFile() const
    {
        return (m_data / Kx::FormatObjectIdUtf8(Kx::Repository::kRepositoryObjectId)).string();
    }

    // What the worker does for each waiting file: its record, with the
    // file's "Modified time", under its path key; the index object gets the
    // time back, so the file counts as unchanged.
    void RecordPending()
    {
        CKxCommonFileRepository::PendingMap pending;
        ASSERT_EQ(m_repo->TakePending(&pending), Kx::KX_OK);
        IKxDatabase* db = m_repo->Database();
        ASSERT_EQ(db->BeginTransaction(), Kx::KX_OK);
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            IKxObject* object = it.value();
            if (Oid(object).IsNull()) {
                ASSERT_EQ(object->SetOid(Kx::FileSystem::NewRandomId()), Kx::KX_OK);
            }
            ASSERT_EQ(object->SetPid(Kx::Repository::kRepositoryObjectId), Kx::KX_OK);
            CKxPtr<CKxVariant> time(new CKxVariant());
            ASSERT_EQ(time->SetDateTimeValue(QFileInfo(it.key()).lastModified().toSecsSinceEpoch()), Kx::KX_OK);
            ASSERT_EQ(object->SetPropertyImpl(Kx::kKeyModifiedTime, time, Kx::kPropFlagsPublic), Kx::KX_OK);
            ASSERT_EQ(db->WriteObject(object, 0), Kx::KX_OK);
            ASSERT_EQ(db->SetObjectKey(Kx::FileSystem::Utf16(it.key()), Oid(object)), Kx::KX_OK);
        }
        ASSERT_EQ(db->CommitTransaction(), Kx::KX_OK);
    }

    KxTest::TempDir m_temp;
    fs::path m_root, m_tree, m_data;
    CKxPtr<KxTest::RealDatabaseEngineAccess> m_access;
    CKxPtr<CKxCommonFileRepository> m_repo;
};

} // namespace RepoTest

// The repository's folder list: kept in its database, each text once,
// vanished folders dropped, no addition lost to a concurrent one.
#include "RepositoryFixture.h"

#include "KxListItf.h"
#include "KxSqliteTool.h"

#include <thread>

using namespace RepoTest;
using Kx::Result;

namespace {

// Calls the repository's AddFolder on real folders below m_tree, then compares the outcome with
// the string list held as a property of the repository object. Stored() reads that property from
// the database on each call, so the checks cover what was kept and not just what AddFolder
// answered. The second test reads it only after its threads have joined.
class FolderList : public Fixture {
protected:
    // Keeps the stored order. A missing value, or one that is no string list, gives an empty list.
    QStringList Stored()
    {
        CKxPtr<IKxVariant> value;
        EXPECT_EQ(m_repo->Database()->GetProperty(Kx::Repository::kRepositoryObjectId, Kx::Repository::kKeyFolderList,
                                                  value.ResetForOutput()),
                  Kx::KX_OK);
        CKxPtr<IKxStringList> list;
        if (!value || Kx::Failed(value->GetStringList(list.ResetForOutput())) || !list)
            return {};
        QStringList out;
        for (uint32_t i = 0; i < list->GetCount(); ++i) {
            CKxPtr<IKxString> s;
            EXPECT_EQ(list->GetAt(i, s.ResetForOutput()), Kx::KX_OK);
            out << QString::fromUtf16(s->GetBuffer(), static_cast<qsizetype>(s->GetLength()));
        }
        return out;
    }
};

TEST_F(FolderList, TextsAreKeptAsGivenOnceEachAndSurviveARestart)
{
    fs::create_directories(m_tree / "Music");
    fs::create_directories(m_tree / "Gone");
    const QString music = Q(m_tree / "Music");
    const QString gone = Q(m_tree / "Gone");
    ASSERT_EQ(m_repo->AddFolder(music), Kx::KX_OK);
    ASSERT_EQ(m_repo->AddFolder(gone), Kx::KX_OK);
    // Another spelling of the same folder is another text.
    const QString backslashed = QString(music).replace('/', '\\');
    ASSERT_EQ(m_repo->AddFolder(backslashed), Kx::KX_OK);
    // Adding a known text succeeds but neither repeats nor moves it.
    EXPECT_EQ(m_repo->AddFolder(music), Kx::KX_OK);
    EXPECT_EQ(Stored(), (QStringList{music, gone, backslashed}));

    EXPECT_EQ(m_repo->AddFolder(Q(m_tree / "none")), Kx::EKX_FOLDER_NOT_FOUND);
    CloseRepository();
    // Counted while the repository is closed, so the rows must have reached the database file.
    EXPECT_GE(KxTest::SqliteCount(DatabaseFile(), "SELECT count(*) FROM ptable"), 1);
    OpenRepository();
    EXPECT_EQ(Stored(), (QStringList{music, gone, backslashed}));

    // A folder deleted meanwhile leaves the list at the next addition.
    fs::remove(m_tree / "Gone");
    fs::create_directories(m_tree / "Video");
    ASSERT_EQ(m_repo->AddFolder(Q(m_tree / "Video")), Kx::KX_OK);
    // Both spellings of Music stay, as that folder still exists; the new text goes last.
    EXPECT_EQ(Stored(), (QStringList{music, backslashed, Q(m_tree / "Video")}));
}

TEST_F(FolderList, EightThreadsAddingAtOnceLoseNothing)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 5;
    QStringList expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i) {
            // Folders are made before the threads start, because AddFolder refuses one that does
            // not exist.
            const fs::path folder = m_tree / ("t" + std::to_string(t) + "_" + std::to_string(i));
            fs::create_directories(folder);
            expected << Q(folder);
        }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Thread t adds its own slice: thread 3 takes entries 15 to 19.
            for (int i = 0; i < kEach; ++i)
                if (Kx::Failed(m_repo->AddFolder(expected[t * kEach + i])))
                    ++failures;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    QStringList stored = Stored();
    // The threads interleave freely, so only sorted lists compare; a lost or doubled text still
    // shows.
    stored.sort();
    expected.sort();
    EXPECT_EQ(stored, expected);
}

} // namespace

#pragma once
// Counts the transactions committed on one SQLite connection while it
// lives (the connection's commit hook; the worker thread of a repository
// commits too, hence the atomic count).

#include <sqlite3.h>

#include <atomic>

namespace KxTest {

class CommitCounter {
public:
    explicit CommitCounter(sqlite3* db) : m_db(db) { sqlite3_commit_hook(db, &CommitCounter::Hook, this); }
    ~CommitCounter() { sqlite3_commit_hook(m_db, nullptr, nullptr); }
    CommitCounter(const CommitCounter&) = delete;
    CommitCounter& operator=(const CommitCounter&) = delete;
    std::atomic<int> commits{0};

private:
    static int Hook(void* self)
    {
        ++static_cast<CommitCounter*>(self)->commits;
        return 0;
    }
    sqlite3* m_db;
};

} // namespace KxTest

#pragma once
// A database in a private temporary folder, with helpers that look at the
// files through a second, plain SQLite connection.

#include "KxDatabase.h"
#include "KxGenObject.h"
#include "KxSqlite.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace DbTest {

// A new variant set by `set`.
inline CKxPtr<IKxVariant> Var(const std::function<void(IKxVariant*)>& set)
{
    CKxPtr<IKxVariant> v;
    v.Assign(new CKxVariant());
    if (set)
        set(v);
    return v;
}

inline CKxPtr<IKxVariant> Text(const char16_t* text)
{
    return Var([&](IKxVariant* v) { EXPECT_EQ(Kx::KX_OK, v->SetText(text)); });
}

// An in-memory object with a header and optional properties.
inline CKxPtr<IKxObject> NewObject(Kx::Guid oid, Kx::Guid pid, uint32_t cls = Kx::kClassItem,
                                   std::vector<std::pair<Kx::PropKey, CKxPtr<IKxVariant>>> properties = {})
{
    CKxPtr<IKxObject> o;
    o.Assign(new CKxGenObject());
    EXPECT_EQ(Kx::KX_OK, o->SetOid(oid));
    EXPECT_EQ(Kx::KX_OK, o->SetPid(pid));
    EXPECT_EQ(Kx::KX_OK, o->SetClass(cls));
    for (auto& [key, value] : properties)
        EXPECT_EQ(Kx::KX_OK, o->SetPropertyImpl(key, value, 1));
    return o;
}

} // namespace DbTest

class DatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = m_root + "/Kestrix/";
        m_saved = Kx::DatabaseBusyPolicy();
    }

    void TearDown() override
    {
        m_db.Release();
        Kx::DatabaseBusyPolicy() = m_saved;
    }

    // Opens a database named `name` in the folder with `flags`.
    Kx::Result OpenDb(uint32_t flags = 0, const std::u16string& name = u"objects", Kx::Guid id = kDbId)
    {
        m_db.Assign(new CKxDatabase());
        m_db->SetFolder(std::u16string(m_folder.begin(), m_folder.end()));
        return m_db->Open(id, name.empty() ? nullptr : name.c_str(), flags, nullptr);
    }

    std::string PathOf(const std::string& name) const { return m_folder + name; }

    // Runs the sqlite3 command-line tool on a file and returns its output.
    static std::string Sqlite3(const std::string& file, const std::string& command)
    {
        std::string out;
        FILE* p = popen(("sqlite3 '" + file + "' '" + command + "' 2>&1").c_str(), "r");
        if (!p)
            return out;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
        return out;
    }

    // One integer from a query on the database's own connection.
    int64_t QueryInt(const std::string& sql)
    {
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db->MainConnection(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
        int64_t v = -1;
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            v = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return v;
    }

    int64_t RowOf(const Kx::Guid& id)
    {
        int64_t row = -1;
        EXPECT_EQ(m_db->GetRowId(id, &row), Kx::KX_OK);
        return row;
    }

    // Runs `writer` in a child process that reports each commit by calling
    // `committed`, lets it commit 1 to 3 times, then kills it (SIGKILL) within
    // `maxDelayUs`; answers the commits seen, or -1 when the child did not
    // die by the kill. `writer` runs until killed; the child exits 1 if it
    // returns.
    int KillWriterAfterCommits(std::mt19937& random, int maxDelayUs,
                               const std::function<void(const std::function<bool()>& committed)>& writer)
    {
        int progress[2];
        if (::pipe(progress) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            ::close(progress[0]);
            writer([&] { return ::write(progress[1], "+", 1) == 1; });
            ::_exit(1);
        }
        ::close(progress[1]);
        // Let it commit a few times, then kill it somewhere in the next ones.
        const int commits = 1 + static_cast<int>(random() % 3);
        char c = 0;
        bool read = true;
        for (int i = 0; i < commits && read; ++i)
            read = ::read(progress[0], &c, 1) == 1;
        ::usleep(static_cast<useconds_t>(random() % static_cast<unsigned>(maxDelayUs)));
        ::kill(child, SIGKILL);
        int status = 0;
        const bool killed = ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
        ::close(progress[0]);
        EXPECT_TRUE(read && killed) << "the writer stopped on its own: " << WEXITSTATUS(status);
        return read && killed ? commits : -1;
    }

    static constexpr Kx::Guid kDbId = Kx::Guid::FromString("{d05b48fe-96ea-ee3f-06b8-147daf311394}");

    KxTest::TempDir m_tmp;
    const std::string m_root = m_tmp.String();
    std::string m_folder;
    Kx::BusyPolicy m_saved;
    CKxPtr<CKxDatabase> m_db;
};

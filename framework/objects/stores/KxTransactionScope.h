#pragma once
// CKxTransactionScope: a transaction of a database that is rolled back when
// its scope is left without a commit or rollback of its own, as by an
// exception thrown between the begin and the commit (an allocation that
// failed, say). A shared database's transaction keeps the view's lock until
// it ends (KxLockedDatabase.h): left open, it would hold every other thread
// at the lock until its wait runs out, for as long as the connection lives.
//
// The owner still ends the transaction itself where it decides how
// (Commit; Rollback after a failed commit or when it stops), so that what it
// does after the end (requeueing, logging) runs with the lock given back.
// Header-only.

#include "KxDatabaseIf.h"

class CKxTransactionScope {
public:
    // `database` (not held) outlives the scope.
    explicit CKxTransactionScope(IKxDatabase* database) : m_database(database) {}
    ~CKxTransactionScope()
    {
        if (m_open)
            Kx::IgnoreResult(m_database->RollbackTransaction()); // left by an exception: what was thrown is the answer
    }
    CKxTransactionScope(const CKxTransactionScope&) = delete;
    CKxTransactionScope& operator=(const CKxTransactionScope&) = delete;

    Kx::Result Begin()
    {
        const Kx::Result r = m_database->BeginTransaction();
        m_open = Kx::Succeeded(r);
        return r;
    }
    // A commit that fails leaves the transaction open for a rollback.
    Kx::Result Commit()
    {
        const Kx::Result r = m_database->CommitTransaction();
        if (Kx::Succeeded(r))
            m_open = false;
        return r;
    }
    // The scope is done with the transaction whatever the rollback answers.
    // A shared database tries a refused rollback once more; refused again,
    // it gives the connection up (closing it undoes the transaction) and
    // lets its lock go, unless a call of the same thread further up is still
    // inside the database, which then keeps both until it ends.
    Kx::Result Rollback()
    {
        m_open = false;
        return m_database->RollbackTransaction();
    }

private:
    IKxDatabase* m_database;
    bool m_open = false;
};

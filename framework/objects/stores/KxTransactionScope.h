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
    // The scope is done with the transaction whatever the rollback answers:
    // it does not roll back again when it goes, and the rollback's answer is
    // returned as it is. What a refused rollback leaves is the database's.
    // A shared database (KxLockedDatabase.h) called by the thread that began
    // the transaction tries once more; refused again, it closes the view:
    // later calls are refused until it is opened again, the lock levels the
    // transaction kept go back, and the connection is closed, which undoes
    // the transaction (a close SQLite refuses leaves the connection open,
    // out of every call's reach, until the database it wraps goes). When a
    // call of the same thread further up is still inside the database, none
    // of that happens: the transaction and the lock stay as they were until
    // that thread ends the transaction or closes the database.
    Kx::Result Rollback()
    {
        m_open = false;
        return m_database->RollbackTransaction();
    }

private:
    IKxDatabase* m_database;
    bool m_open = false;
};

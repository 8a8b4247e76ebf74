#pragma once
// RealDatabaseEngineAccess: the fake engine access whose CreateDatabase makes
// the engine's real SQLite database, with its files in a folder the test
// chooses, and RealDatabaseParserAccess, the same with a parser engine the
// test gives (the drives type their files through one). Header-only, so
// that only suites that link kx_database see it.

#include "FakeEngineAccess.h"
#include "KxDatabase.h"

#include <string>

namespace KxTest {

class RealDatabaseEngineAccess : public FakeEngineAccess {
public:
    // folder: where the databases put their files (ends with "/").
    explicit RealDatabaseEngineAccess(std::u16string folder) : m_folder(std::move(folder)) {}

    Kx::Result CreateDatabase(IKxDatabase** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_POINTER;
        if (m_failCreate)
            return Kx::EKX_NOT_FOUND; // as an engine that finds no data folder
        CKxPtr<CKxDatabase> db(new CKxDatabase());
        db->SetFolder(m_folder);
        m_last = db;
        return db->QueryInterface(IID_IKxDatabase, reinterpret_cast<void**>(out));
    }

    // The database made last (null before the first).
    CKxDatabase* LastDatabase() const { return m_last.Get(); }
    void SetFailCreate(bool fail) { m_failCreate = fail; }

protected:
    ~RealDatabaseEngineAccess() override = default;

private:
    std::u16string m_folder;
    CKxPtr<CKxDatabase> m_last;
    bool m_failCreate = false;
};

class RealDatabaseParserAccess : public RealDatabaseEngineAccess {
public:
    RealDatabaseParserAccess(std::u16string folder, IParserEngine* parser)
        : RealDatabaseEngineAccess(std::move(folder)), m_parser(parser)
    {
    }
    Kx::Result GetParserEngine(IParserEngine** out) override
    {
        if (!out)
            return Kx::EKX_INVALID_PARAMETER;
        return m_parser->QueryInterface(IID_IParserEngine, reinterpret_cast<void**>(out));
    }

protected:
    ~RealDatabaseParserAccess() override = default;

private:
    CKxPtr<IParserEngine> m_parser;
};

} // namespace KxTest

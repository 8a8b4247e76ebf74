#pragma once
// Content streams the database hands out.
//
// CKxDbResStream: a resource's content held in memory while it is read or
// written. Opening for reading loads the whole content from its rtable row;
// each Flush stores the whole content back (insert on the first flush of a
// created resource, update afterwards, nothing when the content's hash is
// the stored one). Close does not store.
//
// CKxLinkResStream: the bytes of the file a link resource names, read-only.

#include "KxResourceStreamMemory.h"

#include <cstdint>

class CKxDatabase;
class IKxPropertyList;

class CKxDbResStream : public CKxResourceStreamMemory {
public:
    // `properties` (may be null) is kept by reference and saved with the content.
    CKxDbResStream(CKxDatabase* db, int64_t objectRow, int64_t resourceRow, bool writable, bool newRow,
                   IKxPropertyList* properties);

protected:
    ~CKxDbResStream() override;
    Kx::Result LoadContent(uint64_t size) override;
    Kx::Result StoreContent(uint64_t size) override;

private:
    // The stream keeps the database alive; its connection is looked up at
    // each use, so a closed database is noticed rather than used.
    CKxPtr<CKxDatabase> m_db;
    int64_t m_objectRow = 0;
    int64_t m_resourceRow = 0;
    bool m_writable = false;
    bool m_newRow = false;
    CKxPtr<IKxPropertyList> m_properties;
};

class CKxLinkResStream : public CKxResourceStreamMemory {
public:
    CKxLinkResStream() = default;

protected:
    ~CKxLinkResStream() override;
    // A link's file is never written through the database.
    Kx::Result StoreContent(uint64_t) override { return Kx::EKX_NO_PERMISSION; }
};

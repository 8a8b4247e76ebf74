#pragma once
// The client side of a storage's rule search (CKxObjectSearch) and of its
// change log (CKxChangeLog). Each begin opens a context in the engine
// session, the next calls read its results one at a time (the engine keeps
// the read position), and the end frees the context and ends the proxy's
// link. Context arguments are accepted and not read: a proxy always uses its
// own context. After the end every operation but Release answers
// Kx::EKX_INVALID_HANDLE and nothing is sent.
//
// Search results are client-side objects of the session (as an object
// fetch delivers them); change-log entries are in-memory copies with no
// engine handle.

#include "KxProxyLink.h"
#include "KxStorageObjectItf.h"

#include <atomic>

// What both proxies keep besides their link: the context the begin opened,
// the number of results it announced, and the read position (0 after
// begin, reset and end).
class CKxContextProxy {
protected:
    CKxContextProxy(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxCmdPipe* pipe, uint32_t handle)
        : m_link(storageId, objectId, pipe, handle)
    {
    }
    // The begin's reply: the context id when present, the count required.
    Kx::Result TakeBeginReply(IKxCommand* reply);
    Kx::Result Count(uint32_t* out);
    // A command of `set` carrying the context id.
    CKxPtr<CKxCommand> ContextCommand(const Kx::Guid& set, uint32_t code);

    CKxProxyLink m_link;
    uint64_t m_context = 0;
    uint32_t m_resultCount = 0;
    uint32_t m_position = 0;
};

// Identity (both proxies): IKxUnknown and the one interface on one atomic
// count; the last release deletes the proxy.
class CKxObjectSearch : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxObjectSearch>, private CKxContextProxy {
public:
    CKxObjectSearch(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxCmdPipe* pipe, uint32_t handle);

    // Null rules: Kx::EKX_INVALID_PARAMETER.
    Kx::Result SearchObjectsBegin(IKxRuleList* rules, CKxSearchContext** out) override;
    Kx::Result GetCount(CKxSearchContext* ctx, uint32_t* out) override;
    Kx::Result SearchObjectsNext(CKxSearchContext* ctx, IKxObject** out) override;
    Kx::Result SearchObjectsReset(CKxSearchContext* ctx) override;
    Kx::Result SearchObjectsEnd(CKxSearchContext* ctx) override;

private:
    ~CKxObjectSearch() = default;
};

class CKxChangeLog : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxChangeLog>, private CKxContextProxy {
public:
    CKxChangeLog(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxCmdPipe* pipe, uint32_t handle);

    // The changes after `anchor`; a null parentId asks for the whole storage.
    Kx::Result EnumChangeLogBegin(uint64_t anchor, CKxChangeLogContext** out, Kx::Guid parentId) override;
    Kx::Result GetCount(CKxChangeLogContext* ctx, uint32_t* out) override;
    // *kind and *timestamp are written only when the reply carries them.
    Kx::Result EnumChangeLogNext(CKxChangeLogContext* ctx, uint32_t* kind, uint64_t* timestamp,
                                 IKxObject** out) override;
    Kx::Result EnumChangeLogReset(CKxChangeLogContext* ctx) override;
    // Sends the caller's anchor and writes back the engine's; *anchor stays
    // when the reply lacks one. The link ends whatever happened, and the
    // engine's context with it (a null anchor still ends it, then answers
    // Kx::EKX_INVALID_PARAMETER).
    Kx::Result EnumChangeLogEnd(CKxChangeLogContext* ctx, uint64_t* anchor) override;

private:
    ~CKxChangeLog() = default;
};

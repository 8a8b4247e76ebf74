#pragma once
// CKxObjectEnumerator: the client side of one object's enumeration. It
// begins an enumeration of the object's children in the engine, which keeps
// the results in a context of the session, and fetches them one at a time,
// by index or in batches; every result becomes a client-side object.
//
// Made by the access object with an engine handle open for the object; the
// handle is released by EnumObjectsEnd or, failing that, by the last
// Release. After EnumObjectsEnd every operation but Release answers
// Kx::EKX_INVALID_HANDLE. Context arguments are accepted and not read: the
// proxy uses its own context.

#include "KxClientItf.h"
#include "KxObjectNtf.h"

class CKxObjectList;

#include <atomic>
#include <mutex>

// Identity: IKxUnknown (the enumerator), IKxObjectEnumerator, IKxCmdPipeNtf
// and IKxObjectAllocator on one atomic count; the last release deletes it.
class CKxObjectEnumerator
    : public CKxCountedT<Kx::AtomicCount, Kx::NoBase, IKxObjectEnumerator, IKxCmdPipeNtf, IKxObjectAllocator> {
public:
    CKxObjectEnumerator(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxCmdPipe* pipe, uint32_t handle);

    // IKxObjectEnumerator
    Kx::Result GetObject(Kx::Guid childId, IKxObject** out) override;
    Kx::Result EnumObjectsBegin(uint32_t flags, IKxObjectEnumeratorNtf* sink, IKxParamList* options,
                                CKxEnumContext** ctx) override;
    Kx::Result GetCount(CKxEnumContext* ctx, uint32_t* out) override;
    // Not offered on the client side.
    Kx::Result GetObjectIds(CKxEnumContext* ctx, IKxGuidList** out) override;
    Kx::Result GetPosition(CKxEnumContext* ctx, uint32_t* out) override;
    Kx::Result SetPosition(CKxEnumContext* ctx, uint32_t position) override;
    // Advances the position before the fetch, whatever its outcome.
    Kx::Result EnumObjectsNext(CKxEnumContext* ctx, IKxObject** out) override;
    Kx::Result EnumObjectsNextAt(CKxEnumContext* ctx, uint32_t index, IKxObject** out) override;
    // Up to `count` results from the read position, in one command, as the
    // proxies EnumObjectsNext hands out; the position advances past them. A
    // batch is taken whole or not at all: after a failure the position is
    // where it was, and a retry reads the same results again. An empty list
    // past the last result.
    Kx::Result EnumObjectsNextN(CKxEnumContext* ctx, uint32_t count, IKxObjectList** out) override;
    Kx::Result EnumObjectsReset(CKxEnumContext* ctx) override;
    Kx::Result EnumObjectsEnd(CKxEnumContext* ctx) override;

    // IKxCmdPipeNtf: the begin's progress and results, while it runs.
    Kx::Result OnNotification(IKxCommand* notification) override;

    // IKxObjectAllocator
    Kx::Result AllocateObject(Kx::Guid oid, uint32_t cls, Kx::Guid type, Kx::Guid format, IKxObject** out) override;
    Kx::Result InitializeObject(IKxObject* object) override;

private:
    ~CKxObjectEnumerator();
    // Sends a command of the enumeration set to the proxy's handle.
    Kx::Result Send(IKxCommand* command);
    Kx::Result FetchResult(CKxCommand* reply, IKxObject** out);
    // Moves the engine context's own position (where its batches start).
    Kx::Result MoveEngineTo(uint32_t position);

    const Kx::Guid m_sid;
    const Kx::Guid m_oid;
    CKxPtr<IKxCmdPipe> m_pipe;
    uint32_t m_handle = 0;
    uint32_t m_resultCount = 0;
    uint64_t m_context = 0;
    uint32_t m_position = 0;
    // The engine context's own position, where its next batch starts: the
    // single reads go by index and leave it alone, so a batch after them
    // moves it to the read position first. Unknown after a failed command
    // that may have moved it.
    uint32_t m_batchPosition = 0;
    bool m_batchPositionKnown = true;
    std::mutex m_sinkLock;
    CKxPtr<IKxObjectEnumeratorNtf> m_sink;
};

// The batch size of the walks below: one command brings this many children.
inline constexpr uint32_t kChildBatch = 256;

// Fetches the rest of a begun enumeration into `list`, in order, in batches
// of kChildBatch. Only the end of the list ends the walk quietly: any other
// failure of a fetch (an engine that died, a time-out, a busy answer) is
// answered, never a shorter list read as the whole one; the batches received
// whole before it stay, a batch cut off by it brings nothing.
Kx::Result CollectChildren(IKxObjectEnumerator* enumerator, CKxObjectList& list);

// Walks the rest of a begun enumeration for the first child of type `type`
// whose format is `format` (any format for the null id) and hands it out in
// *found; `found` is left alone when none matches (KX_OK). The same rule as
// CollectChildren (batches too): a fetch that fails for any reason but the
// end of the list is answered, never read as "no such child".
Kx::Result FindChild(IKxObjectEnumerator* enumerator, const Kx::Guid& type, const Kx::Guid& format,
                     IKxObject** found);

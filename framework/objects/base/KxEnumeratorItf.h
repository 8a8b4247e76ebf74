#pragma once
// IKxObjectEnumerator: the children of an object, listed in three phases.
// EnumObjectsBegin opens an enumeration context (an opaque handle owned by
// the object that made it), the Next family hands out the results one by
// one, EnumObjectsEnd closes it.

#include "KxListItf.h"
#include "KxObjectItf.h"

class IKxGuidList;
class IKxObjectList;
class IKxObjectEnumeratorNtf;
class IKxParamList;
class CKxEnumContext;

namespace Kx {

// Options of EnumObjectsBegin.
enum EnumOption : uint32_t {
    kEnumOptRefresh = 0x00000001,       // run LoadChildren even when the store could answer
    kEnumOptSnapshot = 0x00000002,      // hand out in-memory copies of header and name
    kEnumOptDropModified = 0x00000004,  // drop the modified time of changed children
    kEnumOptReportAll = 0x00000008,     // report every known child, commit after a served report
    kEnumOptNoFirstPass = 0x00000010,   // no first-pass refresh when nothing is known
    kEnumOptDeleted = 0x00000020,       // the objects the storage's database marks deleted
    kEnumOptDeliverResults = 0x00001000, // every result object to the receiver
    kEnumOptNoReport = 0x00010000,      // after LoadChildren, skip the report and the commit
};

// Parameters of EnumObjectsBegin.
inline constexpr uint32_t kEnumParamProperties = 6; // property-id list loaded with each result
inline constexpr uint32_t kEnumParamBatchSize = 7;  // uint32 batch size of a refresh's commits

// Attribute bits of an enumerable object.
inline constexpr uint32_t kEnumerableAttributes = 0x00010001;

} // namespace Kx

// Receives the results of IKxObjectEnumerator::EnumObjectsNextEach one at a
// time, in order.
class IKxEnumEach {
public:
    // One result, lent for the call; a failure ends the batch and is its
    // answer.
    virtual Kx::Result Receive(IKxObject* object) = 0;

protected:
    ~IKxEnumEach() = default;
};

class IKxObjectEnumerator : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectEnumerator)
    virtual Kx::Result GetObject(Kx::Guid id, IKxObject** out) = 0;
    virtual Kx::Result EnumObjectsBegin(uint32_t options, IKxObjectEnumeratorNtf* receiver, IKxParamList* params,
                                        CKxEnumContext** ctx) = 0;
    virtual Kx::Result GetCount(CKxEnumContext* ctx, uint32_t* out) = 0;
    virtual Kx::Result GetObjectIds(CKxEnumContext* ctx, IKxGuidList** out) = 0;
    virtual Kx::Result GetPosition(CKxEnumContext* ctx, uint32_t* out) = 0;
    virtual Kx::Result SetPosition(CKxEnumContext* ctx, uint32_t position) = 0;
    virtual Kx::Result EnumObjectsNext(CKxEnumContext* ctx, IKxObject** out) = 0;
    virtual Kx::Result EnumObjectsNextAt(CKxEnumContext* ctx, uint32_t index, IKxObject** out) = 0;
    virtual Kx::Result EnumObjectsNextN(CKxEnumContext* ctx, uint32_t count, IKxObjectList** out) = 0;
    virtual Kx::Result EnumObjectsReset(CKxEnumContext* ctx) = 0;
    virtual Kx::Result EnumObjectsEnd(CKxEnumContext* ctx) = 0;

    // The results EnumObjectsNextN would list, handed to `each` one by one
    // as they are made, so that a caller that only writes them out never
    // holds the whole batch. This form lists the batch first; an enumerator
    // that can do better overrides it.
    virtual Kx::Result EnumObjectsNextEach(CKxEnumContext* ctx, uint32_t count, IKxEnumEach* each)
    {
        if (!each)
            return Kx::EKX_INVALID_PARAMETER;
        CKxPtr<IKxObjectList> list;
        Kx::Result r = EnumObjectsNextN(ctx, count, list.ResetForOutput());
        if (Kx::Failed(r))
            return r;
        if (!list)
            return Kx::EKX_INVALID_POINTER;
        for (uint32_t i = 0, n = list->GetCount(); i < n && Kx::Succeeded(r); ++i) {
            CKxPtr<IKxObject> object;
            r = list->GetAt(i, object.ResetForOutput());
            if (Kx::Succeeded(r))
                r = each->Receive(object.Get());
        }
        return r;
    }
    // Gets ready, while its caller has nothing else to do (a session between
    // its answer and its client's next command), what a batch of `count`
    // from the context's position reads, so that the batch asked for next is
    // answered from memory unless something it reads has changed meanwhile.
    // The position stays where it is; a count of 0 only lets go of what an
    // earlier call read. This form does nothing.
    virtual Kx::Result EnumObjectsReadAhead(CKxEnumContext* /*ctx*/, uint32_t /*count*/)
    {
        return Kx::EKX_NOT_SUPPORTED;
    }
};

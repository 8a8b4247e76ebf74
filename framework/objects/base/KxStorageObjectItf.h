#pragma once
// What a storage object offers besides its container: a search over its
// database by rules, and the changes of its database since an anchor. Both
// hand out an opaque context between Begin and End; the caller owns it in
// between and must end every context it began.

#include "KxObjectItf.h"

class IKxRuleList;
class CKxSearchContext;
class CKxChangeLogContext;

class IKxObjectSearch : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectSearch)
    virtual Kx::Result SearchObjectsBegin(IKxRuleList* rules, CKxSearchContext** out) = 0;
    virtual Kx::Result GetCount(CKxSearchContext* ctx, uint32_t* out) = 0;
    virtual Kx::Result SearchObjectsNext(CKxSearchContext* ctx, IKxObject** out) = 0;
    virtual Kx::Result SearchObjectsReset(CKxSearchContext* ctx) = 0;
    virtual Kx::Result SearchObjectsEnd(CKxSearchContext* ctx) = 0;
};

class IKxChangeLog : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxChangeLog)
    // parentId null: the changes of the whole storage.
    virtual Kx::Result EnumChangeLogBegin(uint64_t anchor, CKxChangeLogContext** out, Kx::Guid parentId) = 0;
    virtual Kx::Result GetCount(CKxChangeLogContext* ctx, uint32_t* out) = 0;
    virtual Kx::Result EnumChangeLogNext(CKxChangeLogContext* ctx, uint32_t* kind, uint64_t* timestamp,
                                         IKxObject** out) = 0;
    virtual Kx::Result EnumChangeLogReset(CKxChangeLogContext* ctx) = 0;
    // Hands back the time stamp of the last entry read (the anchor given to
    // Begin when none was read): passed to the next Begin, it shows only
    // newer changes.
    virtual Kx::Result EnumChangeLogEnd(CKxChangeLogContext* ctx, uint64_t* anchor) = 0;
};

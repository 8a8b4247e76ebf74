#pragma once
// The receivers an object, a store or a session reports to. Every operation
// may answer Kx::EKX_CANCELLED to stop the work that reports.

#include "KxCommand.h"
#include "KxObjectItf.h"

class IKxString;

// Told by a store about the objects it adds, updates and deletes.
class IKxObjectNotify : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectNotify)
    virtual Kx::Result OnObjectAdded(IKxObject* object) = 0;
    virtual Kx::Result OnObjectUpdated(IKxObject* object) = 0;
    virtual Kx::Result OnObjectDeleted(IKxObject* object) = 0;
};

// The caller's receiver of one enumeration.
class IKxObjectEnumeratorNtf : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectEnumeratorNtf)
    virtual Kx::Result OnEnumProgress(uint32_t percent) = 0;
    virtual Kx::Result OnEnumResult(IKxObject* object) = 0;
};

// The caller's receiver of one commit of a change set.
class IKxObjectManagerNtf : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxObjectManagerNtf)
    virtual Kx::Result OnCommitAdded(int32_t result, IKxObject* object) = 0;
    virtual Kx::Result OnCommitUpdated(int32_t result, IKxObject* object) = 0;
    virtual Kx::Result OnCommitDeleted(int32_t result, IKxObject* object) = 0;
    virtual Kx::Result OnCommitRecovered(int32_t result, IKxObject* object) = 0;
    virtual Kx::Result OnCommitCopied(int32_t result, Kx::Guid sourceId, Kx::Guid newId) = 0;
    virtual Kx::Result OnCommitMoved(int32_t result, Kx::Guid sourceId, Kx::Guid newId) = 0;
    // kind 1: the commit's overall percentage (name null); 2-4 start, percent
    // and end of one item's content transfer; 6-8 the same for a conversion.
    virtual Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) = 0;
};

// Told about commands of the object's own that its owner passes on; the
// receiver may write answers into the parameters.
class IKxCommandNotify : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxCommandNotify)
    virtual Kx::Result OnCommand(Kx::KxCmdId key, IKxParamList* parameters) = 0;
};


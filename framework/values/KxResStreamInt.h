#pragma once
// The two interfaces that travel beside a content stream: the progress sink a
// stream reports its transfer to, and the internal interface between a
// stream and its owner.

#include "KxResStream.h"

class IKxString;

class IKxTransferNotify : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxTransferNotify)
    // kind 1 read progress, 2 write progress; Kx::EKX_CANCELLED stops the transfer.
    virtual Kx::Result OnDataTransferred(uint32_t kind, uint32_t percent, uint64_t total, uint64_t done) = 0;
};

class IKxResourceStreamInt : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxResourceStreamInt)
    // Absolute path of the file behind the stream (Kx::EKX_NOT_SUPPORTED when none).
    virtual Kx::Result GetFilePath(IKxString** out) = 0;
    // Makes the content ready for reading and rewinds.
    virtual Kx::Result Commit() = 0;
};

#pragma once
// The two interfaces that travel beside a content stream: the progress sink a
// stream reports its transfer to, and the internal interface between a
// stream and its owner.

#include "KxResStream.h"

#include <sys/stat.h>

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
    // The file the stream reads, for a caller that writes it anew: the
    // stream's own descriptor (*fd, valid while the stream stays open, open
    // for reading and writing where the stream writes; the caller reads and
    // writes it at given offsets, neither closes it nor leaves its position
    // moved, and lets go of any lock it takes on it before it answers) and,
    // in *firstRead, the file's state (fstat) when the stream's size or
    // content was first read, so that a change another program made since
    // can be told. A stream asked before either answers the state now; a
    // stream opened again notes the state anew.
    // Kx::EKX_NOT_SUPPORTED for a stream that reads no file of its own:
    // memory, a file opened for writing only, and a phone's object even
    // where its bytes are staged in a local file (GetFilePath may name that
    // file): the stream sends what its store holds to the phone when it is
    // flushed, so a new file put in the store's place would never reach
    // the phone. Such streams need not answer it.
    virtual Kx::Result GetOpenFile(int* /*fd*/, struct stat* /*firstRead*/) { return Kx::EKX_NOT_SUPPORTED; }
};

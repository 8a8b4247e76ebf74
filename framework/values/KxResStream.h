#pragma once
// The content stream interface: the bytes of a resource (a file, a phone's
// object, content kept in memory), read and written in pieces.

#include "KxUnknown.h"

#include <cstdint>

class IKxVariant;

class IKxResStream : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxResStream)

    virtual Kx::Result GetSize(uint64_t* size) = 0;
    virtual Kx::Result SetSize(uint64_t size) = 0;
    // *len: bytes wanted, then bytes read. `reserved` is not used; callers pass 0.
    virtual Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) = 0;
    // *len: bytes given, then bytes written.
    virtual Kx::Result Write(uint32_t* len, const void* src) = 0;
    // Absolute position from the start of the stream.
    virtual Kx::Result Seek(uint64_t pos) = 0;
    // Time-out in milliseconds.
    virtual Kx::Result Flush(uint32_t timeoutMs) = 0;
    // Info id 1: the connection GUID of the stream.
    virtual Kx::Result GetStreamInfo(uint32_t id, IKxVariant* out) = 0;
    virtual Kx::Result Close() = 0;
    // A progress sink (IKxTransferNotify), or null to stop.
    virtual Kx::Result SetTransferNotifications(IKxUnknown* sink) = 0;
};

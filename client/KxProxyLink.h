#pragma once
// What every interface proxy of one engine object holds: the object's
// storage and object id, its session pipe and an engine handle of its own on
// the object. The link ends with the proxy's end call (the handle is
// released and the pipe dropped) or, failing that, with the proxy; after
// the end every command answers Kx::EKX_INVALID_HANDLE and nothing is sent.

#include "KxClientItf.h"

#include <mutex>

class CKxProxyLink {
public:
    CKxProxyLink(const Kx::Guid& storageId, const Kx::Guid& objectId, IKxCmdPipe* pipe, uint32_t handle)
        : m_sid(storageId), m_oid(objectId), m_pipe(pipe), m_handle(handle)
    {
    }
    ~CKxProxyLink() { Drop(); }
    CKxProxyLink(const CKxProxyLink&) = delete;
    CKxProxyLink& operator=(const CKxProxyLink&) = delete;

    const Kx::Guid& StorageId() const { return m_sid; }
    const Kx::Guid& ObjectId() const { return m_oid; }
    uint32_t Handle() const { return m_handle; }

    // The pipe while the link holds one (null after the end).
    CKxPtr<IKxCmdPipe> Pipe()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pipe;
    }
    bool Linked() { return static_cast<bool>(Pipe()); }

    // Sends `command` to the link's handle; no link: `unlinked`, nothing sent.
    Kx::Result Send(IKxCommand* command, Kx::Result unlinked = Kx::EKX_INVALID_HANDLE)
    {
        CKxPtr<IKxCmdPipe> pipe = Pipe();
        if (!pipe)
            return unlinked;
        return pipe->SendCommand(m_handle, command);
    }

    // The session handle of the link's pipe (what delivered objects record).
    Kx::Result SessionHandle(uint32_t* out)
    {
        CKxPtr<IKxCmdPipe> pipe = Pipe();
        if (!pipe)
            return Kx::EKX_INVALID_HANDLE;
        return pipe->GetSessionHandle(out);
    }

    // Releases the handle and drops the pipe; nothing to do once dropped.
    void Drop()
    {
        CKxPtr<IKxCmdPipe> pipe;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            pipe = std::move(m_pipe);
        }
        if (pipe)
            Kx::IgnoreResult(pipe->ReleaseObject(m_handle)); // the session lets it go when it ends otherwise
    }

private:
    const Kx::Guid m_sid;
    const Kx::Guid m_oid;
    std::mutex m_lock;
    CKxPtr<IKxCmdPipe> m_pipe;
    const uint32_t m_handle;
};

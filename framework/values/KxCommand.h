#pragma once
// The command record every pipe carries: a request, its reply or a
// notification. A fixed 36-byte header (direction, call mode, object handle,
// status, time-out and the command key) followed by a parameter list.
//
// Wire form: the 36 header bytes as one block, then the parameter list
// (uint32 count, at most 50 on reading; each parameter's uint32 id and
// variant, in ascending id order). All fields little-endian.

#include "KxParamList.h"

#include <array>
#include <cstdint>

namespace Kx {

// The command key: a command set and a code within it. The null key (null
// GUID, code 0) is the default.
struct KxCmdId {
    Guid commandSet;
    uint32_t code = 0;

    constexpr KxCmdId() = default;
    constexpr KxCmdId(const Guid& set, uint32_t c) : commandSet(set), code(c) {}
};

inline bool operator==(const KxCmdId& a, const KxCmdId& b) { return a.commandSet == b.commandSet && a.code == b.code; }
inline bool operator!=(const KxCmdId& a, const KxCmdId& b) { return !(a == b); }

// Header fields.
inline constexpr uint8_t kCmdHeaderSize = 36;
inline constexpr uint8_t kCmdRequest = 1;
inline constexpr uint8_t kCmdReply = 2;
inline constexpr uint8_t kCmdNotification = 4;
inline constexpr uint8_t kCmdSynchronous = 16;
inline constexpr uint8_t kCmdAsynchronous = 32;
inline constexpr uint32_t kCmdDefaultTimeout = 300000;

} // namespace Kx

class IKxCommand : public IKxUnknown {
public:
    KX_DECLARE_IID(IID_IKxCommand)
    virtual Kx::Result GetCommandId(Kx::KxCmdId* out) = 0;
    virtual Kx::Result SetCommandId(Kx::KxCmdId key) = 0;
    virtual uint8_t GetDirection() = 0;
    virtual Kx::Result SetDirection(uint8_t direction) = 0;
    virtual uint8_t GetCallMode() = 0;
    virtual Kx::Result SetCallMode(uint8_t mode) = 0;
    virtual uint32_t GetObjectHandle() = 0;
    virtual Kx::Result SetObjectHandle(uint32_t handle) = 0;
    virtual int32_t GetStatus() = 0;
    virtual Kx::Result SetStatus(int32_t status) = 0;
    // Milliseconds the sender waits for the pipe and the reply.
    virtual uint32_t GetTimeout() = 0;
    virtual Kx::Result SetTimeout(uint32_t ms) = 0;
    virtual Kx::Result GetParamIds(IKxList<uint32_t>** out) = 0;
    virtual Kx::Result GetParam(uint32_t id, IKxVariant** out) = 0;
    virtual Kx::Result SetParam(uint32_t id, IKxVariant* value) = 0;
    // The whole header and all parameters of `source`; null changes nothing.
    virtual Kx::Result CopyFrom(IKxUnknown* source) = 0;
    // Status 0 and no parameters; direction, call mode, handle, time-out and
    // key stay (ready for the next command on the same pipe).
    virtual Kx::Result Reset() = 0;
};

class CKxCommand : public CKxValueT<IKxCommand> {
public:
    // Request, synchronous, handle 0, status 0, 300000 ms, the null key; count 0.
    CKxCommand();
    // The same header with `key`, made with its first reference counted
    // (the creator owns it).
    explicit CKxCommand(const Kx::KxCmdId& key);
    CKxCommand(const CKxCommand&) = delete;
    CKxCommand& operator=(const CKxCommand&) = delete;
    ~CKxCommand() override;

    Kx::Result GetCommandId(Kx::KxCmdId* out) override;
    Kx::Result SetCommandId(Kx::KxCmdId key) override;
    uint8_t GetDirection() override { return m_header[1]; }
    Kx::Result SetDirection(uint8_t direction) override;
    uint8_t GetCallMode() override { return m_header[2]; }
    Kx::Result SetCallMode(uint8_t mode) override;
    uint32_t GetObjectHandle() override { return Word(4); }
    Kx::Result SetObjectHandle(uint32_t handle) override;
    int32_t GetStatus() override { return static_cast<int32_t>(Word(8)); }
    Kx::Result SetStatus(int32_t status) override;
    uint32_t GetTimeout() override { return Word(12); }
    Kx::Result SetTimeout(uint32_t ms) override;
    Kx::Result GetParamIds(IKxList<uint32_t>** out) override { return m_params.GetParamIds(out); }
    Kx::Result GetParam(uint32_t id, IKxVariant** out) override { return m_params.GetParam(id, out); }
    Kx::Result SetParam(uint32_t id, IKxVariant* value) override { return m_params.SetParam(id, value); }
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }
    Kx::Result Reset() override;

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

    // Copies parameter `id` into `target` (a variant the caller owns).
    Kx::Result CopyParamTo(uint32_t id, IKxVariant* target);
    // The stored parameter itself, neither copied nor counted, valid until
    // the entry changes; null when absent.
    CKxVariant* FindParam(uint32_t id) { return m_params.FindParam(id); }
    // The next Load reads a large blob parameter `id` straight into `dst`
    // (CKxParamList::LandNextLoad).
    void LandNextLoad(uint32_t id, void* dst, uint32_t capacity, std::shared_ptr<const void> keeper)
    {
        m_params.LandNextLoad(id, dst, capacity, std::move(keeper));
    }

private:
    uint32_t Word(size_t at) const;
    void SetWord(size_t at, uint32_t v);
    void InitHeader(const Kx::KxCmdId& key);
    void PutCommandId(const Kx::KxCmdId& key);

    // Kept exactly as it goes on the wire.
    std::array<uint8_t, Kx::kCmdHeaderSize> m_header{};
    CKxParamList m_params;
};

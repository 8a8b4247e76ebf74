/*
 * Keeps a command as the very bytes that travel, plus a parameter list. Setters write their field
 * straight into the header array and getters decode it from there, so Save has nothing to assemble
 * and Load nothing to unpack.
 */
#include "KxCommand.h"

#include <cstring>

// Header layout: 0 size, 1 direction, 2 call mode, 3 reserved, 4 handle,
// 8 status, 12 time-out, 16 command set, 32 code.
namespace {
// The inline getters in the class repeat offsets 4, 8 and 12 as plain numbers, so a change here
// must be made there too. The code ends at 32 + 4 = 36, the header size.
constexpr size_t kHandleAt = 4;
constexpr size_t kStatusAt = 8;
constexpr size_t kTimeoutAt = 12;
constexpr size_t kSetAt = 16;
constexpr size_t kCodeAt = 32;
} // namespace

CKxCommand::CKxCommand() { InitHeader(Kx::KxCmdId()); }

CKxCommand::CKxCommand(const Kx::KxCmdId& key)
{
    InitHeader(key);
    StartCounted();
}

CKxCommand::~CKxCommand()
{
    SetWord(kStatusAt, 0);
    m_params.Empty();
}

void CKxCommand::InitHeader(const Kx::KxCmdId& key)
{
    // Also sets the reserved byte, the handle and the status to 0.
    m_header.fill(0);
    m_header[0] = Kx::kCmdHeaderSize;
    m_header[1] = Kx::kCmdRequest;
    m_header[2] = Kx::kCmdSynchronous;
    SetWord(kTimeoutAt, Kx::kCmdDefaultTimeout);
    PutCommandId(key);
}

uint32_t CKxCommand::Word(size_t at) const
{
    // Each byte is widened to uint32_t before its shift; a promoted int could overflow when
    // shifted by 24.
    return uint32_t{m_header[at]} | uint32_t{m_header[at + 1]} << 8 | uint32_t{m_header[at + 2]} << 16
        | uint32_t{m_header[at + 3]} << 24;
}

void CKxCommand::SetWord(size_t at, uint32_t v)
{
    // Lowest byte first, whatever the machine's byte order: 300000 (0x000493E0) is stored as E0 93
    // 04 00.
    for (size_t i = 0; i < 4; ++i)
        m_header[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Kx::Result CKxCommand::GetCommandId(Kx::KxCmdId* out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    std::memcpy(out->commandSet.bytes.data(), m_header.data() + kSetAt, 16);
    out->code = Word(kCodeAt);
    return Kx::KX_OK;
}

void CKxCommand::PutCommandId(const Kx::KxCmdId& key)
{
    std::memcpy(m_header.data() + kSetAt, key.commandSet.bytes.data(), 16);
    SetWord(kCodeAt, key.code);
}

Kx::Result CKxCommand::SetCommandId(Kx::KxCmdId key)
{
    PutCommandId(key);
    return Kx::KX_OK;
}

Kx::Result CKxCommand::SetDirection(uint8_t direction)
{
    m_header[1] = direction;
    return Kx::KX_OK;
}

Kx::Result CKxCommand::SetCallMode(uint8_t mode)
{
    m_header[2] = mode;
    return Kx::KX_OK;
}

Kx::Result CKxCommand::SetObjectHandle(uint32_t handle)
{
    SetWord(kHandleAt, handle);
    return Kx::KX_OK;
}

Kx::Result CKxCommand::SetStatus(int32_t status)
{
    // The cast keeps the bit pattern, so GetStatus gets a negative status back: -1 travels as FF
    // FF FF FF.
    SetWord(kStatusAt, static_cast<uint32_t>(status));
    return Kx::KX_OK;
}

Kx::Result CKxCommand::SetTimeout(uint32_t ms)
{
    SetWord(kTimeoutAt, ms);
    return Kx::KX_OK;
}

Kx::Result CKxCommand::Reset()
{
    SetWord(kStatusAt, 0);
    return m_params.Clear();
}

Kx::Result CKxCommand::CopyParamTo(uint32_t id, IKxVariant* target)
{
    if (!target)
        return Kx::EKX_INVALID_POINTER;
    // Borrowed from the list, so there is no reference to release here.
    CKxVariant* stored = m_params.FindParam(id);
    if (!stored)
        return Kx::EKX_PROP_ID_NOT_FOUND;
    return target->CopyFrom(stored->Unknown());
}

Kx::Result CKxCommand::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::Result r = stream->WriteBytes(Kx::kCmdHeaderSize, m_header.data());
        if (Kx::Failed(r))
            return r;
        return m_params.Save(stream);
    });
}

// The parameters are emptied first; the header is read as one block and
// taken only when all 36 bytes arrived (no field is checked). Then the
// parameter list loads, and its failure is the answer.
Kx::Result CKxCommand::Load(IKxStream* stream)
{
    return Kx::Guard([&] {
        m_params.Empty();
        std::array<uint8_t, Kx::kCmdHeaderSize> header{};
        Kx::Result r = stream->ReadBytes(Kx::kCmdHeaderSize, header.data());
        if (Kx::Failed(r))
            return r;
        // The new header stays in place even when the parameter list then fails to load.
        m_header = header;
        return m_params.Load(stream);
    });
}

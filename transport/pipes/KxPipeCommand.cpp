#include "KxPipeCommand.h"

namespace {

IKxSerialization* SerializationOf(IKxCommand* command)
{
    IKxSerialization* ser = nullptr;
    if (Kx::Failed(command->QueryInterface(IID_IKxSerializationNoRef, reinterpret_cast<void**>(&ser))))
        return nullptr;
    return ser;
}

} // namespace

Kx::Result ReadCommand(CKxPipe* pipe, IKxCommand* command)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!pipe || !command)
            return Kx::EKX_INVALID_POINTER;
        IKxSerialization* ser = SerializationOf(command);
        if (!ser)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        return pipe->ReadRecord(ser);
    });
}

Kx::Result WriteCommand(CKxPipe* pipe, IKxCommand* command)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!pipe || !command)
            return Kx::EKX_INVALID_POINTER;
        IKxSerialization* ser = SerializationOf(command);
        if (!ser)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        return pipe->WriteRecord(ser);
    });
}

Kx::Result ExchangeCommand(CKxPipe* pipe, IKxCommand* command)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!pipe || !command)
            return Kx::EKX_INVALID_POINTER;
        const uint32_t timeout = command->GetTimeout();
        if (timeout != 0)
            Kx::CheckResult(pipe->SetTimeouts(timeout, timeout));
        Kx::Result r = WriteCommand(pipe, command);
        // An end point that serves as many clients as it can closes a new
        // connection with a refusal: say so rather than "failed".
        if (r == Kx::EKX_FAILED && pipe->PeerRefused())
            return Kx::EKX_BUSY;
        if (Kx::Succeeded(r) && command->GetCallMode() == Kx::kCmdSynchronous)
            r = ReadCommand(pipe, command);
        return r;
    });
}

Kx::Result SaveCommandFrame(IKxCommand* command, std::vector<uint8_t>* frame)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!command || !frame)
            return Kx::EKX_INVALID_POINTER;
        IKxSerialization* ser = SerializationOf(command);
        if (!ser)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        CKxStreamLenCounter counter(false);
        Kx::CheckResult(ser->Save(&counter));
        const uint32_t size = counter.Total();
        if (size > CKxPipe::kMaxRecordBytes)
            return Kx::EKX_OUT_OF_RANGE;
        frame->assign(Kx::kFrameHeaderBytes + size, 0);
        Kx::PutFrameHeader(size, frame->data());
        CKxBufferStreamer body(frame->data() + Kx::kFrameHeaderBytes, size);
        Kx::CheckResult(ser->Save(&body));
        // A record whose two passes differ would desynchronise the peer.
        return body.Position() == size ? Kx::KX_OK : Kx::EKX_FAILED;
    });
}

Kx::Result LoadCommandFrame(std::vector<uint8_t>& frame, IKxCommand* command)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!command)
            return Kx::EKX_INVALID_POINTER;
        if (frame.size() < Kx::kFrameHeaderBytes ||
            Kx::GetFrameHeader(frame.data()) != frame.size() - Kx::kFrameHeaderBytes)
            return Kx::EKX_INVALID_VALUE;
        IKxSerialization* ser = SerializationOf(command);
        if (!ser)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        const auto size = static_cast<uint32_t>(frame.size() - Kx::kFrameHeaderBytes);
        CKxBufferStreamer body(frame.data() + Kx::kFrameHeaderBytes, size);
        Kx::CheckResult(ser->Load(&body));
        return body.Position() == size ? Kx::KX_OK : Kx::EKX_INVALID_VALUE;
    });
}

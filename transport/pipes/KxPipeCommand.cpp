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
        if (Kx::Succeeded(r) && command->GetCallMode() == Kx::kCmdSynchronous) {
            IKxSerialization* ser = SerializationOf(command);
            r = ser ? pipe->ReadReply(ser) : Kx::EKX_NOT_SUPPORTED_INTERFACE;
            // The command went out, so its answer is owed on this connection.
            // Given up on (a time-out, a cancel), it would still come and be
            // read as the answer to the next command: the connection ends
            // instead, and the peer sees it closed.
            if (Kx::Failed(r))
                pipe->EndConnection();
        }
        return r;
    });
}

Kx::Result SaveCommandFrame(IKxCommand* command, std::vector<uint8_t>* frame)
{
    size_t size = 0;
    const Kx::Result r = SaveCommandFrame(command, frame, &size);
    if (frame)
        frame->resize(size);
    return r;
}

Kx::Result SaveCommandFrame(IKxCommand* command, std::vector<uint8_t>* storage, size_t* frameBytes)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!command || !storage || !frameBytes)
            return Kx::EKX_INVALID_POINTER;
        *frameBytes = 0;
        IKxSerialization* ser = SerializationOf(command);
        if (!ser)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        CKxStreamLenCounter counter(false);
        Kx::CheckResult(ser->Save(&counter));
        const uint32_t size = counter.Total();
        if (size > CKxPipe::kMaxRecordBytes)
            return Kx::EKX_OUT_OF_RANGE;
        // The storage grows when too small and never shrinks, so that it is
        // not zero-filled again when reused; the save below writes every
        // byte of the frame, or no frame is reported.
        const size_t total = size_t{Kx::kFrameHeaderBytes} + size;
        if (storage->size() < total)
            storage->resize(total);
        Kx::PutFrameHeader(size, storage->data());
        CKxBufferStreamer body(storage->data() + Kx::kFrameHeaderBytes, size);
        Kx::CheckResult(ser->Save(&body));
        // A record whose two passes differ would desynchronise the peer.
        if (body.Position() != size)
            return Kx::EKX_FAILED;
        *frameBytes = total;
        return Kx::KX_OK;
    });
}

Kx::Result LoadCommandFrame(std::vector<uint8_t>& frame, IKxCommand* command)
{
    return LoadCommandFrame(frame.data(), frame.size(), command);
}

Kx::Result LoadCommandFrame(const uint8_t* frame, size_t frameBytes, IKxCommand* command,
                            std::shared_ptr<const void> keeper)
{
    return Kx::Guard([&]() -> Kx::Result {
        if (!command || (!frame && frameBytes != 0))
            return Kx::EKX_INVALID_POINTER;
        if (frameBytes < Kx::kFrameHeaderBytes || Kx::GetFrameHeader(frame) != frameBytes - Kx::kFrameHeaderBytes)
            return Kx::EKX_INVALID_VALUE;
        IKxSerialization* ser = SerializationOf(command);
        if (!ser)
            return Kx::EKX_NOT_SUPPORTED_INTERFACE;
        const auto size = static_cast<uint32_t>(frameBytes - Kx::kFrameHeaderBytes);
        // The streamer only reads here.
        CKxBufferStreamer body(const_cast<uint8_t*>(frame) + Kx::kFrameHeaderBytes, size);
        if (keeper)
            body.LendRuns(std::move(keeper));
        Kx::CheckResult(ser->Load(&body));
        return body.Position() == size ? Kx::KX_OK : Kx::EKX_INVALID_VALUE;
    });
}

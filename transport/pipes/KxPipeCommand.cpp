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

// Feeds arbitrary bytes to a pipe's record reader, as a hostile peer would
// send them, and reads records until the reader gives up. Nothing may crash,
// hang or read outside a record; every failure must end the connection.
#include "KxPipeCommand.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // More than the socket buffer would block the writer; the reader's
    // behaviour does not depend on larger inputs.
    if (size > 0x20000)
        return 0;
    Kx::Platform::LocalSocket near, far;
    if (Kx::Platform::LocalSocket::Pair(&near, &far) != Kx::KX_OK)
        return 0;
    CKxPipe pipe;
    if (pipe.Attach(std::move(near)) != Kx::KX_OK)
        return 0;
    if (pipe.SetTimeouts(1000, 1000) != Kx::KX_OK)
        std::abort();
    if (far.SendAll(data, size, 1000, nullptr) != Kx::KX_OK)
        return 0;
    far.Close();

    CKxPtr<CKxCommand> record;
    record.Attach(new CKxCommand(Kx::KxCmdId()));
    Kx::Result r = Kx::KX_OK;
    for (int i = 0; i < 4096 && r == Kx::KX_OK; ++i)
        r = ReadCommand(&pipe, record.Get());
    // The input always ends, so the reader must have stopped with a failure.
    if (r == Kx::KX_OK)
        std::abort();
    uint8_t byte = 0;
    uint32_t len = 1;
    if (pipe.Read(&len, &byte) == Kx::KX_OK)
        std::abort();
    return 0;
}

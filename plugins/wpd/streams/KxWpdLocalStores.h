#pragma once
// The two local stores a phone object's content passes through on its way
// to or from the phone: CKxResourceStreamMemory keeps the bytes in a byte
// array (contents below kMemoryStagingLimit), CKxResourceStreamTemp in a
// temporary file of the user's private temporary folder, removed when the
// stream goes. Both are reference-counted content streams of the framework
// (CKxResourceStreamT) whose fill and commit hooks do nothing: the phone
// stream (KxWpdResourceStream.h) adds them.

#include "KxContentStream.h"
#include "KxStorageSessionItf.h"

#include <QBuffer>
#include <QByteArray>
#include <QTemporaryFile>

namespace Kx::Wpd {

// Counted atomically, as it always was: the stream may be handed on to
// whichever thread reads or writes the phone's object.
class CKxResourceStreamMemory : public CKxResourceStreamCountedT<Kx::AtomicCount, QBuffer> {
public:
    CKxResourceStreamMemory() { m_device.setBuffer(&m_bytes); }

    // Opens the buffer for reading and writing (an open one stays open).
    Kx::Result Open();

protected:
    ~CKxResourceStreamMemory() override;
    Kx::Result OpenDevice(uint32_t) override { return Open(); }
    Kx::Result LoadContent(uint64_t) override { return Kx::KX_OK; }
    Kx::Result StoreContent(uint64_t) override { return Kx::KX_OK; }

private:
    QByteArray m_bytes;
};

class CKxResourceStreamTemp : public CKxResourceStreamFileT<QTemporaryFile> {
public:
    CKxResourceStreamTemp() = default;

    // Makes and opens a new temporary file in the private temporary folder;
    // EKX_FILE_OPENING_FAILED when it cannot.
    Kx::Result Open();

protected:
    ~CKxResourceStreamTemp() override = default;
    Kx::Result OpenDevice(uint32_t) override { return Open(); }
};

} // namespace Kx::Wpd

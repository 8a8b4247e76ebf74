#pragma once
// CKxDeviceStream: a read-only stream over a picture built into the engine
// program (a Qt resource), the device picture of a phone that has none of
// its own. Read copies from the position and moves it on; Seek takes any
// position up to the size.

#include "KxResStream.h"

#include <QResource>
#include <QString>

class CKxDeviceStream : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxResStream> {
public:
    CKxDeviceStream() = default;
    ~CKxDeviceStream() override = default;
    CKxDeviceStream(const CKxDeviceStream&) = delete;
    CKxDeviceStream& operator=(const CKxDeviceStream&) = delete;

    // Names the built-in resource (":/Generic"); true when it exists and
    // holds bytes.
    bool SetResourceName(const QString& name);

    Kx::Result GetSize(uint64_t* size) override;
    Kx::Result SetSize(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t reserved) override;
    Kx::Result Write(uint32_t*, const void*) override { return Kx::EKX_NOT_SUPPORTED; }
    // Past the size: Kx::EKX_OUT_OF_RANGE and the position stays.
    Kx::Result Seek(uint64_t pos) override;
    Kx::Result Flush(uint32_t) override { return Kx::KX_OK; }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Close() override { return Kx::KX_OK; }
    Kx::Result SetTransferNotifications(IKxUnknown*) override { return Kx::KX_OK; }

private:
    QByteArray m_bytes;
    uint32_t m_position = 0;
};

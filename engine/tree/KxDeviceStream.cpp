/*
 * Loads a named resource whole into memory and serves reads from there. Until SetResourceName
 * succeeds, GetSize answers 0 and Read fails. Read and Seek share m_position and keep it between 0
 * and the size.
 */
#include "KxDeviceStream.h"

#include <cstring>

bool CKxDeviceStream::SetResourceName(const QString& name)
{
    // Cleared before the name is checked, so a failed call leaves an empty stream and not the
    // previous picture.
    m_position = 0;
    m_bytes.clear();
    if (name.isEmpty())
        return false;
    QResource resource(name);
    if (!resource.isValid() || resource.size() <= 0)
        return false;
    m_bytes = resource.uncompressedData();
    return !m_bytes.isEmpty();
}

Kx::Result CKxDeviceStream::GetSize(uint64_t* size)
{
    if (!size)
        return Kx::EKX_INVALID_POINTER;
    *size = static_cast<uint64_t>(m_bytes.size());
    return Kx::KX_OK;
}

Kx::Result CKxDeviceStream::Read(uint32_t* len, void* dst, uint32_t)
{
    if (!len)
        return Kx::EKX_INVALID_POINTER;
    if (m_bytes.isEmpty())
        return Kx::EKX_FAILED;
    const uint64_t size = static_cast<uint64_t>(m_bytes.size());
    const uint64_t left = m_position < size ? size - m_position : 0;
    // A request past the end is cut: with 100 bytes, position 90 and *len 40, ten are copied and
    // *len becomes 10. At the end *len becomes 0, still with KX_OK.
    if (*len > left)
        *len = static_cast<uint32_t>(left);
    if (*len == 0)
        return Kx::KX_OK;
    if (!dst)
        return Kx::EKX_INVALID_POINTER;
    std::memcpy(dst, m_bytes.constData() + m_position, *len);
    // A reader that goes on without a Seek gets the next bytes, not the
    // same ones again.
    m_position += *len;
    return Kx::KX_OK;
}

Kx::Result CKxDeviceStream::Seek(uint64_t pos)
{
    if (pos > static_cast<uint64_t>(m_bytes.size()))
        return Kx::EKX_OUT_OF_RANGE;
    m_position = static_cast<uint32_t>(pos);
    return Kx::KX_OK;
}

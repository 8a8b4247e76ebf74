/*
 * Opens the memory and temporary-file devices behind two content streams; opening one that is
 * already open answers KX_OK and changes nothing.
 */
#include "KxWpdLocalStores.h"

#include "KxFolders.h"

#include <QDir>

namespace Kx::Wpd {

Kx::Result CKxResourceStreamMemory::Open()
{
    if (m_device.isOpen())
        return Kx::KX_OK;
    return m_device.open(QIODevice::ReadWrite) ? Kx::KX_OK : Kx::EKX_FILE_OPENING_FAILED;
}

CKxResourceStreamMemory::~CKxResourceStreamMemory()
{
    // The buffer goes before the base closes its device.
    if (m_device.isOpen())
        m_device.close();
}

Kx::Result CKxResourceStreamTemp::Open()
{
    if (m_device.isOpen())
        return Kx::KX_OK;
    std::string folder;
    if (Kx::Failed(Kx::Platform::PrivateTempFolder(&folder)))
        return Kx::EKX_FILE_OPENING_FAILED;
    // QTemporaryFile replaces the XXXXXX with characters that make the name unique when it opens,
    // so the template has to be set first.
    m_device.setFileTemplate(QDir(QString::fromStdString(folder)).filePath(QStringLiteral("kxwpd-XXXXXX")));
    m_device.setAutoRemove(true);
    return m_device.open() ? Kx::KX_OK : Kx::EKX_FILE_OPENING_FAILED;
}

} // namespace Kx::Wpd

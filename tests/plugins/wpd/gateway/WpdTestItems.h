#pragma once
// Framework objects for the gateway to make phone objects of, shared by the
// gateway tests and benchmarks: a file item whose content is a local file.

#include "KxFileStream.h"
#include "KxGenObject.h"
#include "KxWpdManagerItf.h"
#include "KxWpdPropertyMaps.h"

#include <QString>

#include <string>

namespace WpdTest {

// Hands out a local file as an object's content.
class LocalContent : public CKxSingleInterfaceT<IKxResourceManager> {
public:
    explicit LocalContent(std::string path) : m_path(std::move(path)) {}
    Kx::Result GetResourceIds(IKxGuidList**, uint32_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetSupportedResources(IKxGuidList**) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetResourceInfo(Kx::Guid, IKxPropertyList**, uint8_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result SetResourceInfo(Kx::Guid, IKxPropertyList*, uint8_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result CreateResource(Kx::Guid, uint64_t, IKxResStream**, IKxPropertyList*, uint8_t) override
    {
        return Kx::EKX_NOT_SUPPORTED;
    }
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t) override
    {
        if (id != Kx::Wpd::kKxResourceContent || mode != 1)
            return Kx::EKX_NOT_FOUND;
        CKxPtr<CKxFileStream> stream(new CKxFileStream());
        const std::u16string path = QString::fromStdString(m_path).toStdU16String();
        const Kx::Result r = stream->Open(path.c_str(), 1, false);
        if (Kx::Failed(r))
            return r;
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    }
    Kx::Result DeleteResource(Kx::Guid, uint8_t) override { return Kx::EKX_NOT_SUPPORTED; }

private:
    std::string m_path;
};

// A file object (class 7) named `name` whose content is the file at `path`;
// null when it cannot be made.
inline CKxPtr<IKxObject> LocalFileItem(const std::u16string& name, const std::string& path)
{
    CKxPtr<IKxObject> item(new CKxGenObject());
    CKxPtr<CKxVariant> value(new CKxVariant(name.c_str()));
    CKxPtr<IKxObjectInternal> internal;
    CKxPtr<LocalContent> content(new LocalContent(path));
    if (Kx::Failed(item->SetClass(Kx::kClassItem)) || Kx::Failed(item->SetProperty(Kx::Wpd::kKxFileNameKey, value)) ||
        Kx::Failed(internal.QueryFrom(item.Get())) ||
        Kx::Failed(internal->SetResourceManager(static_cast<IKxResourceManager*>(content.Get()))))
        return {};
    return item;
}

} // namespace WpdTest

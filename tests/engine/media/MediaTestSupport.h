#pragma once
// What the media engine suites share: a plug-in registry with nothing to
// store, hints, GUID lists read back, result streams read whole, and the
// transcode engine's temporary files.

#include "KxEngineParts.h"
#include "KxFolders.h"
#include "KxListItf.h"
#include "KxResStream.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace KxTest {

// A registry whose registrations are fixed by the test: only the queries and
// LoadObject are left to it.
class FixedPluginRegistry : public CKxPluginRegistry {
public:
    Kx::Result Initialize() override { return Kx::KX_OK; }
    Kx::Result Uninitialize() override { return Kx::KX_OK; }
    Kx::Result StoreRegistration(const Kx::Guid&, const Kx::Guid&, const std::u16string&, IKxParamList*) override
    {
        return Kx::EKX_NOT_SUPPORTED;
    }
    Kx::Result RemoveRegistration(const Kx::Guid&) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result GetModulePath(const Kx::Guid&, std::u16string*) override { return Kx::EKX_NOT_SUPPORTED; }
};

// A hint naming a file or an extension.
inline CKxPtr<CKxVariant> TextHint(const char16_t* text)
{
    CKxPtr<CKxVariant> v(new CKxVariant);
    CKxPtr<CKxString> s(new CKxString(text));
    EXPECT_EQ(v->SetString(s), Kx::KX_OK);
    return v;
}

// A hint naming a format.
inline CKxPtr<CKxVariant> FormatHint(Kx::Guid format)
{
    CKxPtr<CKxVariant> v(new CKxVariant);
    EXPECT_EQ(v->SetGuid(format), Kx::KX_OK);
    return v;
}

inline std::vector<Kx::Guid> GuidsOf(IKxGuidList* list)
{
    std::vector<Kx::Guid> out;
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
        Kx::Guid g;
        EXPECT_EQ(list->GetAt(i, &g), Kx::KX_OK);
        out.push_back(g);
    }
    return out;
}

// The stream's bytes from its position to its size.
inline std::string ReadAll(IKxResStream* stream)
{
    uint64_t size = 0;
    EXPECT_EQ(stream->GetSize(&size), Kx::KX_OK);
    std::string bytes(size, '\0');
    uint32_t len = static_cast<uint32_t>(size);
    if (len) {
        EXPECT_EQ(stream->Read(&len, bytes.data(), 0), Kx::KX_OK);
    }
    bytes.resize(len);
    return bytes;
}

// The transcode engine's files in the private temporary folder.
inline std::set<std::string> TranscodeTempFiles()
{
    std::string folder;
    EXPECT_EQ(Kx::Platform::PrivateTempFolder(&folder), Kx::KX_OK);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("InputData_", 0) == 0 || name.rfind("TranscodedData_", 0) == 0)
            names.insert(entry.path().string());
    }
    return names;
}

} // namespace KxTest

#pragma once
// A test's client program on libKxAPI: the library loaded by name and bound
// by export name, as an application loads it (KX_API_LIBRARY, which each
// client test program defines), the session the test opens on it, and the
// walks the client tests make through the engine's tree.

#include "KxApiLoader.h"
#include "KxGuid.h"
#include "KxTestObjects.h"
#include "KxTestWait.h"
#include "KxUnknown.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KxTest {

class ClientApi : public KxApiLoader {
public:
    ClientApi() : KxApiLoader(KX_API_LIBRARY) {}
    // Ends the calling thread's session once Open has made one: a test that
    // ended it already leaves nothing to end, which is fine too.
    ~ClientApi()
    {
        if (m_opened)
            Kx::IgnoreResult(Terminate(m_handle, 0));
    }
    ClientApi(const ClientApi&) = delete;
    ClientApi& operator=(const ClientApi&) = delete;

    // Opens the calling thread's session (Initialize); Handle() names it.
    Kx::Result Open(int32_t apiVersion = 10)
    {
        const Kx::Result opened = Initialize(apiVersion, &m_handle);
        m_opened = m_opened || Kx::Succeeded(opened);
        return opened;
    }
    uint32_t Handle() const { return m_handle; }

    // The children of `parent` as the session lists them with `flags`.
    std::vector<CKxPtr<IKxObject>> List(IKxObject* parent, uint32_t flags = 1)
    {
        std::vector<CKxPtr<IKxObject>> out;
        CKxPtr<IKxObjectEnumerator> e;
        EXPECT_EQ(EnumObjectsBegin(m_handle, flags, parent, e.ResetForOutput()), Kx::KX_OK);
        if (!e)
            return out;
        CKxPtr<IKxObject> child;
        while (EnumObjectsNext(e.Get(), child.ResetForOutput()) == Kx::KX_OK && child)
            out.push_back(child);
        EXPECT_EQ(EnumObjectsEnd(e.Detach()), Kx::KX_OK);
        return out;
    }

    // The same children by name.
    std::map<std::u16string, CKxPtr<IKxObject>> Children(IKxObject* parent, uint32_t flags = 1)
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        for (CKxPtr<IKxObject>& child : List(parent, flags))
            out[NameOf(child)] = child;
        return out;
    }

    // The phone at `devicePath` on the phones' bus. The engine makes it once
    // a listing of the bus has seen the phone, so the root and the bus are
    // listed until it is there.
    CKxPtr<IKxObject> Phone(const std::u16string& devicePath)
    {
        Kx::Guid device;
        EXPECT_EQ(Kx::MakeNameId(devicePath.c_str(), &device), Kx::KX_OK);
        CKxPtr<IKxObject> phone;
        EXPECT_TRUE(WaitUntil("the phone is listed", [&] {
            CKxPtr<IKxObject> root, bus;
            if (Kx::Succeeded(GetObject(m_handle, kRootStorageId, kRootObjectId, root.ResetForOutput())) && root)
                List(root, 0);
            if (Kx::Succeeded(GetObject(m_handle, kRootStorageId, kPhoneBusId, bus.ResetForOutput())) && bus)
                List(bus);
            return Kx::Succeeded(GetObject(m_handle, kPhoneBusId, device, phone.ResetForOutput())) && phone;
        }));
        return phone;
    }

private:
    // The engine's tree as a client reaches it: the root object in its
    // storage, and the phones' bus below the root.
    static constexpr Kx::Guid kRootStorageId = Kx::Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
    static constexpr Kx::Guid kRootObjectId = Kx::Guid::FromString("{02CFEDE0-D4A2-F943-8A8E-D590C3A96A8F}");
    static constexpr Kx::Guid kPhoneBusId = Kx::Guid::FromString("{C6914BF3-E021-ACE9-3E43-F2377036E696}");

    uint32_t m_handle = 0;
    bool m_opened = false;
};

} // namespace KxTest

#pragma once
// What the client wrapper's benchmarks share: a scratch home and install
// folder for the whole run that holds the real engine, the client library
// and the test storage plug-in (KX_ENGINE_PROGRAM, KX_API_LIBRARY and
// KX_TEST_STORAGE_PLUGIN name them), and the wrapper's session on it; the
// engine is asked to end with the last session.
#include "CKxAPI.h"
#include "KxBenchScratchInstall.h"
#include "KxObjectItf.h"
#include "QKxApi.h"
#include "TestStorageIds.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace KxBench {

class WrapperInstall {
public:
    // `name` starts the scratch folder's name. `prepare(root)` runs once the
    // folder and the variables are set and before the session opens (the
    // benchmark's own variables and files); false from it, or any failing
    // step, leaves the install not ready.
    template <class Prepare>
    WrapperInstall(const char* name, Prepare prepare)
    {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
        if (!mkdtemp(tmpl.data()))
            return;
        m_root = tmpl;
        UseScratchInstall(m_root);
        if (!prepare(m_root))
            return;
        fs::create_symlink(KX_ENGINE_PROGRAM, m_root / "install" / "KxEngine");
        fs::create_symlink(KX_API_LIBRARY, m_root / "install" / "libKxAPI.so");
        AddScratchPlugin(m_root, KX_TEST_STORAGE_PLUGIN, "KxTestStoragePlugin.so");
        m_ready = m_api.Initialize() == Kx::KX_OK;
    }
    // The caller lets go of its engine objects first.
    ~WrapperInstall()
    {
        if (m_ready)
            Kx::IgnoreResult(m_api.Terminate(0x80000000)); // the run is over either way
        std::error_code ec;
        if (!m_root.empty())
            std::filesystem::remove_all(m_root, ec);
    }
    WrapperInstall(const WrapperInstall&) = delete;
    WrapperInstall& operator=(const WrapperInstall&) = delete;

    bool Ready() const { return m_ready; }
    uint32_t Session() const { return m_api.session(); }

    // The test storage plug-in's bus; null when it cannot be opened.
    CKxPtr<IKxObject> Bus()
    {
        static const Kx::Guid kRootStorage = Kx::Guid::FromString("{A61BF635-6CAB-E84C-8376-E60D2D6BE8FA}");
        CKxPtr<IKxObject> bus;
        if (!m_ready ||
            Kx::CKxAPI::instance().GetObject(Session(), kRootStorage, KxTestStorage::kBus, bus.ResetForOutput()) !=
                Kx::KX_OK)
            return {};
        return bus;
    }

    // The child `id` of `parent`, from a listing through the exports; null
    // for a null parent or when it is not found.
    CKxPtr<IKxObject> Child(IKxObject* parent, const Kx::Guid& id)
    {
        Kx::CKxAPI& api = Kx::CKxAPI::instance();
        CKxPtr<IKxObjectEnumerator> e;
        if (parent == nullptr || api.EnumObjectsBegin(Session(), 0, parent, e.ResetForOutput()) != Kx::KX_OK)
            return {};
        CKxPtr<IKxObject> found, child;
        while (!found && api.EnumObjectsNext(e.Get(), child.ResetForOutput()) == Kx::KX_OK) {
            Kx::Guid oid;
            if (child->GetOid(&oid) == Kx::KX_OK && oid == id)
                found = child;
        }
        Kx::IgnoreResult(api.EnumObjectsEnd(e.Detach())); // the child is found or not: closing loses nothing
        return found;
    }

private:
    std::filesystem::path m_root;
    Kx::App::QKxApi m_api;
    bool m_ready = false;
};

} // namespace KxBench

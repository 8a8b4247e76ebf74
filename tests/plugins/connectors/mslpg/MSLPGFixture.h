#pragma once
// What the photo-gallery suites share: the gallery's settings written into
// the machine's and the user's settings files, a tree of media files copied
// from the committed fixtures, and an engine of this process with a common
// file repository on its database that the storage reaches through its
// interface map, as the multimedia service hands it on.
#include "KxConnectorTestRepository.h"
#include "KxConnectorTestSupport.h"
#include "KxEngineHarness.h"
#include "KxFsHelpers.h"
#include "KxMSLPGIds.h"
#include "KxMSLPGStorage.h"
#include "KxResourceManager.h"
#include "KxScopedEnv.h"
#include "KxTestStorage.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace MslpgTest {

namespace fs = std::filesystem;
using Kx::Guid;

inline QString Q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

inline void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A picture or a video (by the name's extension) from the fixtures.
inline void PutMedia(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::string ext = path.extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool video = ext == ".mp4" || ext == ".mov" || ext == ".avi";
    fs::copy_file(fs::path(KX_FIXTURES) / (video ? "mp4/video.mp4" : "images/jpeg/grey.jpg"), path,
                  fs::copy_options::overwrite_existing);
}

// The gallery's settings: the machine's file says whether it is installed
// (and which system version the connector follows), the user's file lists
// the scoped folders.
class GallerySettings {
public:
    GallerySettings(fs::path machine, fs::path user) : m_machine(std::move(machine)), m_user(std::move(user)) {}

    // "ApplicationName" as the raw settings text (empty optional: none).
    void SetInstalled(std::optional<std::string> applicationName)
    {
        m_application = std::move(applicationName);
        WriteMachine();
    }
    void SetWindowsVersion(std::optional<std::string> version)
    {
        m_version = std::move(version);
        WriteMachine();
    }
    // "GalleryScopedFolders" as the raw settings text (empty optional: none).
    void SetScopedText(std::optional<std::string> text)
    {
        WriteText(m_user, text ? "[Software\\Microsoft\\Windows%20Live\\Photo%20Gallery]\nGalleryScopedFolders=" +
                                     *text + "\n"
                               : "[General]\nOther=1\n");
    }
    void SetScoped(const std::vector<fs::path>& folders)
    {
        std::string text;
        for (const fs::path& f : folders)
            text += (text.empty() ? "" : ", ") + f.string();
        SetScopedText(folders.empty() ? std::optional<std::string>() : text);
    }

private:
    void WriteMachine()
    {
        std::string text;
        if (m_application)
            text += "[SOFTWARE\\Microsoft\\Windows%20Live\\Photo%20Gallery\\Capabilities]\nApplicationName=" +
                    *m_application + "\n";
        if (m_version)
            text += "[Platform]\nWindowsVersion=" + *m_version + "\n";
        WriteText(m_machine, text.empty() ? "[General]\nOther=1\n" : text);
    }

    fs::path m_machine, m_user;
    std::optional<std::string> m_application, m_version;
};

class GalleryEngineTest : public EngineTest {
protected:
    void SetUp() override
    {
        CKxBufResourceManager::InstallAsDefault(); // as the engine does at start
        m_root = fs::canonical(m_home.Root());
        m_machineEnv.emplace("KX_MACHINE_CONFIG", (m_root / "machine.conf").string());
        m_settings.emplace(m_root / "machine.conf", m_root / "config" / "Halvern" / "Kestrix.conf");
        m_settings->SetInstalled("Gallery");
        m_gallery = m_root / "gallery";
        fs::create_directories(m_gallery);
        fs::create_directories(m_root / "home" / "Pictures");
        fs::create_directories(m_root / "home" / "Videos");
        EngineTest::SetUp();
        OpenRepository();
    }
    void TearDown() override
    {
        for (auto& storage : m_storages) {
            EXPECT_EQ(storage->Uninitialize(), Kx::KX_OK);
        }
        EngineTest::TearDown();
        m_storages.clear();
        if (m_repo) {
            EXPECT_EQ(m_repo->Shutdown(), Kx::KX_OK);
        }
        m_repo.Release();
    }

    // The worker writes the records it is asked for, but tells no watcher
    // on its own while a test runs.
    void OpenRepository() { m_repo = KxTest::StartRepository(m_engine.get()); }

    // The storage, initialised with the engine's access and the repository
    // and placed in the engine's tree as a storage stands below its service.
    CKxPtr<CKxMSLPGStorage> MakeStorage()
    {
        CKxPtr<CKxMSLPGStorage> storage(new CKxMSLPGStorage());
        EXPECT_EQ(storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        EXPECT_EQ(storage->SetInterface(IID_IKxCommonFileRepository,
                                        static_cast<IKxCommonFileRepository*>(m_repo.Get())),
                  Kx::KX_OK);
        EXPECT_EQ(storage->Initialize(), Kx::KX_OK);
        if (!m_tree) {
            m_tree.Assign(new TreeStore());
            EXPECT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
        }
        EXPECT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(storage.Get())), Kx::KX_OK);
        m_storages.emplace_back(storage.Get());
        return storage;
    }
    // Ends a storage made by MakeStorage, as the engine does when it stops;
    // a storage made next takes its place in the tree.
    void EndStorage(CKxPtr<CKxMSLPGStorage>& storage)
    {
        EXPECT_EQ(storage->Uninitialize(), Kx::KX_OK);
        std::erase_if(m_storages, [&](const CKxPtr<CKxMSLPGStorage>& s) { return s.Get() == storage.Get(); });
        storage.Release();
    }

    CKxPtr<IKxObject> Child(IKxObject* parent, const Guid& id)
    {
        for (auto& child : KxTest::ListChildren(parent)) {
            if (KxTest::OidOf(child) == id)
                return child;
        }
        ADD_FAILURE() << "no such child";
        return {};
    }

    fs::path m_root, m_gallery;
    std::optional<KxTest::ScopedEnv> m_machineEnv;
    std::optional<GallerySettings> m_settings;
    CKxPtr<CKxCommonFileRepository> m_repo;
    std::vector<CKxPtr<CKxMSLPGStorage>> m_storages;
};

} // namespace MslpgTest

#pragma once
// A media storage in an engine of this process, as the multimedia service
// places one: over the real common file repository on the engine's
// database, in the engine's tree, listed once.
#include "KxConnectorTestRepository.h"
#include "KxConnectorTestSupport.h"
#include "KxEngineHarness.h"
#include "KxResourceManager.h"

template <class Storage>
class MediaStorageTest : public EngineTest {
protected:
    // Starts the engine and the repository, and the storage with `device`
    // (may be null) as the device it lies below and `id` as its id (null:
    // the one it gives itself).
    void StartStorage(IKxDeviceAccess* device = nullptr, const Kx::Guid& id = Kx::Guid())
    {
        CKxBufResourceManager::InstallAsDefault(); // as the engine does at start
        EngineTest::SetUp();
        m_repository = KxTest::StartRepository(m_engine.get());
        m_storage.Assign(new Storage());
        if (!id.IsNull()) {
            ASSERT_EQ(m_storage->SetOid(id), Kx::KX_OK);
        }
        ASSERT_EQ(m_storage->SetInterface(IID_IKxEngineAccess, static_cast<IKxEngineAccess*>(m_engine.get())),
                  Kx::KX_OK);
        ASSERT_EQ(m_storage->SetInterface(IID_IKxCommonFileRepository,
                                          static_cast<IKxCommonFileRepository*>(m_repository.Get())),
                  Kx::KX_OK);
        if (device) {
            ASSERT_EQ(m_storage->SetInterface(IID_IKxDeviceAccess, device), Kx::KX_OK);
        }
        ASSERT_EQ(m_storage->Initialize(), Kx::KX_OK);
        m_tree.Assign(new TreeStore());
        ASSERT_EQ(m_engine->RegisterStorage(m_treeId, static_cast<IKxObjectStorage*>(m_tree.Get())), Kx::KX_OK);
        ASSERT_EQ(m_tree->AddStaticObject(static_cast<IKxObject*>(m_storage.Get())), Kx::KX_OK);
        KxTest::ListChildren(m_storage);
    }
    void TearDown() override
    {
        if (m_storage) {
            EXPECT_EQ(m_storage->Uninitialize(), Kx::KX_OK);
        }
        m_storage.Release();
        EngineTest::TearDown();
        if (m_repository) {
            EXPECT_EQ(m_repository->Shutdown(), Kx::KX_OK);
        }
        m_repository.Release();
    }

    CKxPtr<IKxObject> Child(IKxObject* container, const Kx::Guid& id)
    {
        CKxPtr<IKxObjectEnumerator> e;
        CKxPtr<IKxObject> out;
        EXPECT_EQ(e.QueryFrom(container), Kx::KX_OK);
        EXPECT_EQ(e->GetObject(id, out.ResetForOutput()), Kx::KX_OK);
        return out;
    }

    CKxPtr<CKxCommonFileRepository> m_repository;
    CKxPtr<Storage> m_storage;
};

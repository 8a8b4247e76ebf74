#pragma once
// The common file repository a media-player storage reaches through its
// interface map, as the multimedia service publishes it: the real one,
// started on a database of its own that the engine makes.

#include "KxCommonFileRepository.h"
#include "KxEngineAccess.h"
#include "KxGuid.h"

#include <gtest/gtest.h>

namespace KxTest {

template <class Repository = CKxCommonFileRepository>
CKxPtr<Repository> StartRepository(IKxEngineAccess* engine)
{
    CKxRepositorySettings quick;
    quick.lockWaitMs = 5000;
    quick.deleteRetryMs = 1;
    quick.idleWaitMs = quick.watchWaitMs = 600000; // the worker runs when asked, never by itself
    CKxPtr<IKxDatabase> db;
    EXPECT_EQ(engine->CreateDatabase(db.ResetForOutput()), Kx::KX_OK);
    const std::u16string name = Kx::FormatObjectId(Kx::Repository::kRepositoryObjectId);
    EXPECT_EQ(db->Open(Kx::Repository::kRepositoryObjectId, name.c_str(), Kx::Db::kOpenResources, nullptr),
              Kx::KX_OK);
    CKxPtr<Repository> repository(new Repository(quick));
    repository->SetDatabase(db);
    EXPECT_EQ(repository->Start(), Kx::KX_OK);
    return repository;
}

} // namespace KxTest

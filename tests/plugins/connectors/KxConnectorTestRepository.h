#pragma once
// The common file repository a connector storage reaches through its
// interface map, as the multimedia service publishes it: the real one,
// started on a database of its own that the engine makes, and the same with
// imports that copy a file, which the shipped repository does not do yet.

#include "KxCommonFileRepository.h"
#include "KxEngineAccess.h"
#include "KxFileSystemIds.h"
#include "KxFsHelpers.h"
#include "KxGuid.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>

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

// The real repository, whose imports copy the source's file (its "File
// path" and "File name") into the target folder under its own name: the
// copying itself belongs to the repository, a library only chooses the
// folder and takes the result. A file of that name already in the folder
// is answered EKX_ALREADY_EXIST, with its path in `folder`.
class CopyingRepository : public CKxCommonFileRepository {
public:
    using CKxCommonFileRepository::CKxCommonFileRepository;
    Kx::Result ImportFile(QString& folder, IKxObject* source, IKxObject*, uint32_t, IKxObject** out,
                          IKxStorageSession*) override
    {
        ++imports;
        QString from, name;
        if (!Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFilePath, &from) ||
            !Kx::FileSystem::TextProperty(source, Kx::FileSystem::kKeyFileName, &name))
            return Kx::EKX_INVALID_PARAMETER;
        const QString target = folder + u'/' + name;
        folder = target;
        if (QFileInfo::exists(target))
            return Kx::EKX_ALREADY_EXIST;
        if (!QFile::copy(from + u'/' + name, target))
            return Kx::EKX_FILE_WRITING_FAILED;
        return GetFileObject(folder, out, 0);
    }
    std::atomic<int> imports{0};

protected:
    ~CopyingRepository() override = default;
};

} // namespace KxTest

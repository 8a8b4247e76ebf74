// Container wrappers over the real client library and engine: immediate
// operations on the test storage plug-in's container, its templates and
// information commands, what empty wrappers answer, and the references of a
// contact group.
#include "QKxEnumObject.h"
#include "QKxPersonalData.h"
#include "WrapperEngineSupport.h"

#include <gtest/gtest.h>

#include "KxListItf.h"

#include <memory>

using namespace Kx::App;

using Kx::KX_OK;
using namespace KxWrapperTest;

namespace {

using ContainerEngine = TestStorageEngine;

// The names the container lists now, refreshed.
QStringList Names(QKxEnumObject& container)
{
    QKxEnumContext context;
    EXPECT_EQ(container.enumObjects(Kx::kEnumOptRefresh, context), KX_OK);
    return Walk(context);
}

} // namespace

TEST_F(ContainerEngine, AddCopyAndDeleteRunAtOnce)
{
    Probe song;
    ASSERT_EQ(song.createEngineObject(Kx::kClassItem, QKxTypeId::kAudio), KX_OK);
    ASSERT_EQ(song.setName("song"), KX_OK);
    ASSERT_EQ(m_container->addObject(&song), KX_OK);
    EXPECT_EQ(m_container->getLastError(), KX_OK);
    EXPECT_TRUE(Names(*m_container).contains("song"));

    // The copy's id comes back in the caller's id; a failure keeps it.
    std::unique_ptr<QKxObject> folder = ChildOf(*m_container, KxTestStorage::kFolder);
    ASSERT_TRUE(folder);
    const QUuid source = guidToQUuid(KxTestStorage::ChildId(1));
    QUuid id = source;
    ASSERT_EQ(m_container->copyObject(id, folder.get()), KX_OK);
    EXPECT_NE(id, source);
    EXPECT_FALSE(id.isNull());
    auto* folderContainer = qobject_cast<QKxEnumObject*>(folder.get());
    ASSERT_NE(folderContainer, nullptr);
    EXPECT_TRUE(Names(*folderContainer).contains("item 1"));
    std::unique_ptr<QKxObject> copy = ChildOf(*folderContainer, quuidToGuid(id));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getName(), QString("item 1"));

    const QUuid missing("{7e57c500-0000-4000-8000-0000000dead0}");
    QUuid kept = missing;
    const Kx::Result failed = m_container->copyObject(kept, folder.get());
    EXPECT_TRUE(Kx::Failed(failed));
    EXPECT_EQ(m_container->getLastError(), failed) << "the failure reaches the last error";
    EXPECT_EQ(kept, missing);

    // A refused add and a delete.
    Probe refused;
    ASSERT_EQ(refused.createEngineObject(Kx::kClassItem, QKxTypeId::kImage), KX_OK);
    ASSERT_EQ(refused.setName(QString::fromUtf16(KxTestStorage::kRefusedName)), KX_OK);
    EXPECT_EQ(m_container->addObject(&refused), Kx::EKX_NOT_ALLOWED);
    EXPECT_EQ(m_container->getLastError(), Kx::EKX_NOT_ALLOWED);
    ASSERT_EQ(m_container->deleteObject(guidToQUuid(KxTestStorage::ChildId(0)), 0), KX_OK);
    EXPECT_FALSE(Names(*m_container).contains("item 0"));
}

TEST_F(ContainerEngine, WrongArgumentsAndEmptyWrappersAnswerWithoutACall)
{
    QKxContainerObject empty;
    QKxObject emptyChild;
    Probe child;
    ASSERT_EQ(child.createEngineObject(Kx::kClassItem, QKxTypeId::kFile), KX_OK);
    QUuid id = guidToQUuid(KxTestStorage::ChildId(0));
    const QUuid before = id;
    struct Case {
        const char* what;
        std::function<Kx::Result()> run;
        Kx::Result expected;
    };
    const Case cases[] = {
        {"add of a null child", [&] { return m_container->addObject(nullptr); }, Kx::EKX_INVALID_PARAMETER},
        {"add of an empty child", [&] { return m_container->addObject(&emptyChild); }, Kx::EKX_INVALID_PARAMETER},
        {"update of an empty child", [&] { return m_container->updateObject(&emptyChild); },
         Kx::EKX_INVALID_PARAMETER},
        {"copy into a null target", [&] { return m_container->copyObject(id, nullptr); }, Kx::EKX_INVALID_PARAMETER},
        {"move into an empty target", [&] { return m_container->moveObject(id, &emptyChild); },
         Kx::EKX_INVALID_PARAMETER},
        {"add into an empty container", [&] { return empty.addObject(&child); }, Kx::EKX_NOT_INITIALIZED},
        {"delete in an empty container", [&] { return empty.deleteObject(id, 0); }, Kx::EKX_NOT_INITIALIZED},
        {"templates of an empty container",
         [&] {
             QKxObjectList list;
             return empty.getSupportedObjects(list);
         },
         Kx::EKX_NOT_INITIALIZED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), c.expected);
    }
    EXPECT_EQ(id, before);

    // The library size answers as a property reader; the folder content as
    // the identity getters. Neither touches the caller's values.
    quint64 size = 7;
    quint32 folders = 1;
    quint32 files = 2;
    EXPECT_EQ(empty.getLibrarySize(size), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(empty.getLibrarySize(size, QKxOidList{id}), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(empty.getFolderContent(folders, files, size), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(folders, 1u);
    EXPECT_EQ(files, 2u);
}

TEST_F(ContainerEngine, TemplatesAndInformationCommandsComeFromTheEngine)
{
    // What the client library answers reaches the caller unchanged: the
    // container's templates, wrapped in its order.
    {
        CKxPtr<IKxObjectManager> manager;
        ASSERT_EQ(manager.QueryFrom(m_container->engineObject()), KX_OK);
        CKxPtr<IKxObjectList> list;
        ASSERT_EQ(manager->GetSupportedObjects(list.ResetForOutput()), KX_OK);
        EXPECT_EQ(list->GetCount(), 5u);
    }
    QKxObjectList templates;
    EXPECT_EQ(m_container->getSupportedObjects(templates), KX_OK);
    EXPECT_EQ(m_container->getLastError(), KX_OK);
    QList<QUuid> types;
    for (QKxObject* t : templates)
        types << t->getType();
    EXPECT_EQ(types, QList<QUuid>({guidToQUuid(KxTestStorage::kTypeFolder), guidToQUuid(KxTestStorage::kTypeFile),
                                   guidToQUuid(KxTestStorage::kTypeAudio), guidToQUuid(KxTestStorage::kTypeVideo),
                                   guidToQUuid(KxTestStorage::kTypeImage)}));

    // Below the container: the folder, three generated items and the three
    // of the folder, with their sizes.
    quint32 folders = 0;
    quint32 files = 0;
    quint64 bytes = 0;
    ASSERT_EQ(m_container->getFolderContent(folders, files, bytes), KX_OK);
    EXPECT_EQ(folders, 1u);
    EXPECT_EQ(files, m_children + KxTestStorage::kFolderChildren);
    EXPECT_EQ(bytes, 2 * (KxTestStorage::ChildSize(0) + KxTestStorage::ChildSize(1) + KxTestStorage::ChildSize(2)));

    // The library size is what the storage's database holds: nothing for
    // the contacts, whose items have no file size; every form is answered.
    quint64 size = 9;
    QKxContainerObject library(m_contacts->library.Get());
    EXPECT_EQ(library.getLibrarySize(size), KX_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(library.getLibrarySize(size, QDateTime::fromSecsSinceEpoch(0)), KX_OK);
    EXPECT_EQ(library.getLibrarySize(size, QKxOidList{guidToQUuid(KxTestStorage::ChildId(0))}), KX_OK);
    EXPECT_EQ(library.getLibrarySize(size, QDateTime()), Kx::EKX_INVALID_PARAMETER) << "an invalid time is not sent";
}

TEST_F(ContainerEngine, AContactGroupsReferencesAreWrittenAndReadBack)
{
    Probe made;
    ASSERT_EQ(made.createEngineObject(Kx::kClassContainer, QKxTypeId::kContactGroup), KX_OK);
    ASSERT_EQ(made.setName("Friends"), KX_OK);
    QKxContainerObject groups(m_contacts->groups.Get());
    ASSERT_EQ(groups.addObject(&made), KX_OK);
    QKxObject* found = nullptr;
    ASSERT_EQ(groups.getObject(made.getOid(), &found), KX_OK);
    std::unique_ptr<QKxObject> held(found);
    auto* group = qobject_cast<QKxContactGroup*>(found);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getTitle(), QString("Friends"));

    Probe ada;
    Probe alan;
    ASSERT_EQ(m_contacts->Add(ada, "Ada"), KX_OK);
    ASSERT_EQ(m_contacts->Add(alan, "Alan"), KX_OK);
    const QKxOidList members{ada.getOid(), alan.getOid()};
    ASSERT_EQ(group->setReferences(members), KX_OK);
    QKxOidList read{QUuid("{7e57c500-0000-4000-8000-0000000000aa}")};
    ASSERT_EQ(group->getReferences(read), KX_OK);
    EXPECT_EQ(read, members) << "emptied and refilled";

    // A failing read leaves the caller's list as it was.
    QKxContactGroup gone(static_cast<IKxObject*>(nullptr)); // the default one makes an object of its own
    QKxOidList kept{ada.getOid()};
    EXPECT_EQ(gone.getReferences(kept), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(kept, QKxOidList{ada.getOid()});
}

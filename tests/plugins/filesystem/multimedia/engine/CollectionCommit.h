#pragma once
// Change sets as a client commits them on the playlist and album libraries
// and on their playlists and albums: one operation, the result the commit
// reports for it, and the objects a client builds for an add.
#include "MediaEngine.h"

#include "KxObjectNtf.h"
#include "KxPropIdList.h"
#include "KxResStream.h"

namespace MediaTest {

// Keeps the last result any report of a commit carried, and the ids of the
// objects reported added.
class CommitSink : public CKxSingleInterfaceT<IKxObjectManagerNtf> {
public:
    Result OnCommitAdded(int32_t result, IKxObject* object) override
    {
        if (result >= 0 && object)
            added.push_back(OidOf(object));
        return Note(result);
    }
    Result OnCommitUpdated(int32_t result, IKxObject*) override { return Note(result); }
    Result OnCommitDeleted(int32_t result, IKxObject*) override { return Note(result); }
    Result OnCommitRecovered(int32_t, IKxObject*) override { return KX_OK; }
    Result OnCommitCopied(int32_t, Guid, Guid) override { return KX_OK; }
    Result OnCommitMoved(int32_t, Guid, Guid) override { return KX_OK; }
    Result OnCommitItemProgress(uint32_t, uint32_t, IKxString*) override { return KX_OK; }

    int32_t last = 0;
    std::vector<Guid> added;

private:
    Result Note(int32_t result)
    {
        if (result < 0)
            last = result;
        return KX_OK;
    }
};

enum class Op { Add, Update, Delete };

// One operation on `container` in a change set of its own: the failure
// the commit reports for the item, else the commit's own answer. *added
// (when given) receives the id of the object the commit reported added.
inline Result CommitOne(IKxObject* container, Op op, IKxObject* object, uint32_t flags = 0, Guid* added = nullptr,
                        Guid id = Guid())
{
    CKxPtr<IKxObjectManager> manager;
    EXPECT_EQ(manager.QueryFrom(container), KX_OK);
    if (!manager)
        return EKX_FAILED;
    CKxManageContext* ctx = nullptr;
    EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
    Result r = op == Op::Add      ? manager->AddObject(ctx, object, flags)
               : op == Op::Update ? manager->UpdateObject(ctx, object)
                                  : manager->DeleteObject(ctx, id, flags);
    CKxPtr<CommitSink> sink(new CommitSink());
    if (r == KX_OK)
        r = manager->CommitChanges(ctx, sink.Get());
    EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
    if (added && !sink->added.empty())
        *added = sink->added.front();
    return sink->last < 0 ? static_cast<Result>(sink->last) : r;
}

// A container a client builds to add: a playlist or an album with its title.
inline CKxPtr<IKxObject> NewContainer(Engine& engine, const Guid& type, const char16_t* title,
                                      const Guid& format = Guid())
{
    CKxPtr<IKxObject> object = engine.NewObject(kClassContainer, type);
    if (!object)
        return object;
    EXPECT_EQ(object->SetName(title), KX_OK);
    if (!format.IsNull()) {
        EXPECT_EQ(object->SetFormat(format), KX_OK);
    }
    return object;
}

// A medium a client hands over (as from a phone): type, file name, size
// and its bytes as content.
inline CKxPtr<IKxObject> NewMedium(Engine& engine, const Guid& type, const char16_t* fileName, const std::string& bytes)
{
    CKxPtr<IKxObject> object = engine.NewObject(kClassItem, type);
    if (!object)
        return object;
    EXPECT_EQ(object->SetName(fileName), KX_OK);
    CKxVariant name(fileName);
    EXPECT_EQ(object->SetPropertyImpl(PropKey{FileSystem::kFileSet, 16}, &name, kPropFlagsPublic), KX_OK);
    CKxVariant size;
    EXPECT_EQ(size.SetUInt64(bytes.size()), KX_OK);
    EXPECT_EQ(object->SetPropertyImpl(PropKey{FileSystem::kFileSet, 48}, &size, kPropFlagsPublic), KX_OK);
    CKxPtr<IKxObjectInternal> inner;
    EXPECT_EQ(inner.QueryFrom(object.Get()), KX_OK);
    CKxPtr<IKxResourceManager> resources;
    EXPECT_EQ(inner->GetResourceManager(resources.ResetForOutput(), true), KX_OK);
    if (!resources)
        return {};
    CKxPtr<IKxResStream> stream;
    EXPECT_EQ(resources->CreateResource(FileSystem::kContentResourceId, bytes.size(), stream.ResetForOutput(), nullptr, 1),
              KX_OK);
    if (!stream)
        return {};
    uint32_t len = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(stream->Write(&len, bytes.data()), KX_OK);
    EXPECT_EQ(stream->Close(), KX_OK);
    return object;
}

// Gives `object` a new title (or file name) as a client's update names it.
inline void Retitle(IKxObject* object, const PropKey& key, const char16_t* text)
{
    CKxPtr<CKxPropIdList> changed(new CKxPropIdList());
    ASSERT_EQ(changed->Add(key), KX_OK);
    CKxVariant list;
    ASSERT_EQ(list.SetPropIdList(changed.Get()), KX_OK);
    ASSERT_EQ(object->SetPropertyImpl(kKeyStoredIds2, &list, kPropFlagsPublic), KX_OK);
    CKxVariant value(text);
    ASSERT_EQ(object->SetProperty(key, &value), KX_OK);
}

// The child of `parent` named `name` (null when none).
inline CKxPtr<IKxObject> ChildNamed(Engine& engine, IKxObject* parent, const std::string& name)
{
    for (auto& child : engine.Children(parent)) {
        if (NameUtf8(child.Get()) == name)
            return child;
    }
    return {};
}

inline std::vector<Guid> ChildIds(Engine& engine, IKxObject* parent)
{
    std::vector<Guid> ids;
    for (auto& child : engine.Children(parent))
        ids.push_back(OidOf(child.Get()));
    return ids;
}

} // namespace MediaTest

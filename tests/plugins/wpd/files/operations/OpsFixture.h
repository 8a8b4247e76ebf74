/*
 * Builds in-memory source objects, adds them to containers and reads the result back from the
 * simulated phone. MemoryItem makes an object whose bytes come from a MemoryResources map, and
 * AddInChangeSet passes such an object through a container's object manager. PhoneChildren and
 * OnPhone then ask the phone itself, not the container, so a test can compare what the plug-in
 * reported with what is really there. Settings such as modelCode must be in place before the
 * phone's options are read.
 */
#pragma once
// The phone's file system on the plug-in's own objects: the bus is made
// here (the plug-in library is linked), so that the tests can call the
// container's free functions on the same objects. Helpers run child
// operations through a container's object manager.

#include "FilesFixture.h"
#include "KxGuidList.h"
#include "KxObjectManagerItf.h"
#include "KxSimControl.h"
#include "KxTestObjects.h"
#include "KxWpdLocalStores.h"
#include "WpdBus.h"
#include "WpdContainer.h"
#include "WpdFileKeys.h"
#include "WpdFileSystemItf.h"

namespace OpsTest {

using namespace FilesTest;

inline constexpr Guid kTypeAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
inline constexpr Guid kTypeVideo = Guid::FromString("{43c31a91-51c9-1f42-aa9e-6bbad1ca3b15}");

// Content, cover art and thumbnails of a framework file, from memory.
class MemoryResources : public CKxSingleInterfaceT<IKxResourceManager> {
public:
    // Keyed by resource id; an id without an entry is answered with EKX_NOT_FOUND.
    std::map<Guid, std::string> resources;

    // Resources can't be listed or described here, so a caller has to ask GetResourceStream for an
    // id it already knows.
    Kx::Result GetResourceIds(IKxGuidList**, uint32_t) override { return EKX_NOT_SUPPORTED; }
    Kx::Result GetSupportedResources(IKxGuidList**) override { return EKX_NOT_SUPPORTED; }
    Kx::Result GetResourceInfo(Kx::Guid, IKxPropertyList**, uint8_t) override { return EKX_NOT_SUPPORTED; }
    Kx::Result SetResourceInfo(Kx::Guid, IKxPropertyList*, uint8_t) override { return EKX_NOT_SUPPORTED; }
    Kx::Result CreateResource(Kx::Guid, uint64_t, IKxResStream**, IKxPropertyList*, uint8_t) override
    {
        return EKX_NOT_SUPPORTED;
    }
    // Each call builds a new stream with its own copy of the bytes, so readers don't share a
    // position. Any mode other than 1 is refused as if the resource were absent.
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t mode, IKxResStream** out, uint8_t) override
    {
        const auto found = resources.find(id);
        if (found == resources.end() || mode != 1)
            return EKX_NOT_FOUND;
        CKxPtr<CKxResourceStreamMemory> stream(new CKxResourceStreamMemory());
        Result r = stream->Open();
        uint32_t n = static_cast<uint32_t>(found->second.size());
        if (Succeeded(r))
            r = stream->Write(&n, found->second.data());
        // Writing leaves the position at the end: after 5 bytes it is 5, and a reader would get
        // nothing without this rewind.
        if (Succeeded(r))
            r = stream->Seek(0);
        if (Failed(r))
            return r;
        return stream->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    }
    Kx::Result DeleteResource(Kx::Guid, uint8_t) override { return EKX_NOT_SUPPORTED; }
};

// A file object of `type` whose content and resources are in memory.
inline CKxPtr<IKxObject> MemoryItem(const std::u16string& name, const Guid& type, std::string content,
                                    std::map<Guid, std::string> more = {})
{
    CKxPtr<IKxObject> item(new CKxGenObject());
    EXPECT_EQ(item->SetClass(kClassItem), KX_OK);
    EXPECT_EQ(item->SetType(type), KX_OK);
    EXPECT_EQ(item->SetName(name.c_str()), KX_OK);
    // The name is stored twice, as the object's name and as its file name property.
    CKxPtr<CKxVariant> value(new CKxVariant(name.c_str()));
    EXPECT_EQ(item->SetProperty(kKxFileNameKey, value), KX_OK);
    CKxPtr<MemoryResources> resources(new MemoryResources());
    resources->resources = std::move(more);
    // Set after `more` is moved in, so `content` wins over a content entry in that map.
    resources->resources[kKxResourceContent] = std::move(content);
    CKxPtr<IKxObjectInternal> internal;
    EXPECT_EQ(internal.QueryFrom(item.Get()), KX_OK);
    EXPECT_EQ(internal->SetResourceManager(static_cast<IKxResourceManager*>(resources.Get())), KX_OK);
    return item;
}

using KxTest::OidOf;

class OpsFixture : public FilesFixture {
protected:
    sim::PhoneOptions PhoneOptions() override
    {
        sim::PhoneOptions o = FilesFixture::PhoneOptions();
        // An empty modelCode keeps the model code the base fixture chose.
        if (!modelCode.empty())
            o.modelCode = modelCode;
        return o;
    }
    void LoadBus() override { bus.Assign(static_cast<IKxObject*>(new WpdBus())); }

    // Adds `object` to `container` in a change set of its own.
    Result AddInChangeSet(IKxObject* container, IKxObject* object, uint32_t flags = 0,
                          IKxObjectManagerNtf* sink = nullptr)
    {
        CKxPtr<IKxObjectManager> manager;
        EXPECT_EQ(manager.QueryFrom(container), KX_OK);
        CKxManageContext* ctx = nullptr;
        EXPECT_EQ(manager->ManageObjectsBegin(0, &ctx), KX_OK);
        // A failed add skips the commit, but the change set is still ended below. The caller gets
        // the add or commit result; a failing end only shows up as a test failure.
        Result r = manager->AddObject(ctx, object, flags);
        if (Succeeded(r))
            r = manager->CommitChanges(ctx, sink);
        EXPECT_EQ(manager->ManageObjectsEnd(ctx), KX_OK);
        return r;
    }
    static CKxPtr<IKxObjectManager> ManagerOf(IKxObject* container)
    {
        CKxPtr<IKxObjectManager> manager;
        EXPECT_EQ(manager.QueryFrom(container), KX_OK);
        return manager;
    }
    CKxPtr<IWpdFileSystemService> Service()
    {
        CKxPtr<IWpdFileSystemService> service;
        CKxPtr<IKxObject> myFiles = MyFiles();
        EXPECT_EQ(myFiles->QueryInterface(IID_IWpdFileSystemService, reinterpret_cast<void**>(service.ResetForOutput())),
                  KX_OK);
        return service;
    }
    std::vector<std::u16string> PhoneChildren(const std::u16string& path)
    {
        std::vector<std::u16string> ids, names;
        EXPECT_EQ(phone->Children(PhoneId(path), &ids), pd::Status::Ok);
        for (const auto& id : ids) {
            sim::SimObject o;
            EXPECT_EQ(phone->Object(id, &o), pd::Status::Ok);
            std::u16string name;
            pd::IgnoreStatus(o.values.GetString(pd::kObjectOriginalFileName, &name)); // none: empty
            names.push_back(name);
        }
        // Sorted by code unit, so the phone's listing order doesn't matter: "b", "B" and an
        // unnamed child come back as "", "B", "b". Duplicates stay.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Any failure of the look-up counts as absent, not just a missing path.
    bool OnPhone(const std::u16string& path)
    {
        std::u16string id;
        return phone->Find(path, &id) == pd::Status::Ok;
    }

    // Set it before PhoneOptions() is called; a later change doesn't reach options already
    // returned.
    std::u16string modelCode;
};

} // namespace OpsTest

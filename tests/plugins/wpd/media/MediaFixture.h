#pragma once
// The phone's multimedia view on the plug-in's own objects: "MyMultimedia"
// of the listed device, its storages and libraries by name, and the phone
// values the tests compare with.

#include "OpsFixture.h"
#include "KxDatabaseQueries.h"
#include "KxPropIdList.h"
#include "WpdMediaIds.h"

#include <ctime>

namespace MediaTest {

using namespace OpsTest;
namespace mm = Kx::Wpd;

inline constexpr Guid kTypeMultimedia = Guid::FromString("{DDA20E45-7DD0-7A40-B0DD-C01F502246AA}");
inline constexpr PropKey kArtist{Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}"), 224};
inline constexpr PropKey kAlbum{Guid::FromString("{ce7a4115-640b-c149-a055-4bf3d069c9ed}"), 240};

// The derived id, computed here from the mask bytes as the phone's ids are
// defined (memory order), not from the plug-in's constants.
inline Guid Derived(const Guid& parent, const char* maskHex)
{
    const Guid mask = Guid::FromHex(maskHex);
    Guid out;
    for (size_t i = 0; i < out.bytes.size(); ++i)
        out.bytes[i] = static_cast<uint8_t>(parent.bytes[i] ^ mask.bytes[i]);
    return out;
}

inline Guid NameId(const std::u16string& text)
{
    Guid id;
    EXPECT_EQ(MakeNameId(text.c_str(), &id), KX_OK);
    return id;
}

inline std::vector<Guid> GuidsOf(IKxObject* object, const PropKey& key)
{
    std::vector<Guid> out;
    CKxPtr<IKxVariant> value;
    CKxPtr<IKxGuidList> list;
    if (Failed(object->GetProperty(key, value.ResetForOutput())) || !value ||
        Failed(value->GetGuidList(list.ResetForOutput())) || !list)
        return out;
    for (uint32_t i = 0; i < list->GetCount(); ++i) {
        Guid id;
        EXPECT_EQ(list->GetAt(i, &id), KX_OK);
        out.push_back(id);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class MediaFixture : public OpsFixture {
protected:
    CKxPtr<IKxObject> View()
    {
        for (auto& [name, child] : Children(device, 0))
            if (TypeOf(child) == kTypeMultimedia)
                return child;
        ADD_FAILURE() << "no MyMultimedia";
        return {};
    }
    CKxPtr<IWpdMultimediaService> Media()
    {
        CKxPtr<IWpdMultimediaService> media;
        CKxPtr<IKxObject> view = View();
        EXPECT_EQ(view->QueryInterface(IID_IWpdMultimediaService, reinterpret_cast<void**>(media.ResetForOutput())),
                  KX_OK);
        return media;
    }
    // A storage or a library of the view by names ("MyMusic", "MusicLibrary").
    CKxPtr<IKxObject> Media(const std::u16string& storage, const std::u16string& library = {})
    {
        auto storages = Children(View(), 0);
        if (!storages.count(storage)) {
            ADD_FAILURE() << "no storage";
            return {};
        }
        if (library.empty())
            return storages[storage];
        auto libraries = Children(storages[storage], 0);
        if (!libraries.count(library)) {
            ADD_FAILURE() << "no library";
            return {};
        }
        return libraries[library];
    }
    // Writes a library setting through its storage, as a client does.
    void UpdateSetting(const std::u16string& storage, IKxObject* library, const PropKey& key, IKxVariant* value)
    {
        ASSERT_EQ(library->SetProperty(key, value), KX_OK);
        ASSERT_EQ(ManagerOf(Media(storage))->UpdateObject(nullptr, library), KX_OK);
    }
    std::u16string PersistentIdOf(const std::u16string& path)
    {
        sim::SimObject o;
        EXPECT_EQ(phone->Object(PhoneId(path), &o), pd::Status::Ok);
        std::u16string id;
        EXPECT_EQ(o.values.GetString(pd::kObjectPersistentUniqueId, &id), pd::Status::Ok);
        return id;
    }
    std::u16string AddPhoneFile(const std::u16string& folder, const std::u16string& name, std::string bytes = "song",
                                pd::Values extra = {})
    {
        std::u16string id;
        EXPECT_EQ(phone->AddFile(PhoneId(folder), name, bytes, extra, &id), pd::Status::Ok);
        return id;
    }
    std::u16string AddPhoneFolder(const std::u16string& parent, const std::u16string& name)
    {
        std::u16string id;
        EXPECT_EQ(phone->AddFolder(PhoneId(parent), name, &id), pd::Status::Ok);
        return id;
    }
};

// A phone of the Tirra family (default folders "Music", "Playlists", ...).
class TirraMedia : public MediaFixture {
protected:
    TirraMedia() { modelCode = u"TD-400"; }
};

// A phone of the Vexa family (no default folders).
class VexaMedia : public MediaFixture {
protected:
    VexaMedia() { modelCode = u"TD-100"; }
};

} // namespace MediaTest

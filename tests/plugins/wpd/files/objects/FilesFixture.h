/*
 * Gives the file tests their keys, value readers and a way down the object tree. Children turns
 * one enumeration into a map by name, MyFiles picks the file service out of the device's children,
 * and At repeats the enumeration from there, one level per name. PhoneId asks the phone itself
 * instead, so a test can change the phone's side by id and then check the object's side with the
 * readers. The helpers record failures without stopping the test, so a caller must check a
 * returned pointer before using it.
 */
#pragma once
// The phone's file system as the plug-in's objects show it: the device the
// gateway fixture lists, its "MyFiles" service, and helpers that walk the
// object tree below it.

#include "GatewayFixture.h"
#include "KxObjectNtf.h"
#include "KxTestObjects.h"
#include "KxVariant.h"

#include <map>

namespace FilesTest {

using namespace GatewayTest;

inline constexpr Guid kTypeFileService = Guid::FromString("{31F6A6D7-C7A4-AB43-9065-00852A2BBAE0}");
inline constexpr Guid kTypeFolder = Guid::FromString("{52140e75-8248-d34b-95d2-17c0dcfb7b31}");
inline constexpr Guid kTypeFile = Guid::FromString("{89ae409a-cd18-1548-ab46-1282d80ea65e}");
inline constexpr Guid kFormatFixed = Guid::FromString("{6b0f49d2-f489-034d-854d-12875b207318}");
inline constexpr Guid kFormatRemovable = Guid::FromString("{bd1ed823-817d-d34c-aefb-69ee5c17ffed}");
inline constexpr Guid kFormatMassMemory = Guid::FromString("{aac96937-4909-c94a-ba4b-d7f9554b609d}");
inline constexpr PropKey kStorageLabel{Guid::FromString("{6901CB6F-CCE5-2B42-A904-AD717896A36B}"), 16};
inline constexpr PropKey kModifiedTime{Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), 1632};
inline constexpr Guid kMediaCat = Guid::FromString("{CE7A4115-640B-C149-A055-4BF3D069C9ED}");
inline constexpr Guid kAudioCat = Guid::FromString("{5A811F27-5818-F743-8450-0D5DEB5E2534}");
inline constexpr PropKey kMediaTitle{kMediaCat, 128};
inline constexpr PropKey kMediaComment{kMediaCat, 336};
inline constexpr PropKey kMediaWidth{kMediaCat, 192};
inline constexpr PropKey kMediaHeight{kMediaCat, 208};
inline constexpr PropKey kMediaDuration{kMediaCat, 144};
inline constexpr PropKey kMediaYear{kMediaCat, 96};
inline constexpr PropKey kAudioTrack{kAudioCat, 80};
inline constexpr PropKey kAudioBitRate{kAudioCat, 16};
inline constexpr PropKey kAudioSampleRate{kAudioCat, 64};

// The phone's media keys the tests fill.
namespace wpd {
// Several names here repeat names of the enclosing namespace with other values. Tests write the
// wpd:: keys to the phone and read the outer ones from objects, so dropping the qualifier still
// compiles but addresses the other side.
inline constexpr Guid kMedia = Guid::FromString("{2ED8BA05-0AD3-42DC-B0D0-BC95AC396AC8}");
inline constexpr Guid kMusic = Guid::FromString("{B324F56A-DC5D-46E5-B6DF-D2EA414888C6}");
inline constexpr PropKey kMusicTrack{kMusic, 4};
inline constexpr PropKey kAudioBitRate{kMusic, 9};
inline constexpr PropKey kMediaWidth{kMedia, 22};
inline constexpr PropKey kMediaHeight{kMedia, 23};
inline constexpr PropKey kMediaTitle{kMedia, 18};
inline constexpr PropKey kMediaReleaseDate{kMedia, 14};
inline constexpr PropKey kMediaDescription{kMedia, 31};
inline constexpr PropKey kMediaDuration{kMedia, 19};
inline constexpr PropKey kMediaSampleRate{kMedia, 15};
} // namespace wpd

// Records what a storage reports of its objects.
class StoreEvents : public CKxSingleInterfaceT<IKxObjectNotify> {
public:
    Result OnObjectAdded(IKxObject*) override { return Count(added); }
    Result OnObjectUpdated(IKxObject*) override { return Count(updated); }
    Result OnObjectDeleted(IKxObject*) override { return Count(deleted); }
    // Atomic, so a test may read a count while another thread reports.
    std::atomic<int> added{0}, updated{0}, deleted{0};

private:
    static Result Count(std::atomic<int>& n)
    {
        ++n;
        return KX_OK;
    }
};

using KxTest::NameOf;

inline Guid TypeOf(IKxObject* object)
{
    Guid type;
    // EXPECT, because gtest's fatal ASSERT does not compile in a function that returns a value;
    // the test runs on after a failure.
    EXPECT_EQ(object->GetType(&type), KX_OK);
    return type;
}

inline Guid FormatOf(IKxObject* object)
{
    Guid format;
    EXPECT_EQ(object->GetFormat(&format), KX_OK);
    return format;
}

inline uint32_t AttributesOf(IKxObject* object)
{
    uint32_t a = 0;
    EXPECT_EQ(object->GetAttributes(&a), KX_OK);
    return a;
}

// A property as text / number; empty or absent gives the default.
inline std::u16string TextOf(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> v;
    CKxPtr<IKxString> s;
    // The order matters: each test guards the call after it, and the last keeps a null buffer away
    // from the string constructor, which must not get one.
    if (Failed(object->GetProperty(key, v.ResetForOutput())) || !v || Failed(v->GetString(s.ResetForOutput())) || !s ||
        !s->GetBuffer())
        return {};
    return s->GetBuffer();
}

inline bool HasProperty(IKxObject* object, const PropKey& key)
{
    CKxPtr<IKxVariant> v;
    return Succeeded(object->GetProperty(key, v.ResetForOutput())) && v;
}

template <class T, class Getter>
T NumberOf(IKxObject* object, const PropKey& key, Getter get)
{
    CKxPtr<IKxVariant> v;
    // Zero for a number, so a missing value and a stored 0 look the same to the caller.
    T n{};
    if (Succeeded(object->GetProperty(key, v.ResetForOutput())) && v)
        IgnoreResult(((*v).*get)(&n)); // another type: the default
    return n;
}

class FilesFixture : public GatewayFixture {
protected:
    // The children of `parent` by name; *result gets the enumeration's answer.
    std::map<std::u16string, CKxPtr<IKxObject>> Children(IKxObject* parent, uint32_t options = 1,
                                                         Result* result = nullptr)
    {
        std::map<std::u16string, CKxPtr<IKxObject>> out;
        CKxPtr<IKxObjectEnumerator> enumerator;
        EXPECT_EQ(enumerator.QueryFrom(parent), KX_OK);
        if (!enumerator)
            return out;
        CKxEnumContext* ctx = nullptr;
        const Result begun = enumerator->EnumObjectsBegin(options, nullptr, nullptr, &ctx);
        // Not reached when the object has no enumerator, so a caller that relies on *result
        // presets it to a failure.
        if (result)
            *result = begun;
        // A failed begin returns without EnumObjectsEnd; only a begun enumeration is ended.
        if (Failed(begun))
            return out;
        for (;;) {
            CKxPtr<IKxObject> child;
            // A failure code or a null child both end the walk.
            if (Failed(enumerator->EnumObjectsNext(ctx, child.ResetForOutput())) || !child)
                break;
            // Of two children with the same name the later one replaces the earlier. The map sorts
            // by name, so the enumeration's own order is not kept.
            out[NameOf(child)] = child;
        }
        EXPECT_EQ(enumerator->EnumObjectsEnd(ctx), KX_OK);
        return out;
    }

    CKxPtr<IKxObject> MyFiles()
    {
        // Options 0 lists the device without a refresh. The returned pointer holds its own
        // reference, so the child outlives the temporary map.
        for (auto& [name, child] : Children(device, 0))
            if (TypeOf(child) == kTypeFileService)
                return child;
        ADD_FAILURE() << "no MyFiles";
        return {};
    }

    // The object at a path of names below MyFiles ("Phone memory/Music").
    CKxPtr<IKxObject> At(const std::vector<std::u16string>& path, uint32_t options = 1)
    {
        CKxPtr<IKxObject> at = MyFiles();
        for (const std::u16string& name : path) {
            // MyFiles has already recorded the failure, so none is added here. An empty path skips
            // the loop and gives MyFiles itself.
            if (!at)
                return {};
            auto children = Children(at, options);
            auto found = children.find(name);
            if (found == children.end()) {
                ADD_FAILURE() << "no child " << QString::fromStdU16String(name).toStdString();
                return {};
            }
            at = found->second;
        }
        return at;
    }

    std::u16string PhoneId(const std::u16string& path)
    {
        std::u16string id;
        EXPECT_EQ(phone->Find(path, &id), pd::Status::Ok) << QString::fromStdU16String(path).toStdString();
        return id;
    }
};

} // namespace FilesTest

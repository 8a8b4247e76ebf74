/*
 * Sets up a phone folder as an object and fills it from what the phone reports. Initialize fixes
 * the type and the kinds of children before the base class starts; Refresh reads the phone's
 * values in one go and turns them into the folder name, the times and the attribute bits. Errors
 * are thrown inside and come out as results through Guard.
 */
#include "WpdFolder.h"

#include "KxString.h"
#include "KxVariant.h"
#include "KxWpdManagerItf.h"
#include "WpdFile.h"
#include "WpdContainer.h"
#include "WpdFileKeys.h"

namespace Kx::Wpd {

namespace {

constexpr uint32_t kFolderDeletable = 0x30007;
constexpr uint32_t kFolderKept = 0x30001;
constexpr uint32_t kAttrHidden = 0x08;
constexpr uint32_t kAttrSystem = 0x10;

class FolderPropInfoList : public CKxPropInfoList {
public:
    FolderPropInfoList() { Add(kKxFolderNameKey, 1, 30, 0x103, u"Folder Name", 1, 255, 0); }
};

// A value the phone does not give counts as false, so a folder is deletable just when the phone
// says so.
bool IsTrue(const pd::Values& values, const PropKey& key)
{
    bool b = false;
    return values.GetBool(key, &b) == pd::Status::Ok && b;
}

void PutDate(IKxObject* object, const PropKey& key, int64_t seconds)
{
    CKxPtr<CKxVariant> v(new CKxVariant());
    if (Succeeded(v->SetDateTimeValue(seconds)))
        Kx::IgnoreResult(object->SetProperty(key, v)); // a refused time leaves the old one
}

} // namespace

IKxPropInfoList* GetFolderPropInfoList()
{
    // Built once at the first call and kept by the static pointer; callers get the shared object,
    // not one of their own.
    static const CKxPtr<CKxPropInfoList> list(new FolderPropInfoList());
    return list.Get();
}

Kx::Result WpdFolder::Initialize()
{
    return Guard([&]() -> Result {
        CheckResult(SetType(kKxTypeFolder));
        SetDeepAdd();
        CheckResult(CreateGenObject(kClassContainer, kKxTypeFolder, Guid()));
        CheckResult(CreateGenObject(kClassItem, kKxTypeFile, Guid()));
        return CKxContainerObjectImpl::Initialize();
    });
}

Kx::Result WpdFolder::Uninitialize()
{
    return Guard([&] { return CKxContainerObjectImpl::Uninitialize(); });
}

Kx::Result WpdFolder::Refresh(uint32_t)
{
    return Guard([&]() -> Result {
        CKxPtr<IWpdManager> gateway;
        std::u16string id;
        pd::Values values;
        // If the phone's values cannot be read, this leaves before a property is touched.
        CheckResult(ReadOwnPhoneValues(this, &gateway, &id, &values));

        std::u16string name;
        if (!PhoneText(values, pd::kObjectOriginalFileName, &name))
            name = u"Unknown Folder";
        CKxPtr<CKxVariant> v(new CKxVariant(name.c_str()));
        Kx::IgnoreResult(SetProperty(kKxFolderNameKey, v)); // a refused name leaves the old one
        // A date the phone does not give leaves the stored one in place.
        if (const auto created = PhoneDateSeconds(values, pd::kObjectDateCreated))
            PutDate(this, kKxCreatedTimeKey, *created);
        if (const auto modified = PhoneDateSeconds(values, pd::kObjectDateModified))
            PutDate(this, kKxModifiedTimeKey, *modified);

        // The bits are built anew each time, so a flag the phone no longer reports disappears. A
        // deletable hidden folder gets 0x30007 | 0x08 = 0x3000F.
        uint32_t attributes = IsTrue(values, pd::kObjectCanDelete) ? kFolderDeletable : kFolderKept;
        if (IsTrue(values, pd::kObjectIsHidden))
            attributes |= kAttrHidden;
        if (IsTrue(values, pd::kObjectIsSystem))
            attributes |= kAttrSystem;
        return SetAttributes(attributes);
    });
}

} // namespace Kx::Wpd

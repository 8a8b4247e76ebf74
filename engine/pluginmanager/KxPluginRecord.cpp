/*
 * Converts between a plug-in registration and its database record, and decides whether a new
 * registration replaces a stored one. FillRecord writes the header, then the parameters that the
 * category's layout calls for, then the version. ReadInfo reads back what a query reports, which
 * leaves out the module path and the version. Both sides ask HasExtensions about the category, so
 * a change there affects writing and reading together. No state is kept here; locking and the
 * actual database write are the caller's task.
 */
#include "KxPluginRecord.h"

#include "KxParamList.h"
#include "KxString.h"
#include "KxStringList.h"
#include "KxVariant.h"

namespace Kx::PluginRegistry {

namespace {

// Selects the parameters FillRecord reads. All but Other take a type and a format, Storage from a
// format parameter of its own; ObjectKind adds attributes and WithExtensions the extension list.
// Other takes none.
enum class Layout { ObjectKind, Storage, WithExtensions, Other };

Layout LayoutOf(const Guid& category)
{
    if (category == Plugin::kCategoryBus || category == Plugin::kCategoryService || category == Plugin::kCategoryObject)
        return Layout::ObjectKind;
    if (category == Plugin::kCategoryStorage)
        return Layout::Storage;
    if (HasExtensions(category))
        return Layout::WithExtensions;
    return Layout::Other;
}

// The parameter `id`, or null when the list has none.
CKxPtr<IKxVariant> Param(IKxParamList* params, uint32_t id)
{
    CKxPtr<IKxVariant> value;
    // Whatever a failed GetParam may have left behind is dropped, so callers need only test the
    // pointer.
    if (Failed(params->GetParam(id, value.ResetForOutput())))
        value.Release();
    return value;
}

// An absent parameter gives the fallback, but one that is present with the wrong type is a failure
// and not a fallback.
Guid GuidParam(IKxParamList* params, uint32_t id, const Guid& otherwise)
{
    CKxPtr<IKxVariant> value = Param(params, id);
    if (!value)
        return otherwise;
    Guid g;
    CheckResult(value->GetGuid(&g));
    return g;
}

// The byte flag has to match the getter StoredVersion uses for the same key. A major version
// stored as uint32, for instance, could fail its GetUInt8 and make the class look as if it had no
// stored version.
Result SetVersionProperty(IKxObject* record, const PropKey& key, bool byte, uint32_t number)
{
    CKxVariant value;
    CheckResult(byte ? value.SetUInt8(static_cast<uint8_t>(number)) : value.SetUInt32(number));
    return record->SetProperty(key, &value);
}

std::vector<std::u16string> Texts(IKxStringList* list)
{
    std::vector<std::u16string> out;
    const uint32_t n = list->GetCount();
    for (uint32_t i = 0; i < n; ++i) {
        CKxPtr<IKxString> text;
        CheckResult(list->GetAt(i, text.ResetForOutput()));
        const char16_t* chars = text->GetBuffer();
        // The explicit length keeps any null characters inside the text.
        out.emplace_back(chars ? chars : u"", text->GetLength());
    }
    return out;
}

} // namespace

bool HasExtensions(const Guid& category)
{
    return category == Plugin::kCategoryParser || category == Plugin::kCategoryCodec;
}

Result FillRecord(IKxObject* record, const Guid& category, const Guid& classId, const std::u16string& modulePath,
                  IKxParamList* params, const KxModuleVersion& version)
{
    return Guard([&]() -> Result {
        CheckResult(record->SetOid(classId));
        CheckResult(record->SetPid(category));
        CheckResult(record->SetName(modulePath.c_str()));
        const Layout layout = LayoutOf(category);
        // Without parameters, or for an Other category, type, format and attributes stay as the
        // record came, while the header and version are still written.
        if (params && layout != Layout::Other) {
            CheckResult(record->SetType(GuidParam(params, Plugin::kParamType, GUID_NULL)));
            const uint32_t formatParam =
                layout == Layout::Storage ? Plugin::kParamStorageFormat : Plugin::kParamFormat;
            CheckResult(record->SetFormat(GuidParam(params, formatParam, GUID_NULL)));
            if (layout == Layout::ObjectKind) {
                // An absent attributes parameter is stored as 0.
                uint32_t attributes = 0;
                if (CKxPtr<IKxVariant> value = Param(params, Plugin::kParamAttributes))
                    CheckResult(value->GetUInt32(&attributes));
                CheckResult(record->SetAttributes(attributes));
            } else if (layout == Layout::WithExtensions) {
                // Without the parameter no property is set, and ReadInfo later reports an empty
                // list.
                if (CKxPtr<IKxVariant> value = Param(params, Plugin::kParamExtensions))
                    CheckResult(record->SetProperty(kKeyExtensions, value));
            }
        }
        // Written for every category, because the gate compares against these properties at the
        // next registration.
        CheckResult(SetVersionProperty(record, kKeyMajorVersion, true, version.major));
        CheckResult(SetVersionProperty(record, kKeyMinorVersion, true, version.minor));
        return SetVersionProperty(record, kKeyBuildNumber, false, version.build);
    });
}

Result ReadInfo(IKxObject* record, const Guid& category, KxPluginInfo* out)
{
    return Guard([&]() -> Result {
        // Collected in a local and moved out at the end, so a failure half way leaves *out
        // unchanged.
        KxPluginInfo info;
        CheckResult(record->GetOid(&info.classId));
        CheckResult(record->GetType(&info.type));
        CheckResult(record->GetFormat(&info.format));
        CheckResult(record->GetAttributes(&info.attributes));
        CKxPtr<IKxVariant> list;
        // A missing list is no error, but one that is present and cannot be read fails the whole
        // call, and QueryPlugins then leaves the plug-in out.
        if (HasExtensions(category) && Succeeded(record->GetProperty(kKeyExtensions, list.ResetForOutput()))) {
            // Plug-ins hand the list over wrapped as an object record; a
            // plain string-list value is read as well.
            CKxPtr<IKxStringList> texts;
            if (list->GetType() == VarType::ObjectRecord) {
                CKxPtr<CKxStringList> loaded(new CKxStringList());
                uint32_t number = 0;
                Guid id;
                // The list is read into loaded; number and id are only there to receive outputs
                // that are not used.
                CheckResult(list->GetObjectRecord(&number, &id, loaded->Unknown()));
                texts = loaded.Get();
            } else {
                CheckResult(list->GetStringList(texts.ResetForOutput()));
            }
            info.extensions = Texts(texts);
        }
        *out = std::move(info);
        return Kx::KX_OK;
    });
}

bool VersionGateWrites(const KxModuleVersion& offered, const KxModuleVersion& stored, bool exists)
{
    if (offered.major == 0)
        return true; // a library without a version is always written
    // With 1.4.7 stored, 1.4.7 is held back and 1.4.8 is written. A first registration does not
    // end here: its stored version is 0.0.0, and offered.major is not 0 at this point.
    if (offered.major == stored.major && offered.minor == stored.minor)
        return offered.build > stored.build;
    // Within major version 2 an older or equal minor never replaces a stored one.
    return !(offered.major == 2 && stored.minor >= offered.minor && exists);
}

} // namespace Kx::PluginRegistry

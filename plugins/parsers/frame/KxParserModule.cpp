#include "KxParserModule.h"

#include "KxParamList.h"
#include "KxStringList.h"
#include "KxVariant.h"

namespace Kx::Parsers {

namespace {

// The registration parameter holding the extension list is an object record
// with this number.
constexpr uint32_t kExtensionRecord = 16;

// Keeps the first failure of a run of registrar calls.
class FirstFailure {
public:
    void Keep(Result r)
    {
        if (Failed(r) && Succeeded(m_result))
            m_result = r;
    }
    Result Get() const { return m_result; }

private:
    Result m_result = KX_OK;
};

// The parameters of one row, built afresh so no parameter reaches another row.
CKxPtr<CKxParamList> ParamsOf(const ParserRow& row)
{
    CKxPtr<CKxParamList> params(new CKxParamList());
    CKxPtr<CKxVariant> value(new CKxVariant());
    CheckResult(value->SetGuid(row.format));
    CheckResult(params->SetParam(Plugin::kParamFormat, value));
    CheckResult(value->SetGuid(row.type));
    CheckResult(params->SetParam(Plugin::kParamType, value));
    CKxPtr<CKxStringList> extensions(new CKxStringList());
    for (const char16_t* extension : row.extensions)
        if (extension)
            CheckResult(extensions->Add(extension));
    CheckResult(value->SetObjectRecord(kExtensionRecord, Guid(), static_cast<IKxStringList*>(extensions.Get())));
    CheckResult(params->SetParam(Plugin::kParamExtensions, value));
    return params;
}

} // namespace

Result RegisterModule(const ParserModule& module, IKxPluginRegister* registrar)
{
    if (!registrar)
        return EKX_INVALID_POINTER;
    FirstFailure first;
    for (const ParserRow& row : module.rows) {
        first.Keep(GuardSlot("KxRegister", [&] {
            CKxPtr<CKxParamList> params = ParamsOf(row);
            return registrar->RegisterPlugin(Plugin::kCategoryParser, row.classId, params);
        }));
    }
    return first.Get();
}

Result UnregisterModule(const ParserModule& module, IKxPluginRegister* registrar)
{
    if (!registrar)
        return EKX_INVALID_POINTER;
    FirstFailure first;
    for (const Guid& classId : module.unregisterOrder)
        first.Keep(GuardSlot("KxUnregister",
                             [&] { return registrar->UnregisterPlugin(Plugin::kCategoryParser, classId); }));
    return first.Get();
}

Result LoadModuleObject(const ParserModule& module, const Guid& classId, const Guid& iid, void** out)
{
    return GuardSlot("KxLoadObject", [&]() -> Result {
        if (!out)
            return EKX_INVALID_POINTER;
        *out = nullptr;
        CKxParserObject* made = module.make(classId);
        if (!made)
            return EKX_NOT_FOUND;
        // The object starts without a reference: holding one here makes a
        // failed query destroy it and a good one leave exactly the one handed out.
        CKxPtr<IParserPlugin> hold(made);
        const Result r = hold->QueryInterface(iid, out);
        if (Failed(r))
            *out = nullptr;
        return r;
    });
}

Guid FormatOfClass(std::span<const ParserRow> rows, const Guid& classId)
{
    for (const ParserRow& row : rows)
        if (row.classId == classId)
            return row.format;
    return Guid();
}

} // namespace Kx::Parsers

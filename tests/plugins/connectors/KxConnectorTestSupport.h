#pragma once
// What the connector suites share: walking an object's children, its name
// and id, and a parser engine that answers the formats of each media type
// from a table.

#include "FakeParserEngine.h"
#include "KxGuidList.h"
#include "KxObjectItf.h"
#include "KxPropInfo.h"
#include "KxString.h"
#include "KxTestObjects.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace KxTest {

// The children of one refreshing enumeration.
inline std::vector<CKxPtr<IKxObject>> ListChildren(IKxObject* object)
{
    CKxPtr<IKxObjectEnumerator> e;
    EXPECT_EQ(e.QueryFrom(object), Kx::KX_OK);
    std::vector<CKxPtr<IKxObject>> out;
    CKxEnumContext* ctx = nullptr;
    EXPECT_EQ(e->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx), Kx::KX_OK);
    for (;;) {
        CKxPtr<IKxObject> child;
        if (e->EnumObjectsNext(ctx, child.ResetForOutput()) != Kx::KX_OK || !child)
            break;
        out.push_back(child);
    }
    EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
    return out;
}

// The same children by the name they tell, with their ids.
inline std::map<std::u16string, Kx::Guid> ChildIds(IKxObject* object)
{
    std::map<std::u16string, Kx::Guid> out;
    for (const CKxPtr<IKxObject>& child : ListChildren(object))
        out[ToldNameOf(child)] = OidOf(child);
    return out;
}

// Answers the formats of each media type from `formats`.
class FormatsByType : public FakeParserEngine {
public:
    Kx::Result GetSupportedFormats(IKxGuidList* types, IKxGuidList** out) override
    {
        Kx::Guid type;
        EXPECT_EQ(types->GetCount(), 1u);
        Kx::CheckResult(types->GetAt(0, &type));
        CKxPtr<CKxGuidList> list(new CKxGuidList());
        for (const Kx::Guid& format : formats[type])
            Kx::CheckResult(list->Add(format));
        *out = list.Detach();
        return Kx::KX_OK;
    }
    std::map<Kx::Guid, std::vector<Kx::Guid>> formats;
};

// The flags and the description of a key in a list (flags 0 and no text
// when the list lacks it).
inline uint32_t Flags(IKxPropInfoList* list, Kx::PropKey key, std::u16string* description)
{
    CKxPtr<IKxPropInfo> info;
    description->clear();
    if (Kx::Failed(list->GetPropInfo(key, info.ResetForOutput())) || !info)
        return 0;
    uint32_t flags = 0;
    EXPECT_EQ(info->GetFlags(&flags), Kx::KX_OK);
    CKxPtr<IKxString> text;
    EXPECT_EQ(info->GetDescription(text.ResetForOutput()), Kx::KX_OK);
    *description = text->GetString();
    return flags;
}

} // namespace KxTest

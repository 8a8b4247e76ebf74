#pragma once
// What tests read off an object again and again: its name and its id.

#include "KxObjectItf.h"
#include "KxUnknown.h"

#include <gtest/gtest.h>

#include <string>

namespace KxTest {

// The object's name; "" when it has none or cannot tell it.
inline std::u16string NameOf(IKxObject* object)
{
    CKxPtr<IKxString> name;
    if (Kx::Failed(object->GetName(name.ResetForOutput())) || !name || !name->GetBuffer())
        return u"";
    return std::u16string(name->GetBuffer(), name->GetLength());
}

// The object's id, which every object must be able to tell.
inline Kx::Guid OidOf(IKxObject* object)
{
    Kx::Guid id;
    EXPECT_EQ(object->GetOid(&id), Kx::KX_OK);
    return id;
}

} // namespace KxTest

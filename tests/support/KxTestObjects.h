#pragma once
// What tests read off an object again and again: its name and its id.

#include "KxObjectItf.h"
#include "KxString.h"
#include "KxUnknown.h"

#include <gtest/gtest.h>

#include <string>

namespace KxTest {

// The object's name; "" when it has none, cannot tell it, or is null (a
// listing that found nothing).
inline std::u16string NameOf(IKxObject* object)
{
    CKxPtr<IKxString> name;
    if (!object || Kx::Failed(object->GetName(name.ResetForOutput())) || !name || !name->GetBuffer())
        return u"";
    return std::u16string(name->GetBuffer(), name->GetLength());
}

// The name of an object that must be able to tell it: a failed GetName fails
// the test (and reads as "").
inline std::u16string ToldNameOf(IKxObject* object)
{
    CKxPtr<IKxString> name;
    EXPECT_EQ(object->GetName(name.ResetForOutput()), Kx::KX_OK);
    if (!name || !name->GetBuffer())
        return u"";
    return std::u16string(name->GetBuffer(), name->GetLength());
}

// The object's name in UTF-8; "" when it has none, cannot tell it, or is null.
inline std::string NameUtf8(IKxObject* object)
{
    CKxPtr<IKxString> name;
    if (!object || Kx::Failed(object->GetName(name.ResetForOutput())) || !name || !name->ToUtf8())
        return "";
    return name->ToUtf8();
}

// The object's id, which every object must be able to tell.
inline Kx::Guid OidOf(IKxObject* object)
{
    Kx::Guid id;
    EXPECT_EQ(object->GetOid(&id), Kx::KX_OK);
    return id;
}

} // namespace KxTest

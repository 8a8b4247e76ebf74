#pragma once
// The parameter lists of a media library's device conversion commands, as
// the tests of those commands build and read them.

#include "KxMultiMediaIds.h"
#include "KxParamList.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

namespace KxTest {

// A profile query: media type, format and level.
inline CKxPtr<CKxParamList> ProfileQuery(const Kx::Guid& type, const Kx::Guid& format, uint32_t level)
{
    CKxPtr<CKxParamList> params(new CKxParamList());
    CKxVariant t(type), f(format), l;
    EXPECT_EQ(l.SetUInt32(level), Kx::KX_OK);
    EXPECT_EQ(params->SetParam(Kx::MultiMedia::kParamMediaType, &t), Kx::KX_OK);
    EXPECT_EQ(params->SetParam(Kx::MultiMedia::kParamFormat, &f), Kx::KX_OK);
    EXPECT_EQ(params->SetParam(Kx::MultiMedia::kParamLevel, &l), Kx::KX_OK);
    return params;
}

// The number parameter `id` of the list; a missing one or another type reads as 0.
inline uint32_t UIntParam(IKxParamList* params, uint32_t id)
{
    CKxPtr<IKxVariant> v;
    uint32_t n = 0;
    if (params->GetParam(id, v.ResetForOutput()) == Kx::KX_OK && v)
        Kx::IgnoreResult(v->GetUInt32(&n)); // another type reads as 0
    return n;
}

} // namespace KxTest

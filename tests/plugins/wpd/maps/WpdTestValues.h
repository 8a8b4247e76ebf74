#pragma once
// Framework values and objects for the map tests, and a runner of peer
// commands (python3, date, file) whose output the tests compare against.

#include "KxDate.h"
#include "KxPdValues.h"
#include "KxWpdTexts.h"
#include "KxGenObject.h"
#include "KxString.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

namespace WpdTest {

template <class Setter, class T>
CKxPtr<CKxVariant> Make(Setter setter, T v)
{
    CKxPtr<CKxVariant> var(new CKxVariant);
    EXPECT_EQ(Kx::KX_OK, (var.Get()->*setter)(v));
    return var;
}

inline CKxPtr<CKxVariant> Int8(int8_t v) { return Make(&CKxVariant::SetInt8, v); }
inline CKxPtr<CKxVariant> Int32(int32_t v) { return Make(&CKxVariant::SetInt32, v); }
inline CKxPtr<CKxVariant> Int64(int64_t v) { return Make(&CKxVariant::SetInt64, v); }
inline CKxPtr<CKxVariant> UInt16(uint16_t v) { return Make(&CKxVariant::SetUInt16, v); }
inline CKxPtr<CKxVariant> UInt32(uint32_t v) { return Make(&CKxVariant::SetUInt32, v); }
inline CKxPtr<CKxVariant> UInt64(uint64_t v) { return Make(&CKxVariant::SetUInt64, v); }
inline CKxPtr<CKxVariant> Real(double v) { return Make(&CKxVariant::SetDouble, v); }
inline CKxPtr<CKxVariant> Bool(bool v) { return Make(&CKxVariant::SetBool, v); }
inline CKxPtr<CKxVariant> Text(const char16_t* v) { return Make(&CKxVariant::SetText, v); }
inline CKxPtr<CKxVariant> Date(int y, int m, int d)
{
    return Make(&CKxVariant::SetDateValue, static_cast<uint32_t>(y << 16 | m << 8 | d));
}
inline CKxPtr<CKxVariant> DateTime(int y, int mo, int d, int h, int mi, int s)
{
    Kx::UtcFields f;
    f.year = y;
    f.month = mo;
    f.day = d;
    f.hour = h;
    f.minute = mi;
    f.second = s;
    return Make(&CKxVariant::SetDateTimeValue, Kx::UtcFieldsToSeconds(f));
}

// The phone's date value of the fields.
inline Kx::Platform::pd::PropValue OleDate(int y, int m, int d, int h = 0, int mi = 0, int s = 0)
{
    double ole = 0;
    EXPECT_EQ(Kx::KX_OK, Kx::Wpd::OleDateFromFields({y, m, d, h, mi, s}, &ole));
    return Kx::Platform::pd::PropValue::FromDate(ole);
}

inline CKxPtr<IKxObject> Object(uint32_t cls = Kx::kClassItem, Kx::Guid type = {})
{
    CKxPtr<IKxObject> o;
    o.Assign(new CKxGenObject());
    EXPECT_EQ(Kx::KX_OK, o->SetClass(cls));
    EXPECT_EQ(Kx::KX_OK, o->SetType(type));
    return o;
}

// The text a property of the object holds ("" when it has none).
inline std::u16string TextOf(IKxObject* o, const Kx::PropKey& key)
{
    CKxPtr<IKxVariant> v;
    if (Kx::Failed(o->GetProperty(key, v.ResetForOutput())) || !v)
        return {};
    CKxPtr<IKxString> s;
    if (Kx::Failed(v->GetString(s.ResetForOutput())) || !s)
        return {};
    return std::u16string(s->GetBuffer(), s->GetLength());
}

// Standard output of a shell command, without its last line end; the
// command must succeed.
inline std::string Run(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, p) << command;
    if (!p)
        return out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    EXPECT_EQ(0, pclose(p)) << command;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace WpdTest

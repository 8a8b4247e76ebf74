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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// The rows of a CSV fixture of the map tests, without its comment lines
// ('#') and its header line; each row must have `columns` fields.
inline std::vector<std::vector<std::string>> CsvRows(const std::string& name, size_t columns)
{
    std::ifstream in(std::string(KX_WPD_FIXTURES) + "/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> fields;
        std::stringstream fieldsOf(line);
        for (std::string field; std::getline(fieldsOf, field, ',');)
            fields.push_back(field);
        EXPECT_EQ(fields.size(), columns) << line;
        if (fields.size() == columns)
            rows.push_back(fields);
    }
    return rows;
}

} // namespace WpdTest

// A phone's identification values made from bytes, identified, and every
// text looked up in the model table both ways. The input is a run of
// entries: one byte picks the key (of the ten identification keys), one the
// kind (text, bytes or number), two the payload's length (little-endian,
// cut to what is left), then the payload; a text takes the payload's bytes
// as UTF-16 units, an odd last byte dropped. Whatever the values: nothing is
// read past a buffer, and what identification stores keeps its rules.
#include "../values_strings/FuzzCheck.h"
#include "KxPdKeys.h"
#include "KxWpdIdentify.h"
#include "KxWpdIds.h"

#include <algorithm>
#include <cstring>

namespace pd = Kx::Platform::pd;
using namespace Kx::Wpd;

namespace {

std::u16string Units(const uint8_t* p, size_t n)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < n; i += 2)
        text.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return text;
}

const PhoneModelTable& FuzzModels()
{
    static constexpr PhoneModelRow kRows[] = {
        {0, u"Zero", 0},  {1, u"One", 1},   {100, u"Alpha", 2},
        {100, u"Alpha", 3}, {65537, u"", 9}, {4294967295u, u"Max", 0},
    };
    static const PhoneModelTable table{std::span<const PhoneModelRow>(kRows)};
    return table;
}

void LookUp(const PhoneModelTable& table, const std::u16string& text)
{
    Kx::Guid family;
    std::u16string name;
    const Kx::Result found = table.FindModelByTypeDesignator(text, &family, &name);
    KX_FUZZ_CHECK(found == Kx::KX_OK || found == Kx::EKX_NOT_FOUND);
    KX_FUZZ_CHECK(found == Kx::KX_OK || text.size() <= 4 || name.empty());
    std::u16string designator;
    if (table.FindTypeDesignatorByModelName(text, &designator) == Kx::KX_OK)
        KX_FUZZ_CHECK(designator.rfind(u"TD-", 0) == 0 && designator.size() > 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const pd::KeyCollection& keys = IdentificationKeys();
    pd::Values values;
    std::vector<std::u16string> texts;
    size_t at = 0;
    while (size - at >= 4) {
        const Kx::PropKey key = keys[data[at] % keys.size()];
        const uint8_t kind = data[at + 1] % 3;
        const size_t length = std::min<size_t>(data[at + 2] | (data[at + 3] << 8), size - at - 4);
        const uint8_t* payload = data + at + 4;
        at += 4 + length;
        if (kind == 0) {
            texts.push_back(Units(payload, length));
            values.SetString(key, texts.back());
        } else if (kind == 1) {
            values.Set(key, pd::PropValue::FromBytes(std::vector<uint8_t>(payload, payload + length)));
        } else {
            uint32_t n = 0;
            std::memcpy(&n, payload, std::min<size_t>(length, sizeof n));
            values.SetUInt32(key, n);
        }
    }

    for (const PhoneModelTable* table : {&DefaultPhoneModelTable(), &FuzzModels()}) {
        const DeviceIdentity id = IdentifyDevice(values, *table);
        if (auto it = id.properties.find(kPropSerialNumber); it != id.properties.end()) {
            const std::u16string& serial = it->second;
            KX_FUZZ_CHECK(std::all_of(serial.begin(), serial.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }));
            KX_FUZZ_CHECK(serial.size() <= 15 || serial[0] != u'0');
        }
        if (auto it = id.properties.find(kPropProductCode); it != id.properties.end())
            KX_FUZZ_CHECK(it->second.size() == 7);
        if (id.type)
            KX_FUZZ_CHECK(*id.type == kTypeMobile || *id.type == kTypePhysical);
        for (const std::u16string& text : texts)
            LookUp(*table, text);
    }

    std::vector<uint8_t> raw(data, data + size);
    if (const auto description = DescriptionText(raw))
        KX_FUZZ_CHECK(description->size() < std::max<size_t>(size / 2, 1)
                      && description->find(u'\0') == std::u16string::npos);
    return 0;
}

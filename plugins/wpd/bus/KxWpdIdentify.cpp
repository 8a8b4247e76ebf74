/*
 * Turns the property values of one phone into its type, family, name and stored properties. One
 * Identification object runs a fixed chain of steps, each reading one or two values and passing
 * over what is missing or malformed. The steps share the result and three flags: family decided,
 * name set, model code set. Early steps write the family outright, while the model and description
 * steps only fill what is still open, so the order of the chain is the order of precedence. The
 * description arrives as raw bytes and is decoded to text before its tags are searched.
 */
#include "KxWpdIdentify.h"

#include "KxPdKeys.h"
#include "KxWpdIds.h"

#include <algorithm>
#include <string_view>

namespace Kx::Wpd {

namespace {

constexpr size_t kSerialDigitsKept = 15;
constexpr size_t kProductCodeLength = 7;
constexpr size_t kModelCodeLength = 6;
constexpr std::u16string_view kDesignatorPrefix = u"TD-";
constexpr std::u16string_view kOrlixMaker = u"Orlix";
constexpr std::u16string_view kOrlixPlaceholder = u"Orlix Handset";
constexpr std::u16string_view kMakerPlaceholder = u"HALVERN";
constexpr std::u16string_view kNameOpen = u"<NAME>";
constexpr std::u16string_view kNameClose = u"</NAME>";
constexpr std::u16string_view kModelOpen = u"<MODEL>";
constexpr std::u16string_view kModelClose = u"</MODEL>";
constexpr std::u16string_view kVexaName = u"Vexa";
constexpr std::u16string_view kOrlixModel = u"Orlix_";

bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix just compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool AllDigits(std::u16string_view text)
{
    // An empty text passes, so an empty serial number is stored as such.
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A phone's text ends at its first NUL: what is checked is then exactly
// what is stored (a stored text is cut there too).
std::optional<std::u16string> Text(const pd::Values& values, const PropKey& key)
{
    std::u16string text;
    if (pd::IsFailure(values.GetString(key, &text)))
        return std::nullopt;
    if (const size_t end = text.find(u'\0'); end != std::u16string::npos)
        text.resize(end);
    return text;
}

// The running state of one identification: the three flags and the result.
class Identification {
public:
    Identification(const pd::Values& values, const PhoneModelTable& models) : m_values(values), m_models(models) {}

    // Good for one call, since it moves the result out. Name must come before the model steps, so
    // that the phone's own name wins over the table's, and VendorModelCode before Model, which
    // looks for a code by name only when no vendor code was stored.
    DeviceIdentity Run()
    {
        Type();
        Manufacturer();
        SerialNumber();
        if (auto firmware = Text(m_values, pd::kDeviceFirmwareVersion))
            Store(kPropSwVersion, *firmware);
        if (auto product = Text(m_values, pd::VendorDeviceProperty(kVendorPropProductCode));
            product && product->size() == kProductCodeLength)
            Store(kPropProductCode, *product);
        Name();
        VendorModelCode();
        Model();
        Description();
        return std::move(m_out);
    }

private:
    void Store(const PropKey& key, std::u16string text) { m_out.properties[key] = std::move(text); }
    void StoreMaker() { Store(kPropManufacturer, kMakerName); }
    // Overwrites an earlier decision; a step that must not do so checks m_familyDecided first. A
    // null family from a row of unknown family code counts as decided too.
    void Decide(const Guid& family)
    {
        m_out.family = family;
        m_familyDecided = true;
    }
    void SetName(std::u16string name)
    {
        m_out.name = std::move(name);
        m_nameSet = true;
    }

    void Type()
    {
        uint32_t type = 0;
        // Any type but Generic counts as a mobile phone; without a readable value the type stays
        // empty.
        if (pd::IsSuccess(m_values.GetUInt32(pd::kDeviceType, &type)))
            m_out.type = type == static_cast<uint32_t>(pd::DeviceType::Generic) ? kTypePhysical : kTypeMobile;
    }

    void Manufacturer()
    {
        auto maker = Text(m_values, pd::kDeviceManufacturer);
        if (!maker)
            return;
        if (*maker == kOrlixMaker) {
            Decide(kFamilyOrlix);
            StoreMaker();
        } else {
            Store(kPropManufacturer, std::move(*maker));
        }
    }

    // Digits only; more than 15 make a Vexa phone, whose leading zeros are
    // dropped down to 15 digits.
    void SerialNumber()
    {
        auto serial = Text(m_values, pd::kDeviceSerialNumber);
        if (!serial || !AllDigits(*serial))
            return;
        if (serial->size() > kSerialDigitsKept) {
            Decide(kFamilyVexa);
            size_t zeros = 0;
            // Stops at 15 digits or at the first digit that is not zero. "00123456789012345" (17
            // digits) loses both zeros, while 16 digits that start with 9 are stored whole.
            while (serial->size() - zeros > kSerialDigitsKept && (*serial)[zeros] == u'0')
                ++zeros;
            serial->erase(0, zeros);
        }
        Store(kPropSerialNumber, std::move(*serial));
    }

    void Name()
    {
        auto friendly = Text(m_values, pd::kDeviceFriendlyName);
        if (!friendly)
            return;
        const bool orlix = *friendly == kOrlixPlaceholder;
        // A placeholder says nothing about the single phone, so it is not stored as friendly name.
        // The object name is used instead; if that is missing too, the name stays open for the
        // model table.
        if (!orlix && *friendly != kMakerPlaceholder) {
            Store(kPropFriendlyName, *friendly);
            SetName(*friendly);
            return;
        }
        if (orlix) {
            Decide(kFamilyOrlix);
            StoreMaker();
        }
        if (auto objectName = Text(m_values, pd::kObjectName))
            SetName(std::move(*objectName));
    }

    // The row of a designator, or false.
    bool Lookup(std::u16string_view code, Guid* family, std::u16string* name)
    {
        return Succeeded(m_models.FindModelByTypeDesignator(code, family, name));
    }

    void VendorModelCode()
    {
        auto code = Text(m_values, pd::VendorDeviceProperty(kVendorPropModelCode));
        if (!code || code->size() != kModelCodeLength)
            return;
        // Code and maker are stored before the look-up, so a phone whose model has no row in the
        // table still gets them.
        Store(kPropModelCode, *code);
        m_modelCodeSet = true;
        StoreMaker();
        Guid family;
        std::u16string modelName;
        if (!Lookup(*code, &family, &modelName))
            return;
        // Replaces a family taken from the maker, serial number or friendly name: the table's row
        // for the vendor code outranks them.
        Decide(family);
        if (!m_nameSet && !modelName.empty())
            SetName(modelName);
        Store(kPropModelName, std::move(modelName));
    }

    void Model()
    {
        auto model = Text(m_values, pd::kDeviceModel);
        if (!model)
            return;
        // Six characters mean the prefix and three more, such as "TD-123". Any other text is taken
        // as a marketing name below.
        if (StartsWith(*model, kDesignatorPrefix) && model->size() == kModelCodeLength) {
            Store(kPropModelCode, *model);
            StoreMaker();
            Guid family;
            std::u16string modelName;
            // With family and name both settled the look-up is skipped, and a model name stored
            // from the vendor code stays. Otherwise a row that is found replaces that model name,
            // even when only one of the two was open.
            if ((m_familyDecided && m_nameSet) || !Lookup(*model, &family, &modelName))
                return;
            if (!m_familyDecided)
                Decide(family);
            if (!m_nameSet && !modelName.empty())
                SetName(modelName);
            Store(kPropModelName, std::move(modelName));
            return;
        }
        // The phone's own model text replaces a model name the table gave for the vendor code.
        Store(kPropModelName, *model);
        std::u16string designator;
        if (!m_modelCodeSet && Succeeded(m_models.FindTypeDesignatorByModelName(*model, &designator)))
            Store(kPropModelCode, std::move(designator));
    }

    void Description()
    {
        std::vector<uint8_t> bytes;
        if (pd::IsFailure(m_values.GetBytes(pd::VendorDeviceProperty(kVendorPropDescription), &bytes)))
            return;
        const std::optional<std::u16string> description = DescriptionText(bytes);
        if (!description)
            return;
        // A view into description, as are the pieces cut from it below; they hold only while
        // description lives.
        const std::u16string_view text = *description;

        if (const size_t open = text.find(kNameOpen); open != std::u16string_view::npos) {
            const std::u16string_view after = text.substr(open + kNameOpen.size());
            const bool closed = after.find(kNameClose) != std::u16string_view::npos;
            // The name between the tags only helps to decide the family; it is not stored.
            // "<NAME>Vexa 5</NAME>" makes a Vexa phone if no earlier step decided.
            if (closed && !m_familyDecided && StartsWith(after, kVexaName)) {
                Decide(kFamilyVexa);
                StoreMaker();
            }
        }

        const size_t open = text.find(kModelOpen);
        if (open == std::u16string_view::npos)
            return;
        const std::u16string_view after = text.substr(open + kModelOpen.size());
        const size_t close = after.find(kModelClose);
        if (close == std::u16string_view::npos)
            return;
        if (StartsWith(after, kDesignatorPrefix)) {
            // Unlike in Model, the code may have any length: "<MODEL>TD-1234</MODEL>" gives
            // "TD-1234". It replaces a model code stored by an earlier step, but the model name
            // property is left alone.
            const std::u16string code(after.substr(0, close));
            Store(kPropModelCode, code);
            StoreMaker();
            Guid family;
            std::u16string modelName;
            if ((m_familyDecided && m_nameSet) || !Lookup(code, &family, &modelName))
                return;
            if (!m_familyDecided)
                Decide(family);
            if (!m_nameSet && !modelName.empty())
                SetName(std::move(modelName));
        } else if (!m_familyDecided && StartsWith(after, kOrlixModel)) {
            Decide(kFamilyOrlix);
            StoreMaker();
        }
    }

    const pd::Values& m_values;
    const PhoneModelTable& m_models;
    DeviceIdentity m_out;
    bool m_familyDecided = false;
    bool m_nameSet = false;
    bool m_modelCodeSet = false;
};

} // namespace

const pd::KeyCollection& IdentificationKeys()
{
    // Must list every key the steps above read. A value that was not asked for looks like a
    // missing one, and its step then does nothing without an error.
    static const pd::KeyCollection keys = {
        pd::kDeviceSerialNumber,
        pd::kDeviceType,
        pd::kDeviceManufacturer,
        pd::kDeviceFirmwareVersion,
        pd::kDeviceFriendlyName,
        pd::kObjectName,
        pd::kDeviceModel,
        pd::VendorDeviceProperty(kVendorPropDescription),
        pd::VendorDeviceProperty(kVendorPropModelCode),
        pd::VendorDeviceProperty(kVendorPropProductCode),
    };
    return keys;
}

std::optional<std::u16string> DescriptionText(const std::vector<uint8_t>& bytes)
{
    constexpr size_t kShortest = 4;
    // Also guards the subtraction below, which would wrap around for 0 or 1 bytes.
    if (bytes.size() < kShortest)
        return std::nullopt;
    // The last whole unit is the terminator, whatever the phone put there.
    const size_t units = bytes.size() / 2 - 1;
    // For 7 bytes units is 7 / 2 - 1 = 2: bytes 0 to 3 are read, 4 and 5 are the terminator and 6
    // is left over.
    std::u16string text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

DeviceIdentity IdentifyDevice(const pd::Values& values, const PhoneModelTable& models)
{
    return Identification(values, models).Run();
}

} // namespace Kx::Wpd

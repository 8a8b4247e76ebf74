#include "KxRuleList.h"

#include "KxPropIdList.h"
#include "KxVariant.h"

namespace {

// Smallest saved rule: condition, key and an empty value.
constexpr uint64_t kMinSavedRule = 4 + 20 + 1 + 4;

} // namespace

// One rule; its value lives inside the record and holds a reference on
// itself, so references taken on it never destroy it.
struct CKxRuleList::Rule {
    Rule() { value.AddRef(); }
    uint32_t condition = 0;
    Kx::PropKey key;
    CKxVariant value;
};

CKxRuleList::CKxRuleList() = default;

CKxRuleList::~CKxRuleList() { m_rules.clear(); }

Kx::Result CKxRuleList::GetOperator(uint8_t* out)
{
    *out = static_cast<uint8_t>(m_operator);
    return Kx::KX_OK;
}

Kx::Result CKxRuleList::SetOperator(uint8_t op)
{
    m_operator = op;
    return Kx::KX_OK;
}

Kx::Result CKxRuleList::GetRule(uint32_t index, uint32_t* condition, Kx::PropKey* key, IKxVariant** value)
{
    if (index >= m_rules.size())
        return Kx::EKX_OUT_OF_RANGE;
    return Kx::Guard([&] {
        const Rule& rule = *m_rules[index];
        CKxPtr<CKxVariant> copy(new CKxVariant());
        Kx::CheckResult(copy->CopyFrom(static_cast<IKxVariant*>(const_cast<CKxVariant*>(&rule.value))));
        *condition = rule.condition;
        *key = rule.key;
        return copy->QueryInterface(IID_IKxVariant, reinterpret_cast<void**>(value));
    });
}

Kx::Result CKxRuleList::AddRule(uint32_t condition, Kx::PropKey key, IKxVariant* value)
{
    return Kx::Guard([&] {
        auto rule = std::make_unique<Rule>();
        rule->condition = condition;
        rule->key = key;
        // A null value leaves the rule's value empty: the rule then selects
        // the objects that lack the property.
        Kx::Result r = rule->value.CopyFrom(value);
        if (Kx::Failed(r))
            return r;
        m_rules.push_back(std::move(rule));
        return r;
    });
}

Kx::Result CKxRuleList::Clear()
{
    m_rules.clear();
    return Kx::KX_OK;
}

Kx::Result CKxRuleList::Save(IKxStream* stream)
{
    return Kx::Guard([&] {
        Kx::CheckResult(stream->WriteUInt8(static_cast<uint8_t>(m_operator)));
        Kx::CheckResult(stream->WriteUInt32(static_cast<uint32_t>(m_rules.size())));
        for (auto& rule : m_rules) {
            Kx::CheckResult(stream->WriteUInt32(rule->condition));
            Kx::CheckResult(Kx::SavePropKey(stream, rule->key));
            Kx::CheckResult(rule->value.Save(stream));
        }
    });
}

Kx::Result CKxRuleList::Load(IKxStream* stream)
{
    // Adds to the list: the rules already held stay.
    return Kx::Guard([&] {
        uint8_t op = 0;
        Kx::CheckResult(stream->ReadUInt8(&op));
        m_operator = op;
        uint32_t count = 0;
        Kx::CheckResult(stream->ReadUInt32(&count));
        uint32_t room = 0;
        Kx::CheckResult(Kx::CheckLoadCount(stream, count, kMinSavedRule, &room));
        m_rules.reserve(m_rules.size() + room);
        for (uint32_t i = 0; i < count; ++i) {
            auto rule = std::make_unique<Rule>();
            // A failed read leaves the stream at an unknown place: the load
            // ends there rather than read the rest out of step.
            Kx::CheckResult(stream->ReadUInt32(&rule->condition));
            Kx::CheckResult(Kx::LoadPropKey(stream, &rule->key));
            Kx::CheckResult(rule->value.Load(stream));
            m_rules.push_back(std::move(rule));
        }
    });
}

#pragma once
// A search request: rules {condition, property key, value} joined by one
// logical operator (Kx::kRuleAnd or Kx::kRuleOr), evaluated by the object
// database's search. The codes and their meaning are in KxPropertyItf.h.
//
// Saved form: uint8 operator, uint32 rule count, then per rule: uint32
// condition, the 20-byte key, the value's saved form. Loading a rule list
// takes the saved operator and adds the saved rules after the ones held.

#include "KxPropertyItf.h"
#include "KxValueBase.h"

#include <memory>
#include <vector>

class CKxVariant;

class CKxRuleList : public CKxValueT<IKxRuleList> {
public:
    CKxRuleList();
    ~CKxRuleList() override;

    uint32_t GetCount() override { return static_cast<uint32_t>(m_rules.size()); }
    Kx::Result GetOperator(uint8_t* out) override;
    Kx::Result SetOperator(uint8_t op) override;
    Kx::Result GetRule(uint32_t index, uint32_t* condition, Kx::PropKey* key, IKxVariant** value) override;
    Kx::Result AddRule(uint32_t condition, Kx::PropKey key, IKxVariant* value) override;
    Kx::Result Clear() override;
    Kx::Result CopyFrom(IKxUnknown* source) override { return CopyFromSaved(source); }

    Kx::Result Save(IKxStream* stream) override;
    Kx::Result Load(IKxStream* stream) override;

private:
    struct Rule;

    uint32_t m_operator = Kx::kRuleAnd;
    std::vector<std::unique_ptr<Rule>> m_rules;
};

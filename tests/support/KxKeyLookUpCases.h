#pragma once
// The table the suites run against a storage whose database cannot answer
// a key's look-up (a shared database whose lock wait expired, or that is
// closing): each case fails the key look-ups of some objects, acts, and
// must answer that failure; what a case must not have changed is checked
// once the database answers again. Header-only.

#include "KxEnumeratorItf.h"
#include "KxGatedDatabase.h"
#include "KxObjectItf.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace KxTest {

struct KeyLookUpCase {
    const char* what;
    std::vector<IKxObject*> holders; // whose look-ups fail
    std::function<bool(const std::u16string& key)> failing; // the keys that fail; empty: every key
    std::function<Kx::Result()> act;
};

// Picks the one key of `path`.
inline std::function<bool(const std::u16string&)> KeyIs(const std::string& path)
{
    const std::u16string key = QString::fromStdString(path).toStdU16String();
    return [key](const std::u16string& asked) { return asked == key; };
}

// Runs every case once with each failure the shared database answers: the
// case must answer it; `unchanged` checks, with the look-ups answered again,
// that nothing was written meanwhile.
inline void ExpectKeyLookUpFailuresAnswered(const std::vector<KeyLookUpCase>& cases,
                                            const std::function<void()>& unchanged)
{
    for (const Kx::Result failure : {Kx::EKX_FAILED_TIMEOUT, Kx::EKX_NOT_INITIALIZED}) {
        for (const KeyLookUpCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " meeting " + Kx::ResultName(failure));
            std::vector<CKxPtr<GatedDatabase>> gates;
            for (IKxObject* holder : c.holders) {
                gates.push_back(FailKeyLookUps(holder, failure, c.failing));
                ASSERT_TRUE(gates.back());
            }
            EXPECT_EQ(c.act(), failure);
            for (auto& gate : gates)
                gate->keyAnswer.store(Kx::KX_OK);
            unchanged();
        }
    }
}

// The answer of a refreshing listing's begin of `container`.
inline Kx::Result RefreshedListing(IKxObject* container)
{
    CKxPtr<IKxObjectEnumerator> e;
    EXPECT_EQ(e.QueryFrom(container), Kx::KX_OK);
    CKxEnumContext* ctx = nullptr;
    const Kx::Result begun = e ? e->EnumObjectsBegin(Kx::kEnumOptRefresh, nullptr, nullptr, &ctx) : Kx::EKX_FAILED;
    if (Kx::Succeeded(begun)) {
        EXPECT_EQ(e->EnumObjectsEnd(ctx), Kx::KX_OK);
    }
    return begun;
}

} // namespace KxTest

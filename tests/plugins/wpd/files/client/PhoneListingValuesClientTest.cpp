// A phone folder of more children than one of the engine's batches, listed
// through the client library against the real engine, a batch at a time:
// its first listing (every child new to the engine), the listings after it,
// and the listings after the phone changed, added and removed children,
// each hand out every child the phone holds, once, with the name, size,
// modified time and delete right the phone gives it.
#include "PhoneClientFixture.h"

#include "KxClientItf.h"
#include "KxObjectList.h"
#include "KxSimIndex.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>

using namespace PhoneClientTest;

namespace {

constexpr uint32_t kFromThePhone = 1;
// More than one of the engine's batches (1,024), read 400 at a time.
constexpr int kValuedFiles = 1100;
constexpr uint32_t kValuesAsked = 400;
constexpr uint8_t kValueCopy = 1;
const PropKey kValuedSize{Guid::FromString("{8444454E-3B9E-E047-BFEE-30EDDF9FD214}"), 48};
const PropKey kModifiedTime{Guid::FromString("{b4277acf-043b-184e-b97c-a277881a7a05}"), 1632};
// The attribute bits of a child the phone lets be written and deleted.
constexpr uint32_t kWriteAndDelete = 0x6;

// What a listing shows of a child, and what the phone holds for it.
struct Shown {
    uint64_t size = ~uint64_t{0};
    int64_t modified = INT64_MIN; // seconds since 1970
    bool deletable = false;
};

std::string DescribeShown(const std::map<std::u16string, Shown>& children, const std::u16string& name)
{
    const auto at = children.find(name);
    if (at == children.end())
        return "(absent)";
    std::ostringstream out;
    out << "size " << at->second.size << ", modified " << at->second.modified << ", "
        << (at->second.deletable ? "deletable" : "not deletable");
    return out.str();
}

// The two views agree: the same names, and for each the same size and
// delete right, and the modified time to the second (the phone keeps days
// as a fraction; the engine whole seconds).
void ExpectAsOnPhone(const std::map<std::u16string, Shown>& listed, const std::map<std::u16string, Shown>& phone,
                const char* which)
{
    SCOPED_TRACE(which);
    EXPECT_EQ(listed.size(), phone.size());
    int differences = 0;
    for (const auto& [name, onPhone] : phone) {
        const auto at = listed.find(name);
        const bool same = at != listed.end() && at->second.size == onPhone.size
                          && std::llabs(at->second.modified - onPhone.modified) <= 1
                          && at->second.deletable == onPhone.deletable;
        if (!same && ++differences <= 5)
            ADD_FAILURE() << Ascii(name) << ": listed " << DescribeShown(listed, name) << "; phone "
                          << DescribeShown(phone, name);
    }
    for (const auto& [name, shown] : listed)
        if (!phone.count(name) && ++differences <= 10)
            ADD_FAILURE() << Ascii(name) << " listed but not on the phone";
    EXPECT_EQ(differences, 0);
}

class PhoneListingValues : public PhoneClient {
protected:
    void SetUp() override
    {
        PhoneClient::SetUp();
        ASSERT_EQ(phone->AddFolder(PhoneId(u"Phone memory"), u"Valued", &m_folderId), pd::Status::Ok);
        for (int i = 0; i < kValuedFiles; ++i)
            ASSERT_NO_FATAL_FAILURE(AddFile(i));
    }

    // A file whose values differ from every other's: sizes apart, days
    // apart, and every third one deletable.
    void AddFile(int i)
    {
        const std::string name = "track" + std::to_string(i) + ".mp3";
        pd::Values v;
        v.SetString(pd::kObjectOriginalFileName, std::u16string(name.begin(), name.end()));
        v.SetGuid(pd::kObjectContentType, pd::kContentTypeGenericFile);
        v.SetUInt64(pd::kObjectSize, 3000u + 7u * static_cast<uint64_t>(i));
        v.SetDate(pd::kObjectDateModified, 42000.25 + i);
        v.SetBool(pd::kObjectCanDelete, i % 3 == 0);
        std::u16string id;
        ASSERT_EQ(phone->AddObject(m_folderId, v, &id), pd::Status::Ok);
        m_ids.push_back(id);
    }

    // What the phone holds in the folder now, read from the phone itself.
    std::map<std::u16string, Shown> OnPhoneNow()
    {
        std::map<std::u16string, Shown> out;
        std::vector<std::u16string> ids;
        EXPECT_EQ(phone->Children(m_folderId, &ids), pd::Status::Ok);
        for (const std::u16string& id : ids) {
            sim::SimObject object;
            EXPECT_EQ(phone->Object(id, &object), pd::Status::Ok);
            std::u16string name;
            EXPECT_EQ(object.values.GetString(pd::kObjectOriginalFileName, &name), pd::Status::Ok);
            Shown shown;
            EXPECT_EQ(object.values.GetUInt64(pd::kObjectSize, &shown.size), pd::Status::Ok);
            double days = 0;
            EXPECT_EQ(object.values.GetDate(pd::kObjectDateModified, &days), pd::Status::Ok);
            // Days since 1899-12-30; 25,569 of them before 1970.
            shown.modified = std::llround((days - 25569.0) * 86400.0);
            bool deletable = false;
            shown.deletable = object.values.GetBool(pd::kObjectCanDelete, &deletable) == pd::Status::Ok && deletable;
            out[name] = shown;
        }
        return out;
    }

    // One listing of the folder (refreshed from the phone, or from what the
    // engine stored), every batch read to the empty one; `between` runs
    // after each batch that handed children out.
    std::map<std::u16string, Shown> List(uint32_t flags, const std::function<void()>& between = {})
    {
        std::map<std::u16string, Shown> out;
        CKxPtr<IKxObject> folder = At({u"MyFiles", u"Phone memory", u"Valued"});
        if (!folder)
            return out;
        CKxPtr<IKxObjectEnumerator> e;
        const Result begun = m_api.EnumObjectsBegin(m_api.Handle(), flags, folder, e.ResetForOutput());
        EXPECT_EQ(begun, KX_OK) << std::hex << begun;
        if (Failed(begun) || !e)
            return out;
        for (;;) {
            CKxPtr<IKxObjectList> list;
            const Result r = e->EnumObjectsNextN(nullptr, kValuesAsked, list.ResetForOutput());
            EXPECT_EQ(r, KX_OK) << std::hex << r;
            if (Failed(r) || !list || list->GetCount() == 0)
                break;
            for (uint32_t i = 0; i < list->GetCount(); ++i) {
                CKxPtr<IKxObject> child;
                EXPECT_EQ(list->GetAt(i, child.ResetForOutput()), KX_OK);
                if (!child)
                    continue;
                Shown shown;
                CKxPtr<IKxVariant> v;
                if (Failed(child->GetPropertyImpl(kValuedSize, v.ResetForOutput(), kValueCopy)) || !v
                    || Failed(v->GetUInt64(&shown.size)))
                    shown.size = ~uint64_t{0};
                if (Failed(child->GetPropertyImpl(kModifiedTime, v.ResetForOutput(), kValueCopy)) || !v
                    || Failed(v->GetDateTimeValue(&shown.modified)))
                    shown.modified = INT64_MIN;
                uint32_t attributes = 0;
                EXPECT_EQ(child->GetAttributes(&attributes), KX_OK);
                shown.deletable = (attributes & kWriteAndDelete) == kWriteAndDelete;
                EXPECT_TRUE(out.emplace(NameOf(child), shown).second) << "listed twice: " << Ascii(NameOf(child));
            }
            if (between)
                between();
        }
        IgnoreResult(m_api.EnumObjectsEnd(e.Detach())); // what was listed is what is checked
        return out;
    }

    std::u16string m_folderId;
    std::vector<std::u16string> m_ids;
};

TEST_F(PhoneListingValues, EveryListingShowsEveryChildAsThePhoneHoldsIt)
{
    ExpectAsOnPhone(List(kFromThePhone), OnPhoneNow(), "first listing");
    ExpectAsOnPhone(List(kFromThePhone), OnPhoneNow(), "unchanged listing");

    // Changes in the first batch, the second engine batch and the last
    // client batch: a new size and time, a delete right given and one taken
    // (each with a new time, as the phone marks a change); one file goes and
    // one comes.
    struct Change {
        int file;
        uint64_t size;
        bool deletable;
    };
    for (const Change& c : {Change{4, 99001u, true}, Change{6, 3042u, false}, Change{1030, 99002u, true},
                            Change{1099, 99003u, false}}) {
        const std::u16string& id = m_ids[static_cast<size_t>(c.file)];
        ASSERT_EQ(phone->SetValue(id, pd::kObjectSize, pd::PropValue::FromUInt64(c.size)), pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(45500.5 + c.file)),
                  pd::Status::Ok);
        ASSERT_EQ(phone->SetCanDelete(id, c.deletable), pd::Status::Ok);
    }
    ASSERT_EQ(phone->Remove(m_ids[500]), pd::Status::Ok);
    ASSERT_NO_FATAL_FAILURE(AddFile(kValuedFiles));
    const std::map<std::u16string, Shown> changed = OnPhoneNow();
    ASSERT_EQ(changed.size(), static_cast<size_t>(kValuedFiles));
    ExpectAsOnPhone(List(kFromThePhone), changed, "listing that meets the changes");
    ExpectAsOnPhone(List(kFromThePhone), changed, "listing after that");
    ExpectAsOnPhone(List(0), changed, "listing from what the engine stored");
}

// The phone changes while a listing is part way through its batches: a
// child in a later batch gets new values, one goes and one comes. The
// listing under way still hands out every child it began with, once, and
// the listing after it shows the phone as it is now, not what the first
// one held.
TEST_F(PhoneListingValues, ChangesOnThePhoneBetweenBatchesShowInTheNextListing)
{
    const std::map<std::u16string, Shown> before = OnPhoneNow();
    const std::u16string changedName = u"track900.mp3";
    bool changed = false;
    const auto changeThePhone = [&] {
        if (changed || HasFatalFailure())
            return;
        changed = true;
        const std::u16string& id = m_ids[900];
        ASSERT_EQ(phone->SetValue(id, pd::kObjectSize, pd::PropValue::FromUInt64(77007u)), pd::Status::Ok);
        ASSERT_EQ(phone->SetValue(id, pd::kObjectDateModified, pd::PropValue::FromDate(45600.5)), pd::Status::Ok);
        ASSERT_EQ(phone->SetCanDelete(id, true), pd::Status::Ok);
        ASSERT_EQ(phone->Remove(m_ids[1000]), pd::Status::Ok);
        ASSERT_NO_FATAL_FAILURE(AddFile(kValuedFiles));
    };
    std::map<std::u16string, Shown> during = List(kFromThePhone, changeThePhone);
    ASSERT_TRUE(changed);
    const std::map<std::u16string, Shown> after = OnPhoneNow();
    // The child changed under the listing may show either side of the change.
    ASSERT_EQ(during.count(changedName), 1u);
    if (during[changedName].size == after.at(changedName).size)
        during[changedName] = before.at(changedName);
    ExpectAsOnPhone(during, before, "listing the phone changed under");

    ExpectAsOnPhone(List(kFromThePhone), after, "listing after the change");
    ExpectAsOnPhone(List(0), after, "listing from what the engine stored");
}

} // namespace

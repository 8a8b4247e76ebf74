/*
 * Gives a test both ends of a copy: what the item offers, and what the session reports back.
 * Public fields set before the call decide how MediaItem answers and where ProgressReceiver
 * cancels; other fields collect what happened, for checking afterwards. Set-up helpers wrap their
 * calls in EXPECT, so a failed preparation marks the test without ending it.
 */
#pragma once
// Shared pieces of the transfer suites: a media item whose content stream,
// refresh and file-name writes the test controls; a holder object with the
// engine's services in its interface map; and a commit receiver that records
// the item progress a storage session passes on.

#include "KxGenObject.h"
#include "KxObjectNtf.h"
#include "KxResStream.h"
#include "KxString.h"
#include "KxTransfer.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace KxTransferTest {

class MediaItem : public CKxGenObject {
public:
    MediaItem(const Kx::Guid& type, const Kx::Guid& format, const char16_t* name)
    {
        EXPECT_EQ(SetClass(Kx::kClassItem), Kx::KX_OK);
        EXPECT_EQ(SetType(type), Kx::KX_OK);
        EXPECT_EQ(SetFormat(format), Kx::KX_OK);
        // A null name leaves the item without one, instead of giving it an empty name.
        if (name) {
            EXPECT_EQ(SetName(name), Kx::KX_OK);
        }
    }

    // The content stream handed out (one reference per call).
    Kx::Result GetResourceStream(Kx::Guid id, uint32_t, IKxResStream** out, uint8_t) override
    {
        // Counted before the checks, so refused requests count as well. A value of 0 therefore
        // proves that nobody even asked for the stream.
        ++streamOpens;
        if (id != contentId || !content)
            return Kx::EKX_NOT_FOUND;
        // The caller owns the added reference while the item keeps its own, so the same stream
        // object can be handed out again.
        return content->QueryInterface(IID_IKxResStream, reinterpret_cast<void**>(out));
    }
    Kx::Result Refresh(uint32_t flags) override
    {
        refreshes.push_back(flags);
        return refreshResult;
    }
    Kx::Result SetPropertyImpl(Kx::PropKey key, IKxVariant* value, uint32_t flags) override
    {
        // Only an injected failure is caught here, and then nothing is stored. With the default
        // KX_OK the file name takes the normal path like any other key.
        if (key == Kx::Transfer::kKeyFileName && Kx::Failed(fileNameWriteResult))
            return fileNameWriteResult;
        return CKxGenObject::SetPropertyImpl(key, value, flags);
    }

    void Set(const Kx::PropKey& key, IKxVariant* value) { EXPECT_EQ(Properties().SetValue(key, value), Kx::KX_OK); }
    void SetText(const Kx::PropKey& key, const char16_t* text)
    {
        CKxPtr<CKxVariant> v(new CKxVariant(text));
        Set(key, v);
    }
    void SetU64(const Kx::PropKey& key, uint64_t n)
    {
        CKxPtr<CKxVariant> v(new CKxVariant(n));
        Set(key, v);
    }
    std::u16string Name()
    {
        CKxPtr<IKxString> s;
        EXPECT_EQ(GetName(s.ResetForOutput()), Kx::KX_OK);
        // A missing string becomes an empty one, because building a std::u16string from a null
        // pointer is undefined. The characters are copied into the result before s lets go of
        // them.
        return s && s->GetString() ? s->GetString() : u"";
    }
    Kx::Guid Format()
    {
        Kx::Guid f;
        EXPECT_EQ(GetFormat(&f), Kx::KX_OK);
        return f;
    }

    // A request with any other id gets EKX_NOT_FOUND, as does one made while content is null.
    Kx::Guid contentId = Kx::Guid::FromString("{07ce65f7-ea20-8b42-8e73-0bb4668707af}");
    CKxPtr<IKxResStream> content;
    int streamOpens = 0;
    std::vector<uint32_t> refreshes;
    Kx::Result refreshResult = Kx::KX_OK;
    Kx::Result fileNameWriteResult = Kx::KX_OK;
};

// A holder or target: an in-memory object whose interface map the test fills.
class Holder : public CKxGenObject {
public:
    explicit Holder(const Kx::Guid& format = Kx::Guid()) { EXPECT_EQ(SetFormat(format), Kx::KX_OK); }
    void Put(const Kx::Guid& iid, IKxUnknown* p) { EXPECT_EQ(SetInterface(iid, p), Kx::KX_OK); }
    void Set(const Kx::PropKey& key, IKxVariant* value) { EXPECT_EQ(Properties().SetValue(key, value), Kx::KX_OK); }
    void SetGuid(const Kx::PropKey& key, const Kx::Guid& id)
    {
        CKxPtr<CKxVariant> v(new CKxVariant(id));
        Set(key, v);
    }
    void SetU8(const Kx::PropKey& key, uint8_t n)
    {
        CKxPtr<CKxVariant> v(new CKxVariant);
        // Names the 8-bit type outright, so the stored type does not depend on which constructor
        // an integer argument would select.
        EXPECT_EQ(v->SetUInt8(n), Kx::KX_OK);
        Set(key, v);
    }
};

struct Progress {
    uint32_t kind;
    uint32_t value;
    bool operator==(const Progress& o) const { return kind == o.kind && value == o.value; }
};
// gtest finds this through the type's namespace, so it must stay beside Progress. A failed
// comparison then prints (8,100) and not raw bytes.
inline std::ostream& operator<<(std::ostream& os, const Progress& p)
{
    return os << "(" << p.kind << "," << p.value << ")";
}

class ProgressReceiver : public CKxCountedT<Kx::RefCount, Kx::NoBase, IKxObjectManagerNtf> {
public:
    Kx::Result OnCommitAdded(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitUpdated(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitDeleted(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitRecovered(int32_t, IKxObject*) override { return Kx::KX_OK; }
    Kx::Result OnCommitCopied(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitMoved(int32_t, Kx::Guid, Kx::Guid) override { return Kx::KX_OK; }
    Kx::Result OnCommitItemProgress(uint32_t kind, uint32_t value, IKxString* name) override
    {
        // Recorded before the answer is chosen, so the report that triggers a cancel is in the
        // list too.
        seen.push_back({kind, value});
        // A missing name is stored as an empty one, which keeps names and seen the same length
        // with matching indexes.
        names.push_back(name && name->GetString() ? name->GetString() : u"");
        return kind == cancelAtKind ? Kx::EKX_CANCELLED : Kx::KX_OK;
    }

    // The kinds in order, consecutive repeats folded into one.
    std::vector<uint32_t> Kinds() const
    {
        std::vector<uint32_t> kinds;
        // Only neighbours are folded: 2, 3, 3, 4 gives 2, 3, 4, but a kind that returns after
        // another one is listed again, so a wrong order still shows.
        for (const Progress& p : seen)
            if (kinds.empty() || kinds.back() != p.kind)
                kinds.push_back(p.kind);
        return kinds;
    }
    std::vector<uint32_t> ValuesOf(uint32_t kind) const
    {
        std::vector<uint32_t> values;
        for (const Progress& p : seen)
            if (p.kind == kind)
                values.push_back(p.value);
        return values;
    }

    std::vector<Progress> seen;
    std::vector<std::u16string> names;
    // The kind answered with EKX_CANCELLED, each time it arrives. The default 0 lets through every
    // kind the suites expect.
    uint32_t cancelAtKind = 0;
};

} // namespace KxTransferTest

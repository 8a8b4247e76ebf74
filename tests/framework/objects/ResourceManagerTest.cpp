// The buffered resource manager: its errors, deleted ids, memory streams and
// their bounds, files that resources name (confined to the served folders),
// its saved form, and the one-byte item count.

#include "KxResourceManager.h"
#include "KxResourceManagerFiles.h"

#include "KxGenObject.h"
#include "KxMemStream.h"
#include "KxString.h"
#include "KxTestRuntimeDir.h"
#include "KxTestTempDir.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Drives the manager through its public interfaces and checks results, property lists, stream
// content and the bytes it saves. Small helpers turn those interfaces into plain values, such as
// id vectors, sizes and strings, that can be compared in one line. Resources live either in memory
// or in a file named by a path property; a file path of the caller's needs its folder added as a
// served root first. Deleted ids form a second list beside the resources, and both lists go into
// the saved form, which the tests compare byte for byte and load into fresh managers.
KX_TEST_PRIVATE_RUNTIME_DIR();

namespace {

namespace fs = std::filesystem;
using Bytes = std::basic_string<uint8_t>;

const Kx::Guid kIdA = Kx::Guid::FromHex("00112233445566778899aabbccddeeff");
const Kx::Guid kIdB = Kx::Guid::FromHex("101112131415161718191a1b1c1d1e1f");
const Kx::Guid kIdC = Kx::Guid::FromHex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
const Kx::Guid kFormat = Kx::Guid::FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");

// Collects hex digits in pairs, high half first, and skips everything else, so spaces may group
// the fields freely: "14 08" gives 0x14 (1 << 4 | 4) and 0x08. A digit left without a partner at
// the end is dropped silently.
Bytes HexBytes(const std::string& text)
{
    Bytes out;
    int hi = -1;
    for (char c : text) {
        const int v = std::isxdigit(static_cast<unsigned char>(c)) ? std::stoi(std::string(1, c), nullptr, 16) : -1;
        if (v < 0)
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    return out;
}

Bytes SavedForm(CKxBufResourceManager& m)
{
    Bytes out;
    EXPECT_EQ(Kx::SaveToBytes(static_cast<IKxSerialization*>(&m), &out), Kx::KX_OK);
    return out;
}

// Takes the bytes by value, so the streamer works on a writable buffer that lives until Load has
// returned.
Kx::Result LoadForm(CKxBufResourceManager& m, Bytes bytes)
{
    CKxBufferStreamer s(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return static_cast<IKxSerialization&>(m).Load(&s);
}

CKxPtr<CKxBufResourceManager> NewManager() { return CKxPtr<CKxBufResourceManager>(new CKxBufResourceManager); }

// The path is passed on exactly as given, with no tidying, so a refusal of "//" or "/../" in the
// tests below comes from the manager.
CKxPtr<CKxPropertyList> PathProperties(const std::string& path)
{
    CKxPtr<CKxPropertyList> props(new CKxPropertyList);
    CKxPtr<CKxString> text(new CKxString(path.c_str()));
    CKxPtr<CKxVariant> v(new CKxVariant(text->GetBuffer()));
    EXPECT_EQ(props->SetValue(Kx::Resource::kKeyPath, v), Kx::KX_OK);
    return props;
}

// Reads the size from the property list and not from a stream. A missing list or property gives
// the largest 64-bit number, which cannot be confused with the small sizes the tests expect, 0
// included.
uint64_t SizeProperty(IKxResourceManager* m, Kx::Guid id)
{
    CKxPtr<IKxPropertyList> info;
    EXPECT_EQ(m->GetResourceInfo(id, info.ResetForOutput(), 2), Kx::KX_OK);
    CKxPtr<IKxVariant> v;
    if (!info || Kx::Failed(info->GetValue(Kx::Resource::kKeySize, v.ResetForOutput())))
        return ~0ull;
    uint64_t size = 0;
    EXPECT_EQ(v->GetUInt64(&size), Kx::KX_OK);
    return size;
}

// Keeps the manager's order and any repeats, so comparing with a vector checks both. The tests
// pass 1 for the resources present and kIdsDeleted for the recorded deletions. A missing list
// gives an empty vector after the EXPECT has reported it.
std::vector<Kx::Guid> Ids(IKxResourceManager* m, uint32_t kind)
{
    CKxPtr<IKxGuidList> list;
    EXPECT_EQ(m->GetResourceIds(list.ResetForOutput(), kind), Kx::KX_OK);
    std::vector<Kx::Guid> out;
    for (uint32_t i = 0; list && i < list->GetCount(); ++i) {
        Kx::Guid g;
        EXPECT_EQ(list->GetAt(i, &g), Kx::KX_OK);
        out.push_back(g);
    }
    return out;
}

// Reads on from the stream's current position. The two kinds of stream end differently, a memory
// stream with a failure and a file stream with success and 0 bytes, so the loop stops at either. A
// real read error therefore shows up as a text that is too short.
std::string ReadAll(IKxResStream* s)
{
    std::string out;
    char buf[7];
    for (;;) {
        uint32_t n = sizeof buf;
        const Kx::Result r = s->Read(&n, buf, 0);
        if (Kx::Failed(r) || n == 0)
            break;
        out.append(buf, n);
    }
    return out;
}

// Goes to the disk without the manager, to check what was really written. A file that cannot be
// opened reads as an empty string.
std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A folder the test's objects serve content from.
class ServedFolder {
public:
    KxTest::TempDir tmp;
    // Initialised from tmp, so it must stay declared after it: members are constructed in
    // declaration order.
    std::string path = tmp.String();
};

} // namespace

TEST(BufResourceManager, AnswersItsInterfacesOnly)
{
    auto m = NewManager();
    void* p = nullptr;
    EXPECT_EQ(m->QueryInterface(IID_IKxResourceManager, &p), Kx::KX_OK);
    EXPECT_EQ(p, static_cast<IKxResourceManager*>(m.Get()));
    EXPECT_EQ(m->QueryInterface(IID_IKxSerialization, &p), Kx::KX_OK);
    EXPECT_EQ(p, static_cast<IKxSerialization*>(m.Get()));
    // One reference from creation and one from each successful QueryInterface. The two Release
    // calls give the latter back; without them the object would outlive the smart pointer.
    EXPECT_EQ(m->RefCountForTest(), 3u);
    m->Release();
    m->Release();
    // Still holds the pointer from the query before, so it is cleared to show that a refused query
    // leaves no pointer behind.
    p = nullptr;
    EXPECT_EQ(m->QueryInterface(IID_IKxObject, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(p, nullptr);
    CKxPtr<IKxGuidList> list;
    EXPECT_EQ(m->GetSupportedResources(list.ResetForOutput()), Kx::EKX_NOT_SUPPORTED);
}

TEST(BufResourceManager, PresentAndAbsentIds)
{
    auto m = NewManager();
    ASSERT_EQ(m->CreateResource(kIdA, 5, nullptr, nullptr, 2), Kx::KX_OK);
    EXPECT_EQ(SizeProperty(m, kIdA), 5u);
    // The refused second create must not touch the first resource: its size stays 5 and does not
    // become 9.
    EXPECT_EQ(m->CreateResource(kIdA, 9, nullptr, nullptr, 2), Kx::EKX_ALREADY_EXIST);
    EXPECT_EQ(SizeProperty(m, kIdA), 5u);

    CKxPtr<IKxPropertyList> info;
    CKxPtr<IKxResStream> stream;
    CKxPtr<CKxPropertyList> props(new CKxPropertyList);
    EXPECT_EQ(m->GetResourceInfo(kIdB, info.ResetForOutput(), 2), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m->SetResourceInfo(kIdB, props, 2), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m->GetResourceStream(kIdB, 1, stream.ResetForOutput(), 2), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m->DeleteResource(kIdB, 2), Kx::EKX_NOT_FOUND);
    // None of the failed calls on the absent id may have added it as a resource.
    EXPECT_EQ(Ids(m, 1), std::vector<Kx::Guid>{kIdA});
}

TEST(BufResourceManager, SizeGivenToCreateOverridesTheGivenProperties)
{
    auto m = NewManager();
    CKxPtr<CKxPropertyList> props(new CKxPropertyList);
    // The properties say 77 and the argument says 4. The argument wins for the size, while the
    // format passed in the same list is kept.
    CKxPtr<CKxVariant> size(new CKxVariant(uint64_t{77}));
    CKxPtr<CKxVariant> format(new CKxVariant());
    ASSERT_EQ(format->SetGuid(kFormat), Kx::KX_OK);
    ASSERT_EQ(props->SetValue(Kx::Resource::kKeySize, size), Kx::KX_OK);
    ASSERT_EQ(props->SetValue(Kx::Resource::kKeyFormat, format), Kx::KX_OK);
    ASSERT_EQ(m->CreateResource(kIdA, 4, nullptr, props, 2), Kx::KX_OK);
    EXPECT_EQ(SizeProperty(m, kIdA), 4u);
    CKxPtr<IKxPropertyList> info;
    ASSERT_EQ(m->GetResourceInfo(kIdA, info.ResetForOutput(), 2), Kx::KX_OK);
    CKxPtr<IKxVariant> v;
    ASSERT_EQ(info->GetValue(Kx::Resource::kKeyFormat, v.ResetForOutput()), Kx::KX_OK);
    Kx::Guid g;
    ASSERT_EQ(v->GetGuid(&g), Kx::KX_OK);
    EXPECT_EQ(g, kFormat);
}

TEST(BufResourceManager, DeletedIdsAreRecordedEvenWhenAbsentAndForgottenByCreate)
{
    auto m = NewManager();
    // The call reports that nothing was there and still records the id, so a caller cannot take
    // EKX_NOT_FOUND to mean that nothing changed.
    EXPECT_EQ(m->DeleteResource(kIdC, 2), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(Ids(m, Kx::Resource::kIdsDeleted), std::vector<Kx::Guid>{kIdC});

    ASSERT_EQ(m->CreateResource(kIdA, 1, nullptr, nullptr, 2), Kx::KX_OK);
    ASSERT_EQ(m->DeleteResource(kIdA, 2), Kx::KX_OK);
    EXPECT_TRUE(Ids(m, 1).empty());
    EXPECT_EQ(Ids(m, Kx::Resource::kIdsDeleted), (std::vector<Kx::Guid>{kIdC, kIdA}));
    // Creating the id again takes it off the deleted list, so an id is not left reported as both
    // present and deleted. The entry for kIdC is untouched.
    ASSERT_EQ(m->CreateResource(kIdA, 1, nullptr, nullptr, 2), Kx::KX_OK);
    EXPECT_EQ(Ids(m, Kx::Resource::kIdsDeleted), std::vector<Kx::Guid>{kIdC});

    // Deleting twice records twice; each create forgets one occurrence.
    EXPECT_EQ(m->DeleteResource(kIdB, 2), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m->DeleteResource(kIdB, 2), Kx::EKX_NOT_FOUND);
    ASSERT_EQ(m->CreateResource(kIdB, 0, nullptr, nullptr, 2), Kx::KX_OK);
    // The list was C, B, B before the create, so one B remains although the resource now exists.
    EXPECT_EQ(Ids(m, Kx::Resource::kIdsDeleted), (std::vector<Kx::Guid>{kIdC, kIdB}));
}

TEST(BufResourceManager, LaterItemsKeepTheirOrderAfterADelete)
{
    auto m = NewManager();
    for (const Kx::Guid& id : {kIdA, kIdB, kIdC})
        ASSERT_EQ(m->CreateResource(id, 0, nullptr, nullptr, 2), Kx::KX_OK);
    ASSERT_EQ(m->DeleteResource(kIdA, 2), Kx::KX_OK);
    EXPECT_EQ(Ids(m, 1), (std::vector<Kx::Guid>{kIdB, kIdC}));
}

TEST(BufResourceManager, MemoryStreamBounds)
{
    auto m = NewManager();
    CKxPtr<IKxResStream> empty;
    ASSERT_EQ(m->CreateResource(kIdA, 0, empty.ResetForOutput(), nullptr, 2), Kx::KX_OK);
    uint8_t byte = 7;
    uint32_t n = 1;
    EXPECT_EQ(empty->Read(&n, &byte, 0), Kx::EKX_NO_DATA);
    EXPECT_EQ(n, 0u);
    n = 1;
    EXPECT_EQ(empty->Write(&n, &byte), Kx::EKX_OUT_OF_RANGE);
    // A position must lie below the size, so with a size of 0 even the start is out of range.
    EXPECT_EQ(empty->Seek(0), Kx::EKX_OUT_OF_RANGE);

    CKxPtr<IKxResStream> s;
    ASSERT_EQ(m->CreateResource(kIdB, 4, s.ResetForOutput(), nullptr, 2), Kx::KX_OK);
    uint64_t size = 0;
    ASSERT_EQ(s->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 4u);
    // The buffer starts zero-filled at its full size.
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // A read that asks for more than is left is cut short: 8 are asked for, 4 arrive and the count
    // says so. A write is treated differently below and is refused as a whole.
    n = 8;
    ASSERT_EQ(s->Read(&n, out, 0), Kx::KX_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(Bytes(out, 4), Bytes(4, 0));

    // Three bytes from position 1 fill 1 to 3 and leave the position at 4, the end. One more byte
    // is then out of range, and so is seeking to 4.
    ASSERT_EQ(s->Seek(1), Kx::KX_OK);
    const uint8_t three[] = {1, 2, 3};
    n = 3;
    EXPECT_EQ(s->Write(&n, three), Kx::KX_OK); // exactly to the end
    n = 1;
    EXPECT_EQ(s->Write(&n, three), Kx::EKX_OUT_OF_RANGE);
    EXPECT_EQ(s->Seek(4), Kx::EKX_OUT_OF_RANGE);
    ASSERT_EQ(s->Seek(3), Kx::KX_OK);
    // From position 3 a single byte would still fit. Asking for two must not write that one
    // either.
    n = 2;
    EXPECT_EQ(s->Write(&n, three), Kx::EKX_OUT_OF_RANGE); // nothing written
    EXPECT_EQ(s->SetSize(1ull << 32), Kx::EKX_OUT_OF_RANGE);

    // A second stream on the same resource sees the same bytes; SetSize on
    // either replaces the buffer for both.
    CKxPtr<IKxResStream> other;
    ASSERT_EQ(m->GetResourceStream(kIdB, 1, other.ResetForOutput(), 2), Kx::KX_OK);
    n = 8;
    ASSERT_EQ(other->Read(&n, out, 0), Kx::KX_OK);
    // The last byte is 3, from the write that fitted. Had the refused write stored its first byte,
    // it would be 1.
    EXPECT_EQ(Bytes(out, n), (Bytes{0, 1, 2, 3}));
    ASSERT_EQ(other->SetSize(2), Kx::KX_OK);
    ASSERT_EQ(s->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 2u);

    // Closing ends this stream's use of the buffer, and later calls on it answer that it is not
    // initialized.
    EXPECT_EQ(s->Close(), Kx::KX_OK);
    EXPECT_EQ(s->GetSize(&size), Kx::EKX_NOT_INITIALIZED);
    n = 1;
    EXPECT_EQ(s->Read(&n, out, 0), Kx::EKX_NOT_INITIALIZED);
    void* p = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IKxSerialization, &p), Kx::EKX_NOT_SUPPORTED_INTERFACE);
}

// Both memory streams answer a missing count, size or source as an invalid
// pointer and keep their bytes: no crash, no bytes nobody wrote.
TEST(BufResourceManager, MemoryStreamsRefuseMissingPointers)
{
    auto m = NewManager();
    CKxPtr<IKxResStream> buffer;
    ASSERT_EQ(m->CreateResource(kIdA, 2, buffer.ResetForOutput(), nullptr, 2), Kx::KX_OK);
    CKxPtr<CKxStream> owned(new CKxStream);
    uint32_t n = 2;
    ASSERT_EQ(owned->Write(&n, "ab"), Kx::KX_OK);

    // Runs the manager's stream and the stand-alone one through the same interface, to hold both
    // to the same rules. Both contain two bytes, so the size check at the end fits either.
    for (IKxResStream* s : {static_cast<IKxResStream*>(buffer), static_cast<IKxResStream*>(owned)}) {
        uint8_t byte = 0;
        EXPECT_EQ(s->GetSize(nullptr), Kx::EKX_INVALID_POINTER);
        EXPECT_EQ(s->Read(nullptr, &byte, 0), Kx::EKX_INVALID_POINTER);
        EXPECT_EQ(s->Write(nullptr, &byte), Kx::EKX_INVALID_POINTER);
        // The stand-alone stream is at its end after the write of "ab". From the start two bytes
        // fit in both streams, so the missing source is the one reason left for the refusal.
        ASSERT_EQ(s->Seek(0), Kx::KX_OK);
        n = 2;
        EXPECT_EQ(s->Write(&n, nullptr), Kx::EKX_INVALID_POINTER);
        uint64_t size = 0;
        ASSERT_EQ(s->GetSize(&size), Kx::KX_OK);
        EXPECT_EQ(size, 2u);
    }
}

TEST(BufResourceManager, SavedFormGoldenVectorRoundTrips)
{
    auto m = NewManager();
    CKxPtr<IKxResStream> s;
    // No properties are given, yet the golden bytes contain a size property for this resource: the
    // manager adds it from the size argument.
    ASSERT_EQ(m->CreateResource(kIdA, 3, s.ResetForOutput(), nullptr, 2), Kx::KX_OK);
    const uint8_t a[] = {1, 2, 3};
    uint32_t n = 3;
    ASSERT_EQ(s->Write(&n, a), Kx::KX_OK);
    CKxPtr<CKxPropertyList> props(new CKxPropertyList);
    CKxPtr<CKxVariant> format(new CKxVariant());
    ASSERT_EQ(format->SetGuid(kFormat), Kx::KX_OK);
    ASSERT_EQ(props->SetValue(Kx::Resource::kKeyFormat, format), Kx::KX_OK);
    ASSERT_EQ(m->CreateResource(kIdB, 2, s.ResetForOutput(), props, 2), Kx::KX_OK);
    n = 2;
    ASSERT_EQ(s->Write(&n, "hi"), Kx::KX_OK);
    ASSERT_EQ(m->DeleteResource(kIdC, 2), Kx::EKX_NOT_FOUND); // absent, still recorded

    const std::string category = "b2eb37be e6734545 aab943ad b245c537";
    // Numbers are little-endian. The first byte counts the resources, here 02. Each resource is
    // its id, its property list, a 32-bit data length and the data, so "02000000 6869" is the two
    // bytes of "hi". After the last resource come a 32-bit count of deleted ids and the ids
    // themselves. The second resource was created with a format alone and has a size property in
    // front of it.
    const Bytes golden = HexBytes("02"
                                  "00112233445566778899aabbccddeeff"
                                  "01000000" + category + "01000000"
                                  "10000000 14 08000000 0300000000000000"
                                  "03000000 010203"
                                  "101112131415161718191a1b1c1d1e1f"
                                  "01000000" + category + "02000000"
                                  "10000000 14 08000000 0200000000000000"
                                  "20000000 1c 10000000 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"
                                  "02000000 6869"
                                  "01000000 c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    EXPECT_EQ(SavedForm(*m), golden);

    auto loaded = NewManager();
    ASSERT_EQ(loaded->CreateResource(kIdC, 1, nullptr, nullptr, 2), Kx::KX_OK); // replaced by the load
    ASSERT_EQ(LoadForm(*loaded, golden), Kx::KX_OK);
    // Saving the loaded manager must give the same bytes again, which covers the order of
    // resources and properties as well as their values.
    EXPECT_EQ(SavedForm(*loaded), golden);
    // kIdC was a resource before the load and is gone after it: a load replaces the resources and
    // does not merge them.
    EXPECT_EQ(Ids(loaded, 1), (std::vector<Kx::Guid>{kIdA, kIdB}));
    EXPECT_EQ(Ids(loaded, Kx::Resource::kIdsDeleted), std::vector<Kx::Guid>{kIdC});
    ASSERT_EQ(loaded->GetResourceStream(kIdB, 1, s.ResetForOutput(), 2), Kx::KX_OK);
    EXPECT_EQ(ReadAll(s), "hi");
}

TEST(BufResourceManager, LoadRefusesLyingForms)
{
    const std::string category = "b2eb37be e6734545 aab943ad b245c537";
    // A well-formed resource up to the point where its data length follows, so each row can add a
    // true or a false length.
    const std::string item = "00112233445566778899aabbccddeeff"
                             "01000000" + category + "01000000"
                             "10000000 14 08000000 0300000000000000";
    // Each row but the last is well formed except for one number. The first claims two resources,
    // but after the first one four bytes are left, too few for another id. The second claims
    // 0x7fffffff bytes of data where three follow. The fourth announces two deleted ids and holds
    // one. The last lacks even the count byte.
    struct Case {
        const char* name;
        std::string hex;
    } cases[] = {
        {"count past the items", "02" + item + "03000000 010203" + "00000000"},
        {"data length past the end", "01" + item + "ffffff7f 010203"},
        {"data length above the cap", "01" + item + "ffffffff 010203"},
        {"deleted count past the end", "01" + item + "03000000 010203" + "02000000 c0c1c2c3c4c5c6c7c8c9cacbcccdcecf"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        auto m = NewManager();
        // Recorded before the load so that there is a list to lose. The row with the short deleted
        // list contains kIdC, so a loader that filled the manager's list while reading would be
        // caught by the check below.
        ASSERT_EQ(m->DeleteResource(kIdB, 2), Kx::EKX_NOT_FOUND); // absent, still recorded
        EXPECT_TRUE(Kx::Failed(LoadForm(*m, HexBytes(c.hex)))) << c.name;
        // The deleted ids are those from before the load.
        EXPECT_EQ(Ids(m, Kx::Resource::kIdsDeleted), std::vector<Kx::Guid>{kIdB}) << c.name;
    }
}

TEST(BufResourceManager, RefusesA256thResourceRatherThanSaveACorruptCount)
{
    auto m = NewManager();
    // The saved count is one byte, so 255 is the largest number of resources it can hold; 256
    // would wrap to 0. The ids differ in their first byte, and the 1 in the second keeps them
    // apart from kIdA, which also starts with 0.
    for (uint32_t i = 0; i < 255; ++i) {
        Kx::Guid id;
        id.bytes[0] = static_cast<uint8_t>(i);
        id.bytes[1] = 1;
        ASSERT_EQ(m->CreateResource(id, 0, nullptr, nullptr, 2), Kx::KX_OK) << i;
    }
    // Puts kIdA on the deleted list. A successful create would take it off again, so finding it
    // there afterwards proves the refusal came first.
    EXPECT_EQ(m->DeleteResource(kIdA, 2), Kx::EKX_NOT_FOUND);
    EXPECT_EQ(m->CreateResource(kIdA, 0, nullptr, nullptr, 2), Kx::EKX_OUT_OF_RANGE);
    // Refused before anything changed: the id is still recorded as deleted.
    EXPECT_EQ(Ids(m, Kx::Resource::kIdsDeleted), std::vector<Kx::Guid>{kIdA});
    const Bytes saved = SavedForm(*m);
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved[0], 255);
    auto loaded = NewManager();
    ASSERT_EQ(LoadForm(*loaded, saved), Kx::KX_OK);
    EXPECT_EQ(loaded->ItemCount(), 255u);
}

TEST(BufResourceManager, FileResourceAppendsAndReadsFromTheStart)
{
    ServedFolder served;
    const std::string path = served.path + "/content.bin";
    {
        std::ofstream(path, std::ios::binary) << "abc";
    }
    auto m = NewManager();
    // Must come before the create: a path is accepted only below a folder the manager has been
    // told about.
    ASSERT_EQ(m->AddServedRoot(served.path), Kx::KX_OK);
    CKxPtr<IKxResStream> w;
    ASSERT_EQ(m->CreateResource(kIdA, 3, w.ResetForOutput(), PathProperties(path), 2), Kx::KX_OK);
    uint64_t size = 0;
    ASSERT_EQ(w->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 3u);
    // Even after a seek to the start, writes land at the end.
    ASSERT_EQ(w->Seek(0), Kx::KX_OK);
    uint32_t n = 3;
    ASSERT_EQ(w->Write(&n, "def"), Kx::KX_OK);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(w->GetSize(&size), Kx::KX_OK);
    // Three bytes were there and three were added. Had the write gone to the position sought, the
    // file would hold "def" and still be 3 long.
    EXPECT_EQ(size, 6u);
    ASSERT_EQ(w->Flush(0), Kx::KX_OK);
    // Reading on the append stream after a write works too.
    ASSERT_EQ(w->Seek(2), Kx::KX_OK);
    EXPECT_EQ(ReadAll(w), "cdef");
    EXPECT_EQ(w->Close(), Kx::KX_OK);
    EXPECT_EQ(ReadFileText(path), "abcdef");

    CKxPtr<IKxResStream> r;
    // A new stream on the same resource has its own position and begins at the start, whatever the
    // closed one did.
    ASSERT_EQ(m->GetResourceStream(kIdA, 1, r.ResetForOutput(), 2), Kx::KX_OK);
    EXPECT_EQ(ReadAll(r), "abcdef");
    n = 4;
    char buf[4];
    // A memory stream answers EKX_NO_DATA when nothing is left, so a caller that handles both
    // kinds must check the count as well as the result.
    EXPECT_EQ(r->Read(&n, buf, 0), Kx::KX_OK); // at the end: 0 bytes, no failure
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(r->SetSize(100), Kx::KX_OK);     // only recorded
    ASSERT_EQ(r->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 100u);
    ASSERT_EQ(r->Close(), Kx::KX_OK);
    // The stream reported a size of 100 before it was closed, but the file keeps its 6 bytes.
    EXPECT_EQ(fs::file_size(path), 6u);
    // Deleting a resource that names the caller's file leaves the file.
    ASSERT_EQ(m->DeleteResource(kIdA, 2), Kx::KX_OK);
    EXPECT_TRUE(fs::exists(path));
}

TEST(BufResourceManager, PathsOutsideTheServedFoldersAreRefused)
{
    ServedFolder served;
    ServedFolder elsewhere;
    const std::string outside = elsewhere.path + "/secret";
    {
        std::ofstream(outside) << "secret";
    }
    fs::create_directory(served.path + "/sub");
    // Two kinds of link are set up: this one is a folder in the middle of a path, and the next is
    // the last part of a path. They are refused with different results in the table.
    fs::create_symlink(elsewhere.path, served.path + "/sub/escape");
    fs::create_symlink(outside, served.path + "/link");
    // A fifo can make an ordinary open wait for the other end, so its case also expects the create
    // to come back with a failure.
    mkfifo((served.path + "/fifo").c_str(), 0600);

    auto m = NewManager();
    // The trailing slash is accepted, and the cases below still treat the folder itself as no
    // valid file path.
    ASSERT_EQ(m->AddServedRoot(served.path + "/"), Kx::KX_OK);
    EXPECT_EQ(m->AddServedRoot("relative/folder"), Kx::EKX_INVALID_PARAMETER);
    // EKX_FILE_NO_PERMISSION answers a path that is malformed or leads out of the served folder.
    // EKX_FAILED answers one that lies inside it but whose last part is not a regular file. The
    // sibling case needs more than a text prefix: with a root of "/t/ab", the path "/t/abx/file"
    // starts with the same characters but lies outside.
    struct Case {
        std::string path;
        Kx::Result create;
    } cases[] = {
        {outside, Kx::EKX_FILE_NO_PERMISSION},
        {"relative/file", Kx::EKX_FILE_NO_PERMISSION},
        {served.path + "/../" + fs::path(elsewhere.path).filename().string() + "/secret", Kx::EKX_FILE_NO_PERMISSION},
        {served.path + "/./x", Kx::EKX_FILE_NO_PERMISSION},
        {served.path + "//x", Kx::EKX_FILE_NO_PERMISSION},
        {served.path + "/a\nb", Kx::EKX_FILE_NO_PERMISSION},
        {served.path, Kx::EKX_FILE_NO_PERMISSION},
        {served.path + "x/file", Kx::EKX_FILE_NO_PERMISSION},       // a sibling with the same prefix
        {served.path + "/sub/escape/secret", Kx::EKX_FILE_NO_PERMISSION}, // a linked folder leads out
        {served.path + "/link", Kx::EKX_FAILED},                    // the link itself is not followed
        {served.path + "/fifo", Kx::EKX_FAILED},                    // not a regular file
    };
    for (const Case& c : cases) {
        CKxPtr<IKxResStream> s;
        EXPECT_EQ(m->CreateResource(kIdA, 0, s.ResetForOutput(), PathProperties(c.path), 2), c.create) << c.path;
        // The answer shows that the refused create left no resource, and the call itself records
        // one more deletion of kIdA, which the count after the loop relies on.
        EXPECT_EQ(m->DeleteResource(kIdA, 2), Kx::EKX_NOT_FOUND) << c.path; // a refused create leaves nothing
    }
    // Nor does it forget a recorded deletion: each case's is still there.
    EXPECT_EQ(Ids(m, Kx::Resource::kIdsDeleted).size(), std::size(cases));
    EXPECT_EQ(ReadFileText(outside), "secret");

    // SetResourceInfo cannot point an existing resource elsewhere either.
    ASSERT_EQ(m->CreateResource(kIdB, 0, nullptr, nullptr, 2), Kx::KX_OK);
    EXPECT_EQ(m->SetResourceInfo(kIdB, PathProperties(outside), 2), Kx::EKX_FILE_NO_PERMISSION);
    CKxPtr<IKxPropertyList> info;
    ASSERT_EQ(m->GetResourceInfo(kIdB, info.ResetForOutput(), 2), Kx::KX_OK);
    CKxPtr<IKxVariant> v;
    // The refused change must not leave the path in the properties, where a later open would find
    // it.
    EXPECT_EQ(info->GetValue(Kx::Resource::kKeyPath, v.ResetForOutput()), Kx::EKX_PROP_ID_NOT_FOUND);

    // A loaded form that names an outside file is refused when opened.
    auto source = NewManager();
    // A second manager that does serve the other folder, so it can produce a valid saved form
    // naming a path that the first must not open.
    ASSERT_EQ(source->AddServedRoot(elsewhere.path), Kx::KX_OK);
    ASSERT_EQ(source->CreateResource(kIdC, 0, nullptr, PathProperties(outside), 2), Kx::KX_OK);
    Bytes saved = SavedForm(*source);
    // The load itself succeeds, because the path is checked when a stream is opened. The served
    // folders belong to the manager and do not travel with the form: the same resource opens in
    // the source and is refused here.
    ASSERT_EQ(LoadForm(*m, saved), Kx::KX_OK);
    CKxPtr<IKxResStream> s;
    EXPECT_EQ(m->GetResourceStream(kIdC, 1, s.ResetForOutput(), 2), Kx::EKX_FILE_NO_PERMISSION);
    ASSERT_EQ(source->GetResourceStream(kIdC, 1, s.ResetForOutput(), 2), Kx::KX_OK);
    EXPECT_EQ(ReadAll(s), "secret");
}

TEST(BufResourceManager, AnEmptyPathGetsAPrivateFileOfTheManagersOwn)
{
    auto m = NewManager();
    CKxPtr<IKxResStream> w;
    // No served root is added in this test, so the file's place is chosen by the manager and not
    // checked against folders of the caller's.
    ASSERT_EQ(m->CreateResource(kIdA, 0, w.ResetForOutput(), PathProperties(""), 2), Kx::KX_OK);
    uint32_t n = 5;
    ASSERT_EQ(w->Write(&n, "bytes"), Kx::KX_OK);
    ASSERT_EQ(w->Close(), Kx::KX_OK);

    CKxPtr<IKxPropertyList> info;
    ASSERT_EQ(m->GetResourceInfo(kIdA, info.ResetForOutput(), 2), Kx::KX_OK);
    CKxPtr<IKxVariant> v;
    // The manager writes the path it chose back into the properties, which is how a caller learns
    // where the file is.
    ASSERT_EQ(info->GetValue(Kx::Resource::kKeyPath, v.ResetForOutput()), Kx::KX_OK);
    CKxPtr<IKxString> text;
    ASSERT_EQ(v->GetString(text.ResetForOutput()), Kx::KX_OK);
    const std::string path = text->ToUtf8();
    std::string own;
    ASSERT_EQ(Kx::ResourceFiles::OwnFolder(&own), Kx::KX_OK);
    // rfind with start 0 can match only at the beginning, so 0 means the path starts with the
    // folder. The next line does the same with the test's runtime directory, to show that nothing
    // lands in the user's real one.
    EXPECT_EQ(path.rfind(own, 0), 0u) << path;
    EXPECT_EQ(path.rfind(KxTestRuntimeDir::Path(), 0), 0u) << path;
    struct stat st {};
    ASSERT_EQ(stat(own.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. The folder is open to its owner
    // alone, and the file likewise without the execute bit.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFileText(path), "bytes");

    CKxPtr<IKxResStream> r;
    ASSERT_EQ(m->GetResourceStream(kIdA, 1, r.ResetForOutput(), 2), Kx::KX_OK);
    EXPECT_EQ(ReadAll(r), "bytes");
    ASSERT_EQ(r->Close(), Kx::KX_OK);
    ASSERT_EQ(m->DeleteResource(kIdA, 2), Kx::KX_OK);
    // The manager made this file, so deleting the resource removes it. A file the caller named
    // stays on disk, as the append test checks.
    EXPECT_FALSE(fs::exists(path));
}

TEST(BufResourceManager, ObjectsGetItWhenTheyAskForAManager)
{
    // Registers the class before the object asks for a manager, since the request is what is
    // expected to pick it up.
    CKxBufResourceManager::InstallAsDefault();
    CKxPtr<CKxGenObject> object(new CKxGenObject);
    CKxPtr<IKxResourceManager> manager;
    ASSERT_EQ(object->GetResourceManager(manager.ResetForOutput(), true), Kx::KX_OK);
    ASSERT_EQ(object->CreateResource(kIdA, 2, nullptr, nullptr, 1), Kx::KX_OK);
    // The resource was created through the object and is listed by the manager it handed out
    // earlier, so both work on the same instance.
    EXPECT_EQ(Ids(manager, 1), std::vector<Kx::Guid>{kIdA});
}

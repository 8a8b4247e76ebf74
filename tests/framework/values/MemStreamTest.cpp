/*
 * Drives CKxStream, an in-memory byte stream, through its own methods. Reads start at a position
 * that Seek sets and reads advance, while writes add to the end of the data, so the tests check
 * position, size and the in-out length together. The last test covers interface queries and
 * reference counts.
 */
#include "KxMemStream.h"

#include <gtest/gtest.h>

#include <string>

TEST(MemStream, ReadSeekAndAppendingWrite)
{
    CKxPtr<CKxStream> s(new CKxStream);
    uint32_t len = 3;
    ASSERT_EQ(s->Write(&len, "abc"), Kx::KX_OK);
    EXPECT_EQ(s->Position(), 3u);
    uint64_t size = 0;
    EXPECT_EQ(s->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 3u);

    ASSERT_EQ(s->Seek(0), Kx::KX_OK);
    char buf[10] = {};
    len = 10;
    EXPECT_EQ(s->Read(&len, buf, 0), Kx::KX_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // At the end a read fails and sets the length to 0, unlike the short read above, which
    // succeeds with 3 of the 10 bytes asked for.
    len = 10;
    EXPECT_EQ(s->Read(&len, buf, 0), Kx::EKX_NO_DATA);
    EXPECT_EQ(len, 0u);

    EXPECT_EQ(s->Seek(3), Kx::KX_OK);
    // The end itself is a valid position; one past it is refused and the position stays.
    EXPECT_EQ(s->Seek(4), Kx::EKX_OUT_OF_RANGE);
    EXPECT_EQ(s->Position(), 3u);

    // A write always appends, whatever the position.
    ASSERT_EQ(s->Seek(0), Kx::KX_OK);
    len = 3;
    EXPECT_EQ(s->Write(&len, "def"), Kx::KX_OK);
    // The position moves on by the bytes written, 0 + 3 = 3, and not to the new end at 6, so the
    // next read returns the appended bytes.
    EXPECT_EQ(s->Position(), 3u);
    ASSERT_EQ(s->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 6u);
    len = 10;
    EXPECT_EQ(s->Read(&len, buf, 0), Kx::KX_OK);
    EXPECT_EQ(std::string(buf, len), "def");

    // A null destination skips the bytes.
    ASSERT_EQ(s->Seek(1), Kx::KX_OK);
    len = 2;
    EXPECT_EQ(s->Read(&len, nullptr, 0), Kx::KX_OK);
    EXPECT_EQ(s->Position(), 3u);
}

TEST(MemStream, EmptyStreamAndFixedAnswers)
{
    CKxPtr<CKxStream> s(new CKxStream);
    char b = 0;
    uint32_t len = 1;
    EXPECT_EQ(s->Read(&len, &b, 0), Kx::EKX_NO_DATA);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(s->Seek(0), Kx::KX_OK);
    EXPECT_EQ(s->Seek(1), Kx::EKX_OUT_OF_RANGE);

    // SetSize reserves room; the length stays.
    EXPECT_EQ(s->SetSize(16), Kx::KX_OK);
    EXPECT_EQ(s->Data().GetCapacity(), 16u);
    uint64_t size = 1;
    ASSERT_EQ(s->GetSize(&size), Kx::KX_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(s->SetSize((uint64_t{1} << 32) + 8), Kx::KX_OK); // low 32 bits only
    // The low 32 bits ask for 8, less than the 16 already reserved, and the room does not shrink.
    EXPECT_EQ(s->Data().GetCapacity(), 16u);

    EXPECT_EQ(s->Flush(10000), Kx::KX_OK);
    EXPECT_EQ(s->Close(), Kx::KX_OK);
    EXPECT_EQ(s->SetTransferNotifications(nullptr), Kx::KX_OK);
    EXPECT_EQ(s->GetStreamInfo(1, nullptr), Kx::EKX_NOT_SUPPORTED);
}

TEST(MemStream, InterfacesAndLifetime)
{
    auto* s = new CKxStream;
    void* out = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IKxResStream, &out), Kx::KX_OK);
    EXPECT_EQ(out, static_cast<IKxResStream*>(s));
    // A new object counts 0, so the query's reference is the only one and the single Release below
    // destroys the object.
    EXPECT_EQ(s->RefCountForTest(), 1u);
    void* untouched = &out;
    out = untouched;
    EXPECT_EQ(s->QueryInterface(IID_IKxSerialization, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(s->QueryInterface(IID_IKxSerializationNoRef, &out), Kx::EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(s->Release(), 0u); // destroyed with its data; ASan checks the rest

    auto* never = new CKxStream; // count 0: the first Release destroys
    EXPECT_EQ(never->Release(), 0u);
}

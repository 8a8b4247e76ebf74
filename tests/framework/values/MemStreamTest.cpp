#include "KxMemStream.h"

#include <gtest/gtest.h>

#include <string>

TEST(MemStream, ReadSeekAndAppendingWrite)
{
    CKxPtr<CKxStream> s(new CKxStream);
    uint32_t len = 3;
    ASSERT_EQ(s->Write(&len, "abc"), KX_OK);
    EXPECT_EQ(s->Position(), 3u);
    uint64_t size = 0;
    EXPECT_EQ(s->GetSize(&size), KX_OK);
    EXPECT_EQ(size, 3u);

    ASSERT_EQ(s->Seek(0), KX_OK);
    char buf[10] = {};
    len = 10;
    EXPECT_EQ(s->Read(&len, buf, 0), KX_OK);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(std::string(buf, 3), "abc");
    len = 10;
    EXPECT_EQ(s->Read(&len, buf, 0), EKX_NO_DATA);
    EXPECT_EQ(len, 0u);

    EXPECT_EQ(s->Seek(3), KX_OK);
    EXPECT_EQ(s->Seek(4), EKX_OUT_OF_RANGE);
    EXPECT_EQ(s->Position(), 3u);

    // A write always appends, whatever the position.
    ASSERT_EQ(s->Seek(0), KX_OK);
    len = 3;
    EXPECT_EQ(s->Write(&len, "def"), KX_OK);
    EXPECT_EQ(s->Position(), 3u);
    ASSERT_EQ(s->GetSize(&size), KX_OK);
    EXPECT_EQ(size, 6u);
    len = 10;
    EXPECT_EQ(s->Read(&len, buf, 0), KX_OK);
    EXPECT_EQ(std::string(buf, len), "def");

    // A null destination skips the bytes.
    ASSERT_EQ(s->Seek(1), KX_OK);
    len = 2;
    EXPECT_EQ(s->Read(&len, nullptr, 0), KX_OK);
    EXPECT_EQ(s->Position(), 3u);
}

TEST(MemStream, EmptyStreamAndFixedAnswers)
{
    CKxPtr<CKxStream> s(new CKxStream);
    char b = 0;
    uint32_t len = 1;
    EXPECT_EQ(s->Read(&len, &b, 0), EKX_NO_DATA);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(s->Seek(0), KX_OK);
    EXPECT_EQ(s->Seek(1), EKX_OUT_OF_RANGE);

    // SetSize reserves room; the length stays.
    EXPECT_EQ(s->SetSize(16), KX_OK);
    EXPECT_EQ(s->Data().GetCapacity(), 16u);
    uint64_t size = 1;
    ASSERT_EQ(s->GetSize(&size), KX_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(s->SetSize((uint64_t{1} << 32) + 8), KX_OK); // low 32 bits only
    EXPECT_EQ(s->Data().GetCapacity(), 16u);

    EXPECT_EQ(s->Flush(10000), KX_OK);
    EXPECT_EQ(s->Close(), KX_OK);
    EXPECT_EQ(s->SetTransferNotifications(nullptr), KX_OK);
    EXPECT_EQ(s->GetStreamInfo(1, nullptr), EKX_NOT_SUPPORTED);
}

TEST(MemStream, InterfacesAndLifetime)
{
    auto* s = new CKxStream;
    void* out = nullptr;
    EXPECT_EQ(s->QueryInterface(IID_IKxResStream, &out), KX_OK);
    EXPECT_EQ(out, static_cast<IKxResStream*>(s));
    EXPECT_EQ(s->RefCountForTest(), 1u);
    void* untouched = &out;
    out = untouched;
    EXPECT_EQ(s->QueryInterface(IID_IKxSerialization, &out), EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(s->QueryInterface(IID_IKxSerializationNoRef, &out), EKX_NOT_SUPPORTED_INTERFACE);
    EXPECT_EQ(out, untouched);
    EXPECT_EQ(s->Release(), 0u); // destroyed with its data; ASan checks the rest

    auto* never = new CKxStream; // count 0: the first Release destroys
    EXPECT_EQ(never->Release(), 0u);
}

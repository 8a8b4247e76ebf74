// The gateway's cancel scope that a backup or restore run opens around its
// vendor operations, on a simulated phone.
#include "BusFixture.h"
#include "KxMemStream.h"

namespace {

using namespace WpdTest;

class VendorCancelScope : public BusTest {};

CKxPtr<CKxStream> SourceOf(const std::string& bytes)
{
    CKxPtr<CKxStream> s(new CKxStream());
    uint32_t len = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(s->Write(&len, bytes.data()), KX_OK);
    EXPECT_EQ(s->Seek(0), KX_OK);
    return s;
}

// Inside the scope a cancel that comes before the operation has started is
// kept: the next operation ends cancelled at its start, and the phone is
// asked for nothing. A kept cancel is used once and goes with its scope;
// outside a scope nothing is kept.
TEST_F(VendorCancelScope, ACancelBeforeTheOperationStartsStopsIt)
{
    const std::u16string path = u"sim:scope";
    sim::PhoneOptions o = Phone(path);
    o.vendorBlobBytes = 3000;
    auto phone = phones.Make("scope", o);
    ASSERT_TRUE(phone);
    ASSERT_EQ(bus->Initialize(), KX_OK);
    ASSERT_EQ(List(), std::vector<Guid>{PathId(path)});
    CKxPtr<IKxObject> child = Child(PathId(path));
    auto* device = dynamic_cast<WpdDevice*>(child.Get());
    ASSERT_NE(device, nullptr);
    const auto calls = [&](sim::SimCall call) { return phone->Calls(call); };

    device->OpenVendorCancelScope();
    phone->ResetCounters();
    EXPECT_EQ(device->Cancel(), KX_OK) << "kept for the next operation";
    EXPECT_EQ(device->VendorOperationRead(nullptr), EKX_CANCELLED);
    EXPECT_EQ(device->Cancel(), KX_OK);
    EXPECT_EQ(device->VendorOperationWrite(SourceOf(sim::PatternBytes(1000, 1)), 1000), EKX_CANCELLED);
    EXPECT_EQ(calls(sim::SimCall::VendorBeginRead), 0u);
    EXPECT_EQ(calls(sim::SimCall::VendorRead), 0u);
    EXPECT_EQ(calls(sim::SimCall::VendorBeginWrite), 0u);
    EXPECT_EQ(calls(sim::SimCall::VendorWrite), 0u);

    EXPECT_EQ(device->VendorOperationRead(nullptr), KX_OK) << "a kept cancel is used once";
    EXPECT_EQ(calls(sim::SimCall::VendorBeginRead), 1u);
    EXPECT_EQ(device->Cancel(), KX_OK);
    device->CloseVendorCancelScope();
    EXPECT_EQ(device->VendorOperationRead(nullptr), KX_OK) << "the scope took its kept cancel along";
    EXPECT_EQ(device->Cancel(), EKX_SESSION_NOT_FOUND) << "outside a scope nothing is kept";
    EXPECT_EQ(device->VendorOperationRead(nullptr), KX_OK);
    EXPECT_EQ(calls(sim::SimCall::VendorBeginRead), 3u);
}

} // namespace

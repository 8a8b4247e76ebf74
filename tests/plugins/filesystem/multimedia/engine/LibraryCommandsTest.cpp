// The device conversion commands of a media library against profiles that
// answer what each case needs: a profile replaces the caller's list; no
// profile (an empty answer) or a failing one leaves the list as it was.
#include "KxEngineAccess.h"
#include "KxMultiMediaIds.h"
#include "KxMultiMediaLibrary.h"
#include "KxParamList.h"
#include "ProfileQuery.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

using namespace Kx;
using namespace Kx::MultiMedia;
using KxTest::ProfileQuery;
using KxTest::UIntParam;

namespace {

// Stands in for a device's profile source. A test sets the two fields before it sends a command,
// and the calls the cases need answer from them; the other getters just report that they are not
// implemented.
class Profiles : public CKxSingleInterfaceT<IKxDeviceXCodingProfiles> {
public:
    // A failing value is returned before either call touches the caller's list or out pointer, so
    // the library has only the code to go by.
    Result answer = KX_OK;
    uint32_t bitrate = 0; // 0: an empty profile

    Result GetLowProfile(Guid, Guid, IKxParamList**) override { return EKX_NOT_IMPLEMENTED; }
    Result GetMediumProfile(Guid, Guid, IKxParamList**) override { return EKX_NOT_IMPLEMENTED; }
    Result GetHighProfile(Guid, Guid, IKxParamList**) override { return EKX_NOT_IMPLEMENTED; }
    Result GetBatteryProfile(Guid, Guid, IKxParamList**) override { return EKX_NOT_IMPLEMENTED; }
    // Writes into the list the caller passes in, at parameter 3, whereas GetProfile hands out a
    // list of its own.
    Result GetSupportedFormats(Guid, IKxParamList** list) override
    {
        if (Failed(answer))
            return answer;
        CKxVariant format(kFormatM4a);
        return (*list)->SetParam(3, &format);
    }
    Result GetProfile(Guid, Guid, uint32_t, IKxParamList** out) override
    {
        if (Failed(answer))
            return answer;
        CKxPtr<CKxParamList> list(new CKxParamList());
        // With bitrate 0 the call still succeeds but the list holds no parameters, so the library
        // has to look at the content, not just the result, to see that there is no profile.
        if (bitrate != 0) {
            CKxVariant value;
            CheckResult(value.SetUInt32(bitrate));
            CheckResult(list->SetParam(1, &value));
        }
        // The reference placed in *out keeps the list alive once the local pointer is gone.
        return list->QueryInterface(IID_IKxParamList, reinterpret_cast<void**>(out));
    }
};

class Device : public CKxSingleInterfaceT<IKxDeviceAccess> {
public:
    // Public so that a case can set the answers through the device; each request for the profiles
    // gets this same object.
    CKxPtr<Profiles> profiles{new Profiles()};

    Result GetXCodingProfiles(IKxDeviceXCodingProfiles** out) override
    {
        return profiles->QueryInterface(IID_IKxDeviceXCodingProfiles, reinterpret_cast<void**>(out));
    }
    Result Lock() override { return KX_OK; }
    bool IsLocked() override { return false; }
    Result Unlock() override { return KX_OK; }
};

// The query every case asks: audio as m4a at level 3.
CKxPtr<CKxParamList> Query() { return ProfileQuery(kTypeAudio, kFormatM4a, 3); }

} // namespace

TEST(MultiMediaLibraryCommands, AProfileReplacesTheQueryAndNoProfileLeavesIt)
{
    const struct {
        const char* what;
        bool device;
        Result answer;
        uint32_t bitrate;
        Result expected;
        uint32_t count;
        uint32_t param1; // bitrate after a replace, else the type's first word read as uint32 (0)
    } cases[] = {
        {"a profile", true, KX_OK, 192000, KX_OK, 1, 192000},
        {"an empty profile", true, KX_OK, 0, EKX_NOT_FOUND, 3, 0},
        {"profiles that fail", true, EKX_FILE_NOT_FOUND, 0, EKX_FILE_NOT_FOUND, 3, 0},
        {"no device", false, KX_OK, 0, EKX_NOT_FOUND, 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new library, device and query per case, so neither a device set earlier nor a list
        // already replaced carries over.
        CKxPtr<CKxMultiMediaLibrary> library(new CKxMultiMediaLibrary());
        CKxPtr<Device> device(new Device());
        device->profiles->answer = c.answer;
        device->profiles->bitrate = c.bitrate;
        if (c.device) {
            ASSERT_EQ(library->SetInterface(IID_IKxDeviceAccess, static_cast<IKxDeviceAccess*>(device.Get())), KX_OK);
        }
        CKxPtr<CKxParamList> params = Query();
        // For "a profile", GetProfile builds a list with only parameter 1 = 192000, and the
        // query's three parameters become that one. In the other rows the count stays 3.
        const Result r = library->HandleCommand(kCommandProfile, params.Get());
        if (c.device) {
            EXPECT_EQ(r, c.expected);
        } else {
            // With no device any failure code will do; the list is checked below either way.
            EXPECT_TRUE(Failed(r));
        }
        EXPECT_EQ(params->GetCount(), c.count);
        EXPECT_EQ(UIntParam(params.Get(), 1), c.param1);
        // Three parameters mean the query was left alone, so the level it asked for must still be
        // 3.
        if (c.count == 3) {
            EXPECT_EQ(UIntParam(params.Get(), kParamLevel), 3u);
        }
        // Null takes the device back, and must be accepted even in the case that never set one.
        ASSERT_EQ(library->SetInterface(IID_IKxDeviceAccess, nullptr), KX_OK);
    }
}

TEST(MultiMediaLibraryCommands, SupportedFormatsAreWrittenIntoTheQuery)
{
    CKxPtr<CKxMultiMediaLibrary> library(new CKxMultiMediaLibrary());
    CKxPtr<Device> device(new Device());
    ASSERT_EQ(library->SetInterface(IID_IKxDeviceAccess, static_cast<IKxDeviceAccess*>(device.Get())), KX_OK);
    CKxPtr<CKxParamList> params = Query();
    ASSERT_EQ(library->HandleCommand(kCommandSupportedFormats, params.Get()), KX_OK);
    CKxPtr<IKxVariant> formats;
    ASSERT_EQ(params->GetParam(3, formats.ResetForOutput()), KX_OK);
    Guid first;
    EXPECT_EQ(formats->GetGuid(&first), KX_OK);
    EXPECT_EQ(first, kFormatM4a);

    // A query without a media type, and no query at all.
    CKxPtr<CKxParamList> empty(new CKxParamList());
    // The device is still set here, so both refusals come from the query itself.
    EXPECT_EQ(library->HandleCommand(kCommandSupportedFormats, empty.Get()), EKX_INVALID_PARAMETER);
    EXPECT_EQ(library->HandleCommand(kCommandProfile, nullptr), EKX_INVALID_POINTER);
    ASSERT_EQ(library->SetInterface(IID_IKxDeviceAccess, nullptr), KX_OK);
}

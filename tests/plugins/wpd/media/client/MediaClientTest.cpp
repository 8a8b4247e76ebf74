// A client on libKxAPI sees a simulated phone's multimedia view through the
// real engine: the same storage and library ids after the engine restarts,
// and the music library's answers from the installed conversion profiles.
#include "ClientTestInstall.h"
#include "KxGuidList.h"
#include "KxParamList.h"
#include "KxString.h"
#include "KxTestClientApi.h"
#include "KxTestObjects.h"
#include "KxVariant.h"
#include "PdTestPhones.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <map>

using namespace Kx;
namespace pd = Kx::Platform::pd;
namespace sim = Kx::Platform::pd::sim;

namespace {

// Puts a profile file and one simulated phone on disk, opens a session through the client library,
// and finds objects by name from phone to view to storage to library. Everything the engine reads
// has to be in place before the session opens, so the fixture's setup order matters. One test
// compares two maps of ids taken on either side of an engine restart. The other sends commands to
// the music library, where a single parameter list carries the inputs out and the answers back.
const Guid kCommandSet = Guid::FromHex("8540f00652b34fa2879dd70339bf9c75");
// Takes the content type in parameter 1 and answers a list of format ids in parameter 3.
const PropKey kSupportedFormats{kCommandSet, 0x20};
// Takes type, format and level in parameters 1, 2 and 4; the bit rate and sample rate come back in
// 1 and 2, in place of the inputs.
const PropKey kConversionProfile{kCommandSet, 0x30};
const Guid kTypeAudio = Guid::FromString("{3763c459-b1fd-4844-ab9d-d54d34eca627}");
const Guid kFormatMp3 = Guid::FromString("{42eb90bd-8efc-8d4a-a233-4c0151fa560b}");
const Guid kFormatAac = Guid::FromString("{22cf0474-37b7-bf43-93db-4730aa65d53e}");

// The model's own section: two audio formats, its high level a 256 kbit/s
// MP3; the shipped section of the PC stays out.
const char kProfiles[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <profiletable>
    <profileset mime="audio/mpeg">
      <profile profileid="1" audiobitrate="128000" samplerate="44100" bitratemode="cbr"/>
      <profile profileid="2" audiobitrate="256000" samplerate="48000" bitratemode="vbr"/>
    </profileset>
  </profiletable>
  <zerainfo productcode="TD-400">
    <audio>
      <support><type mime="audio/mpeg"/><type mime="audio/aac"/></support>
      <high><profile mime="audio/mpeg" profileid="2"/></high>
    </audio>
  </zerainfo>
</profiles>
)";

// The kernel's id of the calling thread, which is not the value pthread_self() gives.
uint32_t ThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

using KxTest::OidOf;

class MediaClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_install.Ready());
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before the engine can read it.
        std::ofstream(m_install.Files().InstallFolder() / "ZeraProfiles.xml") << kProfiles;
        sim::PhoneOptions o;
        o.devicePath = u"sim:media";
        o.contacts = false;
        o.icon = false;
        // Must equal the productcode in kProfiles, or the section written there does not apply to
        // this phone.
        o.modelCode = u"TD-400";
        phone = m_phones.Make("media", o);
        ASSERT_TRUE(phone);
        ::setenv(pd::kSimulatedPhonesEnv, m_phones.Path().c_str(), 1);
        ASSERT_TRUE(m_api.Loaded()) << ::dlerror();
        // Comes after the environment variable is set, because a process gets its environment when
        // it starts.
        ASSERT_EQ(m_api.Open(), KX_OK);
    }
    // GoogleTest runs this even after a fatal failure in SetUp, so the variable does not reach the
    // next test.
    void TearDown() override { ::unsetenv(pd::kSimulatedPhonesEnv); }

    // Gives an empty pointer when the phone or its multimedia service is not listed; callers check
    // for that.
    CKxPtr<IKxObject> View()
    {
        CKxPtr<IKxObject> at = m_api.Phone(u"sim:media");
        if (!at)
            return {};
        auto services = m_api.Children(at);
        return services.count(u"MyMultimedia") ? services[u"MyMultimedia"] : CKxPtr<IKxObject>();
    }
    // Every storage and library of the view by "storage/library" name.
    std::map<std::u16string, Guid> ViewIds()
    {
        std::map<std::u16string, Guid> out;
        CKxPtr<IKxObject> view = View();
        if (!view) {
            // ASSERT macros return void and cannot be used in a function that returns a map, so
            // the failure is added by hand.
            ADD_FAILURE() << "no MyMultimedia";
            return out;
        }
        for (auto& [storageName, storage] : m_api.Children(view)) {
            out[storageName] = OidOf(storage);
            // The storage name stays in the key because two storages each have a CameraLibrary,
            // which would otherwise share one entry.
            for (auto& [libraryName, library] : m_api.Children(storage, 0))
                out[storageName + u"/" + libraryName] = OidOf(library);
        }
        return out;
    }

    // Members are destroyed in reverse order: the client API goes first, then the phone, then the
    // phones' folder and the install.
    KxClientTest::Install m_install{{"KxWpdPlugin.so"}};
    PdTest::PhoneRoot m_phones;
    std::unique_ptr<sim::SimPhone> phone;
    KxTest::ClientApi m_api;
};

// Three storages with two libraries each, under the same ids after the
// engine was ended and started again.
TEST_F(MediaClient, ShowsTheSameIdsAfterTheEngineRestarts)
{
    const std::map<std::u16string, Guid> first = ViewIds();
    // 3 storages + 3 x 2 libraries = 9 entries.
    ASSERT_EQ(first.size(), 9u);
    EXPECT_EQ(first.count(u"MyMusic/MusicLibrary"), 1u);
    EXPECT_EQ(first.count(u"MyVideos/CameraLibrary"), 1u);
    EXPECT_NE(first.at(u"MyImages/CameraLibrary"), first.at(u"MyVideos/CameraLibrary"));

    // The session is closed and the engine ended before Open, so the second map comes from a new
    // engine and not from the first one's memory.
    ASSERT_EQ(m_api.Terminate(ThreadId(), 0), KX_OK);
    KxTest::EndEngineLeftRunning();
    ASSERT_EQ(m_api.Open(), KX_OK);
    EXPECT_EQ(ViewIds(), first);
}

// The music library answers the formats and the profile of the phone's
// model from the installed profile file.
TEST_F(MediaClient, AnswersTheModelsFormatsAndProfiles)
{
    CKxPtr<IKxObject> view = View();
    ASSERT_TRUE(view);
    auto storages = m_api.Children(view);
    // Checked first because operator[] on a missing name would insert an empty pointer, which the
    // next call would then use.
    ASSERT_EQ(storages.count(u"MyMusic"), 1u);
    auto libraries = m_api.Children(storages[u"MyMusic"], 0);
    ASSERT_EQ(libraries.count(u"MusicLibrary"), 1u);
    CKxPtr<IKxObject> music = libraries[u"MusicLibrary"];

    CKxPtr<CKxParamList> params(new CKxParamList());
    CKxPtr<CKxVariant> type(new CKxVariant(kTypeAudio));
    ASSERT_EQ(params->SetParam(1, type), KX_OK);
    ASSERT_EQ(music->ExecuteCommand(kSupportedFormats, params), KX_OK);
    CKxPtr<IKxVariant> answer;
    ASSERT_EQ(params->GetParam(3, answer.ResetForOutput()), KX_OK);
    CKxPtr<IKxGuidList> formats;
    ASSERT_EQ(answer->GetGuidList(formats.ResetForOutput()), KX_OK);
    ASSERT_EQ(formats->GetCount(), 2u);
    Guid format;
    // The order is checked too: it follows the support element, MP3 before AAC.
    ASSERT_EQ(formats->GetAt(0, &format), KX_OK);
    EXPECT_EQ(format, kFormatMp3);
    ASSERT_EQ(formats->GetAt(1, &format), KX_OK);
    EXPECT_EQ(format, kFormatAac);

    CKxPtr<CKxParamList> profile(new CKxParamList());
    CKxPtr<CKxVariant> mp3(new CKxVariant(kFormatMp3));
    CKxPtr<CKxVariant> level(new CKxVariant());
    // Level 3 is answered from the high element, which names profile 2: 256000 and 48000. Profile
    // 1 would give 128000 and 44100.
    ASSERT_EQ(level->SetUInt32(3), KX_OK);
    ASSERT_EQ(profile->SetParam(1, type), KX_OK);
    ASSERT_EQ(profile->SetParam(2, mp3), KX_OK);
    ASSERT_EQ(profile->SetParam(4, level), KX_OK);
    ASSERT_EQ(music->ExecuteCommand(kConversionProfile, profile), KX_OK);
    CKxPtr<IKxVariant> bitrate;
    ASSERT_EQ(profile->GetParam(1, bitrate.ResetForOutput()), KX_OK);
    uint32_t bits = 0;
    ASSERT_EQ(bitrate->GetUInt32(&bits), KX_OK);
    EXPECT_EQ(bits, 256000u);
    CKxPtr<IKxVariant> rate;
    ASSERT_EQ(profile->GetParam(2, rate.ResetForOutput()), KX_OK);
    ASSERT_EQ(rate->GetUInt32(&bits), KX_OK);
    EXPECT_EQ(bits, 48000u);
}

} // namespace

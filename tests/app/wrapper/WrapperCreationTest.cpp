// What making its own engine object answered, kept by every wrapper that
// makes one: with no client library loaded, with the stand-in library
// (stub/), which makes values but no engine objects, and with the real
// library of a scratch install. The search rules keep theirs the same way.
#include "ClientTestInstall.h"
#include "KxObjectItf.h"
#include "KxTestProgram.h"
#include "QKxApi.h"
#include "QKxFiles.h"
#include "QKxLibraries.h"
#include "QKxPersonalData.h"
#include "QKxPropId.h"
#include "QKxSearch.h"
#include "QKxServices.h"
#include "WrapperTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using namespace Kx::App;

namespace fs = std::filesystem;
using Kx::KX_OK;
using KxWrapperTest::Binder;

namespace {

class WrapperCreationBase : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(m_api.Terminate(), KX_OK);
        EXPECT_EQ(Binder().useCount(), 0u) << "the test left a session open";
    }

    // A session on the stand-in library.
    ::testing::AssertionResult LoadStandIn()
    {
        m_home.emplace();
        fs::create_directories(m_home->Root() / "config" / "Halvern");
        std::ofstream(m_home->Root() / "config" / "Halvern" / "Kestrix.conf")
            << "InstallPath=" << KX_STUB_FULL_DIR << "\n";
        ::setenv("KX_MACHINE_CONFIG", (m_home->Root() / "machine.conf").c_str(), 1);
        return Initialized();
    }

    // A session on the real library, which starts the install's engine.
    ::testing::AssertionResult LoadRealLibrary()
    {
        m_install.emplace();
        if (!m_install->Ready())
            return ::testing::AssertionFailure() << "no scratch install";
        fs::create_symlink(KX_API_LIBRARY, m_install->Files().InstallFolder() / "libKxAPI.so");
        return Initialized();
    }

private:
    ::testing::AssertionResult Initialized()
    {
        const Kx::Result r = m_api.Initialize();
        if (r != KX_OK)
            return ::testing::AssertionFailure() << "the session was refused: " << r;
        return ::testing::AssertionSuccess();
    }

    // Declared before the session, so that they go after it.
    std::optional<KxTest::ScratchHome> m_home;
    std::optional<KxClientTest::Install> m_install;
    QKxApi m_api;
};

template <class Wrapper>
class WrapperCreation : public WrapperCreationBase {};

// Every wrapper whose default constructor makes its engine object (the
// media file through its base, the music file over its base's).
using OwnObjectWrappers = ::testing::Types<QKxFile, QKxMediaFile, QKxMusicFile, QKxImageFile, QKxVideoFile,
                                           QKxFolder, QKxMediaLibrary, QKxMyMemoriesLibrary, QKxPlaylist, QKxAlbum,
                                           QKxSmartView, QKxApplication, QKxContactGroup, QKxContact, QKxMessage,
                                           QKxBookmark, QKxNote, QKxCalendar, QKxServiceTranscoding>;

// The class's name without its namespace: a test's name may hold no ':',
// which a test filter reads as the start of another pattern.
struct ClassName {
    template <class Wrapper>
    static std::string GetName(int)
    {
        const std::string name = Wrapper::staticMetaObject.className();
        return name.substr(name.rfind(':') + 1);
    }
};

} // namespace

TYPED_TEST_SUITE(WrapperCreation, OwnObjectWrappers, ClassName);

TYPED_TEST(WrapperCreation, WithoutTheClientLibraryTheWrapperIsEmptyAndItsLastErrorSaysWhy)
{
    ASSERT_FALSE(Binder().isLoaded());
    TypeParam wrapper;
    EXPECT_EQ(wrapper.creationResult(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_NOT_INITIALIZED);
    EXPECT_EQ(wrapper.engineObject(), nullptr);
    // A slot answers as on any empty wrapper, and its answer is the last
    // error from then on; the creation's answer stays.
    QKxObject& base = wrapper;
    EXPECT_EQ(base.setName("x"), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(base.getLastError(), Kx::EKX_INVALID_POINTER);
    EXPECT_EQ(base.creationResult(), Kx::EKX_NOT_INITIALIZED);
}

TYPED_TEST(WrapperCreation, TheClientLibrarysRefusalIsKept)
{
    ASSERT_TRUE(this->LoadStandIn());
    TypeParam wrapper;
    // The stand-in makes nothing but values.
    EXPECT_EQ(wrapper.creationResult(), Kx::EKX_NOT_IMPLEMENTED);
    EXPECT_EQ(wrapper.getLastError(), Kx::EKX_NOT_IMPLEMENTED);
    EXPECT_EQ(wrapper.engineObject(), nullptr);
}

TYPED_TEST(WrapperCreation, MadeByTheClientLibraryTheWrapperHoldsItsObject)
{
    ASSERT_TRUE(this->LoadRealLibrary());
    TypeParam wrapper;
    EXPECT_EQ(wrapper.creationResult(), KX_OK);
    EXPECT_EQ(wrapper.getLastError(), KX_OK);
    EXPECT_NE(wrapper.engineObject(), nullptr);
}

// The search rules keep what making their rule list answered, and the slots
// that need the list answer it: without the client library and with the
// stand-in, which makes no rule list.
TEST_F(WrapperCreationBase, TheSearchRulesKeepTheirCreationsAnswer)
{
    const QKxPropId name(Kx::kObjectCategory, 96);
    const auto refusedWith = [&](QKxSearchRules& rules, Kx::Result answer) {
        EXPECT_EQ(rules.ruleList(), nullptr);
        EXPECT_EQ(rules.creationResult(), answer);
        EXPECT_EQ(rules.setOperator(1), answer);
        EXPECT_EQ(rules.addRule(QKxSearchRules::kEqual, QVariant(5)), answer);
        EXPECT_EQ(rules.addRule(QKxSearchRules::kEqual, name, QVariant(QString("x"))), answer);
    };
    {
        ASSERT_FALSE(Binder().isLoaded());
        QKxSearchRules rules;
        refusedWith(rules, Kx::EKX_NOT_INITIALIZED);
    }
    ASSERT_TRUE(LoadStandIn());
    QKxSearchRules rules;
    refusedWith(rules, Kx::EKX_NOT_FOUND);
}

// The end point loads each command into a record of its own making: a
// handler that keeps a reference to the record it was given must find it
// unchanged by the commands that come after, and no command's answer may
// carry what an earlier command left in a record.
#include "EchoEndPoint.h"
#include "KxCommandSets.h"
#include "KxEngineProcess.h"
#include "KxIPCServer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

using namespace Kx;

namespace {

constexpr uint32_t kRecordTestWaitMs = 60000;

// Answers every command with the record it was sent, and keeps a reference
// to each one whose text starts with "keep".
class RecordKeepingEndPoint : public CKxIPCServerWin {
public:
    ~RecordKeepingEndPoint() override { CloseAndWait(); }
    Kx::Result HandleCommand(IKxCommand* command) override
    {
        CKxPtr<CKxCommand> record;
        record = static_cast<CKxCommand*>(command);
        if (KxTest::TextParam(record.Get(), Cmd::kParamEndPointName).rfind(u"keep", 0) == 0) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_kept.push_back(record);
        }
        return Kx::KX_OK;
    }
    std::vector<CKxPtr<CKxCommand>> Kept()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_kept;
    }

private:
    std::mutex m_lock;
    std::vector<CKxPtr<CKxCommand>> m_kept;
};

CKxPtr<CKxCommand> RecordTestCommand(const std::u16string* text)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand({Cmd::kSetEngineControl, 0x7777}));
    EXPECT_EQ(command->SetTimeout(kRecordTestWaitMs), Kx::KX_OK);
    if (text) {
        CKxVariant value(text->c_str());
        EXPECT_EQ(command->SetParam(Cmd::kParamEndPointName, &value), Kx::KX_OK);
    }
    return command;
}

} // namespace

TEST(EndPointRecordTest, AKeptRecordIsNeverLoadedAgainAndNoAnswerCarriesAnEarlierCommand)
{
    KxTest::ScratchHome home;
    ASSERT_FALSE(home.Root().empty());
    const std::u16string id = u"record-test";
    RecordKeepingEndPoint endPoint;
    ASSERT_EQ(endPoint.Open(id.c_str(), true), Kx::KX_OK);
    CKxIPCClientWin client;
    ASSERT_EQ(client.Connect(id.c_str()), Kx::KX_OK);

    // Small and large records (a large one's content stays in the frame it
    // came in), kept and not, and commands without text after ones with it.
    const std::u16string large(100000, u'L');
    const std::vector<std::u16string> texts = {
        u"keep small",  u"other", u"", u"keep " + large, u"x" + large, u"", u"keep last", u"after",
    };
    std::vector<std::u16string> keptTexts;
    for (const auto& text : texts) {
        SCOPED_TRACE(testing::Message() << "text of " << text.size() << " characters");
        CKxPtr<CKxCommand> command = RecordTestCommand(text.empty() ? nullptr : &text);
        ASSERT_EQ(client.SendCommand(command.Get()), Kx::KX_OK);
        EXPECT_EQ(command->GetDirection(), kCmdReply);
        EXPECT_EQ(command->GetStatus(), Kx::KX_OK);
        CKxPtr<IKxVariant> value;
        if (text.empty())
            EXPECT_EQ(command->GetParam(Cmd::kParamEndPointName, value.ResetForOutput()), Kx::EKX_PROP_ID_NOT_FOUND)
                << "an earlier command's text came back";
        else
            EXPECT_TRUE(KxTest::TextParam(command.Get(), Cmd::kParamEndPointName) == text);
        if (text.rfind(u"keep", 0) == 0)
            keptTexts.push_back(text);
    }

    const auto kept = endPoint.Kept();
    ASSERT_EQ(kept.size(), keptTexts.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_TRUE(KxTest::TextParam(kept[i].Get(), Cmd::kParamEndPointName) == keptTexts[i])
            << "kept record " << i << " was overwritten";
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(kept[i].Get(), kept[j].Get()) << "a kept record took a later command";
    }
    EXPECT_EQ(endPoint.Close(), Kx::KX_OK);
}

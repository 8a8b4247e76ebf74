#pragma once
// An end point of the test process whose handler answers every command with
// the record it was sent, and the commands that carry text to it.

#include "KxCommandSets.h"
#include "KxIPCServer.h"
#include "KxVariant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace KxTest {

class EchoEndPoint : public CKxIPCServerWin {
public:
    ~EchoEndPoint() override { CloseAndWait(); }
    Kx::Result HandleCommand(IKxCommand*) override
    {
        ++handled;
        return Kx::KX_OK; // the parameters go back as they came
    }
    std::atomic<int> handled{0};
};

// A synchronous command that carries `chars` characters of text.
inline CKxPtr<CKxCommand> CommandWithText(size_t chars, uint32_t timeoutMs)
{
    CKxPtr<CKxCommand> command;
    command.Attach(new CKxCommand({Kx::Cmd::kSetEngineControl, 0x7777}));
    EXPECT_EQ(command->SetTimeout(timeoutMs), Kx::KX_OK);
    const std::u16string text(chars, u'x');
    CKxVariant value(text.c_str());
    EXPECT_EQ(command->SetParam(Kx::Cmd::kParamEndPointName, &value), Kx::KX_OK);
    return command;
}

} // namespace KxTest

/*
 * Checks that one object at a time holds the instance of a given name, and that a later copy can
 * hand its arguments to the holder. Message delivery needs a running event loop, so the holder's
 * thread runs it while another thread sends.
 */
#include "KxSingleInstance.h"
#include "KxTestRuntimeDir.h"
#include "KxTestWait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <thread>

KX_TEST_PRIVATE_RUNTIME_DIR();

namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    // QCoreApplication keeps references to argc and argv, so they live in the fixture, which
    // outlasts the app in the test body.
    int argc = 1;
    char name[5] = "test";
    char* argv[2] = {name, nullptr};
};

} // namespace

TEST_F(SingleInstanceTest, FirstCopyHoldsTheInstanceAndHearsTheNextOnesArguments)
{
    QCoreApplication app(argc, argv);
    KxSingleInstance first(QStringLiteral("KxTestApp"));
    EXPECT_FALSE(first.IsRunning());
    EXPECT_FALSE(first.IsRunning()); // asked again: still the first copy

    KxSingleInstance second(QStringLiteral("KxTestApp"));
    EXPECT_TRUE(second.IsRunning());
    KxSingleInstance other(QStringLiteral("KxOtherApp"));
    EXPECT_FALSE(other.IsRunning());

    QStringList heard;
    QObject::connect(&first, &KxSingleInstance::MessageReceived, [&](const QStringList& args) {
        heard = args;
        app.quit();
    });
    bool sent = false;
    // SendMessage may block for its whole time-out, which on this thread would keep the loop from
    // running. The join below makes reading sent well-defined.
    std::thread sender([&] {
        sent = second.SendMessage({QStringLiteral("--open"), QStringLiteral("ä file")},
                                  static_cast<int>(KxTest::kEventDeadline.count()));
    });
    // On this path heard stays empty, so the last comparison fails instead of the test hanging.
    QTimer::singleShot(KxTest::kEventDeadline, &app, &QCoreApplication::quit); // never heard: give up
    app.exec();
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("--open"), QStringLiteral("ä file")}));
}

TEST_F(SingleInstanceTest, TheInstanceIsFreeAgainOnceItsHolderIsGone)
{
    QCoreApplication app(argc, argv);
    {
        KxSingleInstance first(QStringLiteral("KxTestApp2"));
        EXPECT_FALSE(first.IsRunning());
    }
    KxSingleInstance next(QStringLiteral("KxTestApp2"));
    EXPECT_FALSE(next.IsRunning());
    // Nobody listens for a copy that is not the first.
    KxSingleInstance unheard(QStringLiteral("KxNobody"));
    EXPECT_FALSE(unheard.SendMessage({QStringLiteral("x")}, 200));
}

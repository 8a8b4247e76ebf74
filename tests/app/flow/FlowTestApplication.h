#pragma once
// The widget application the flow suites need (queued signals, message
// boxes, drag events), made once for the process with the operation types
// registered, the media extension sets filled and the error texts built.

#include "EngineErrorMapper.h"
#include "KxAppUtilities.h"
#include "OperationResults.h"

#include <QApplication>

namespace FlowTest {

inline void ensureApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_app_flow";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        Kx::App::registerOperationMetaTypes();
        Kx::App::initMediaExtensionSets();
        Kx::App::EngineErrorMapper::translateMessages();
    }
}

// Runs queued calls and deferred deletes until nothing is left.
inline void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace FlowTest

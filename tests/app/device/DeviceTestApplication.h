#pragma once
// The application object the phone-side suites need: a GUI application
// (pictures and pixmaps), made once for the process whichever suite runs
// first.

#include <QGuiApplication>

namespace DeviceTest {

inline void ensureGuiApplication()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "test_app_device";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
}

} // namespace DeviceTest

#pragma once
// What the GUI flow suites share: the flow built over a main window showing
// the test root ("qrc:/flowtest/FlowRoot.qml", the view's contract only),
// settings of the test's own, a fixed "today", a recording taskbar, and a
// log of the flow's transfer signals in order.

#include "FlowTestApplication.h"
#include "KxSecretStoreTestSupport.h"

#include "DeviceSettings.h"
#include "GuiFlowBase.h"
#include "MainWindow.h"
#include "ProgressCombiner.h"
#include "SettingsManager.h"

#include <QDate>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace FlowTest {

inline constexpr char kRootQml[] = "qrc:/flowtest/FlowRoot.qml";

inline QDate fixedToday() { return QDate(2031, 5, 6); }

// Calls on a taskbar button, as "state N" and "value V/M".
class RecordingTaskbar : public Kx::Shell::TaskbarProgress {
public:
    explicit RecordingTaskbar(std::shared_ptr<QStringList> calls) : m_calls(std::move(calls)) {}
    void setState(State state) override { *m_calls << QStringLiteral("state %1").arg(static_cast<int>(state)); }
    void setValue(int value, int maximum) override
    {
        *m_calls << QStringLiteral("value %1/%2").arg(value).arg(maximum);
    }

private:
    std::shared_ptr<QStringList> m_calls;
};

// What the combiner and the flow say, in order: "started N",
// "finished true|false", "failed", "preventQuit true|false", "reboot",
// "wait <id> <ms> <reason>".
class FlowLog : public QObject {
public:
    QStringList lines;
    void watch(Kx::App::GuiFlowBase* flow)
    {
        Kx::App::ProgressCombiner* combiner = flow->progressCombiner();
        connect(combiner, &Kx::App::ProgressCombiner::started, this,
                [this](int op) { lines << QStringLiteral("started %1").arg(op); });
        connect(combiner, &Kx::App::ProgressCombiner::finished, this,
                [this](bool failed) { lines << QStringLiteral("finished %1").arg(yesNo(failed)); });
        connect(combiner, &Kx::App::ProgressCombiner::failed, this,
                [this](const QString&) { lines << QStringLiteral("failed"); });
        connect(flow, &Kx::App::GuiFlow::preventQuit, this,
                [this](bool on) { lines << QStringLiteral("preventQuit %1").arg(yesNo(on)); });
        connect(flow, &Kx::App::GuiFlow::waitForDeviceReboot, this, [this] { lines << QStringLiteral("reboot"); });
    }
    int count(const QString& line) const { return static_cast<int>(lines.count(line)); }

private:
    static QLatin1String yesNo(bool value) { return QLatin1String(value ? "true" : "false"); }
};

// Services without the engine starter: operations as given, settings of the
// test's own, no survey, a recorded wait for the phone, no runner activity,
// English, a fixed today and a recording taskbar.
struct ServicesBuilder {
    Kx::App::GuiFlowBase::Operations ops;
    Kx::App::SettingsManager* settings = nullptr;
    FlowLog* log = nullptr;
    std::shared_ptr<QStringList> taskbarCalls;
    QString language = QStringLiteral("en");
    std::function<DeviceBackupRestore*()> backup = [] { return nullptr; };

    Kx::App::GuiFlowBase::Services build() const
    {
        Kx::App::GuiFlowBase::Services s;
        const Kx::App::GuiFlowBase::Operations o = ops;
        s.operations = [o] { return o; };
        s.backupOperation = backup;
        Kx::App::SettingsManager* manager = settings;
        s.settingsManager = [manager] { return manager; };
        s.nps = [] { return nullptr; };
        FlowLog* l = log;
        s.waitForDevice = [l](const QString& id, quint32 ms, int reason) {
            if (l)
                l->lines << QStringLiteral("wait %1 %2 %3").arg(id).arg(ms).arg(reason);
        };
        s.connectRunnerActivity = [](QObject*) {};
        const QString code = language;
        s.languageCode = [code] { return code; };
        s.today = fixedToday;
        std::shared_ptr<QStringList> calls = taskbarCalls;
        s.taskbar = [calls](Kx::App::MainWindow*) -> std::unique_ptr<Kx::Shell::TaskbarProgress> {
            if (!calls)
                return nullptr;
            return std::make_unique<RecordingTaskbar>(calls);
        };
        s.autoLauncher.today = fixedToday;
        s.autoLauncher.backupAutomatically = [] { return false; };
        return s;
    }
};

// A protected slot of the flow, called as the QML's queued connection
// would call it.
template <typename... Args>
bool invoke(Kx::App::GuiFlowBase* flow, const char* slot, Args... args)
{
    return QMetaObject::invokeMethod(flow, slot, Qt::DirectConnection, args...);
}

} // namespace FlowTest

#pragma once
// Everything the views read, published to a main window as the GUI flow
// publishes it (the same names in the same order, the two image providers),
// with the flow and the models built elsewhere as stand-ins, and the bridge
// objects, the progress combiner, the phone picture and sizes real. The
// content is fixed: a phone with counts in all six tabs, albums, videos,
// playlists and restore points.

#include "ViewStandIns.h"

#include "NpsInterface.h"
#include "ProgressCombiner.h"
#include "QmlApplicationInfoProxy.h"
#include "QmlStateProxy.h"

#include "FolderDialog.h"

#include "KxTestWait.h"

#include <QTemporaryDir>

#include <memory>

namespace Kx::App {
class CDeviceImageProvider;
class DeviceSizeListenerModel;
class FolderBrowsingComponent;
class MainWindow;
class QmlSettingsProxy;
class SettingsManager;
} // namespace Kx::App

// The folder chooser with the user's answers scripted: each chooser gives
// the next answer (nothing: cancelled) and is recorded.
class ScriptedFolderDialog : public Kx::App::FolderDialog {
public:
    std::optional<QString> chooseFolder(QWidget*, const QString&, const QString& initialPath) override
    {
        opened << initialPath;
        if (answers.isEmpty())
            return std::nullopt;
        return answers.takeFirst();
    }
    bool askRetry(QWidget*, const QString&, const QString&) override { return false; }
    void close() override {}

    QList<std::optional<QString>> answers;
    QStringList opened;
};

class ViewTestContext {
public:
    // The settings live in a file of a private folder, or in `settingsFile`
    // (one that cannot be written, to make saving fail).
    explicit ViewTestContext(bool withPhone, const QString& settingsFile = {});
    ~ViewTestContext();

    // Publishes to the window and loads the main view; false when it fails
    // to load.
    bool load(Kx::App::MainWindow& window, bool rightToLeft = false);

    const bool withPhone;
    RecordingFlow flow;
    StandInMediaModel musicSource, photoSource, videoSource;
    StandInMediaModel musicTarget, photoTarget, videoTarget;
    Kx::App::ProgressCombiner combiner;
    Kx::App::QmlStateProxy state;
    Kx::App::QmlApplicationInfoProxy info;
    Kx::App::NpsInterface nps;
    StandInBackupInterface backup;
    Kx::App::DeviceSizeListenerModel* sizes = nullptr;
    // Owned by the folder browser the views use.
    ScriptedFolderDialog* folderDialog = nullptr;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<Kx::App::SettingsManager> m_settings;
    Kx::App::QmlSettingsProxy* m_settingsProxy = nullptr;
    Kx::App::FolderBrowsingComponent* m_folders = nullptr;
};

// Ensures the widget application the views need, made once per process.
void ensureViewApplication();
// Runs events until `done` holds or `ms` have passed; returns `done()`. A
// passing wait ends when `done` holds, so the deadline is the tests' generous
// one: a loaded machine draws and runs timers late.
bool waitFor(const std::function<bool()>& done, int ms = static_cast<int>(KxTest::kEventDeadline.count()));

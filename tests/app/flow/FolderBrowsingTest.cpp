// Folder browsing through a scripted stand-in for the dialogs: folders that
// cannot be used are refused with the right message and OK opens the
// chooser again, Cancel or a close ends the browse with nothing, and the
// file-system root is never taken.
#include "FlowTestApplication.h"

#include "FolderBrowsingComponent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace Kx::App;

// The real dialogs show text: fontconfig, under Qt's font database, keeps
// its configuration for the whole process and never frees it before the
// leak check at exit. Only allocations made inside fontconfig are exempt.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

// Plays the user: each chooser call takes the next folder (nothing: the
// user cancels), each question the next answer (with an optional action
// run while the box is up). Records what was shown.
struct Script {
    std::deque<std::optional<QString>> folders;
    std::deque<bool> answers;
    std::function<void()> whileAsking;
    QStringList shown;
    int closes = 0;
};

class ScriptedDialogs : public FolderDialog {
public:
    explicit ScriptedDialogs(Script* script) : m_script(script) {}
    std::optional<QString> chooseFolder(QWidget*, const QString& title, const QString& initialPath) override
    {
        m_script->shown << QStringLiteral("choose %1 from %2").arg(title, initialPath);
        if (m_script->folders.empty())
            return std::nullopt;
        auto next = m_script->folders.front();
        m_script->folders.pop_front();
        return next;
    }
    bool askRetry(QWidget*, const QString& title, const QString& text) override
    {
        m_script->shown << QStringLiteral("ask %1: %2").arg(title, text);
        if (m_script->whileAsking)
            m_script->whileAsking();
        if (m_script->answers.empty())
            return false;
        const bool next = m_script->answers.front();
        m_script->answers.pop_front();
        return next;
    }
    void close() override { ++m_script->closes; }

private:
    Script* m_script;
};

class FolderBrowsing : public ::testing::Test {
protected:
    void SetUp() override
    {
        FlowTest::ensureApplication();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath("music")));
        QFile file(dir.filePath("file.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A folder this user cannot write: a mode-0555 folder, or for a user
        // whom modes do not stop, a folder of a read-only file system.
        readOnly = dir.filePath("locked");
        ASSERT_TRUE(QDir().mkpath(readOnly));
        ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        if (QFileInfo(readOnly).isWritable())
            readOnly = QStringLiteral("/proc/sys");
        ASSERT_FALSE(QFileInfo(readOnly).isWritable());
        component = std::make_unique<FolderBrowsingComponent>(nullptr, nullptr, std::make_unique<ScriptedDialogs>(&script));
    }
    void TearDown() override
    {
        component.reset();
        QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString choose(const QString& folder) { return QStringLiteral("choose Browse folders... from %1").arg(folder); }

    QTemporaryDir dir;
    QString readOnly;
    Script script;
    std::unique_ptr<FolderBrowsingComponent> component;
};

} // namespace

TEST_F(FolderBrowsing, ARefusedFolderIsExplainedAndOkChoosesAgain)
{
    const QString music = dir.filePath("music");
    const QString missing = dir.filePath("gone");
    const QString file = dir.filePath("file.txt");
    const QString readOnlyText = EngineErrorMapper::foldersReadOnlyText();
    const QString availableText = EngineErrorMapper::foldersAvailableText();
    ASSERT_FALSE(readOnlyText.isEmpty());
    struct Case {
        const char* what;
        QString chosen;
        bool readOnly;
        QString message;  // empty: taken at once
    };
    const Case cases[] = {
        {"a writable target", music, false, {}},
        {"a read-only folder as a source", readOnly, true, {}},
        {"a read-only folder as a target", readOnly, false, readOnlyText},
        {"a missing folder", missing, true, availableText},
        {"a file", file, false, availableText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        script = Script();
        script.folders = {c.chosen, music};
        script.answers = {true};
        EXPECT_EQ(component->browseForFolder(music, c.readOnly), c.message.isEmpty() ? c.chosen : music);
        QStringList expected{choose(music)};
        if (!c.message.isEmpty())
            expected << QStringLiteral("ask %1: %2").arg(c.chosen, c.message) << choose(music);
        EXPECT_EQ(script.shown, expected);
    }
}

TEST_F(FolderBrowsing, CancelCloseAndTheRootEndOrRepeatTheBrowse)
{
    const QString music = dir.filePath("music");

    // Cancel in the question: nothing, and no further chooser.
    script.folders = {readOnly};
    script.answers = {false};
    EXPECT_EQ(component->browseForFolder(QString(), false), QString());
    EXPECT_EQ(script.shown.size(), 2);

    // The flow goes while the question is up: nothing, no further chooser,
    // and the open dialog was told to close.
    script = Script();
    script.folders = {readOnly, music};
    script.answers = {true};
    script.whileAsking = [&] { component->closeDialog(); };
    EXPECT_EQ(component->browseForFolder(QString(), false), QString());
    EXPECT_EQ(script.shown.size(), 2);
    EXPECT_EQ(script.closes, 1);

    // The root is never taken, also not through a link: the chooser comes
    // again.
    const QString rootLink = dir.filePath("top");
    ASSERT_TRUE(QFile::link(QStringLiteral("/"), rootLink));
    script = Script();
    script.folders = {QStringLiteral("/"), QStringLiteral("//"), rootLink, music};
    EXPECT_EQ(component->browseForFolder(music, true), music);
    EXPECT_EQ(script.shown, (QStringList{choose(music), choose(music), choose(music), choose(music)}));

    // Cancel in the chooser.
    script = Script();
    EXPECT_EQ(component->browseForFolder(music, true), QString());
    // A folder reads by its name; only one at the root keeps its separator.
    const struct {
        const char* path;
        const char* shown;
    } names[] = {{"/home/me/Music", "Music"}, {"/home/me/My Music/", "My Music"}, {"/Music", "/Music"},
                 {"/", "/"}, {"", ""}};
    for (const auto& n : names)
        EXPECT_EQ(component->shortPathName(QString::fromUtf8(n.path)), QString::fromUtf8(n.shown)) << n.path;
}

// The real dialogs, driven while they are open: OK on the root keeps the
// chooser open, OK on a folder takes it, and close() ends the chooser and
// the question as a cancel would.
TEST_F(FolderBrowsing, TheRealChooserRefusesTheRootAndCloseEndsItsDialogs)
{
    const QString music = dir.filePath("music");
    QtFolderDialog dialogs;
    QStringList seen;
    const auto whenOpen = [&](std::function<void(QWidget*)> act) {
        QTimer::singleShot(0, [&seen, act] {
            QWidget* modal = QApplication::activeModalWidget();
            seen << (modal ? QString::fromLatin1(modal->metaObject()->className()) : QStringLiteral("none"));
            if (modal)
                act(modal);
        });
    };

    whenOpen([&](QWidget* w) {
        auto* chooser = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(chooser, nullptr);
        chooser->selectFile(QStringLiteral("/"));
        QMetaObject::invokeMethod(chooser, "accept");
        seen << (chooser->isVisible() ? QStringLiteral("root refused") : QStringLiteral("root taken"));
        chooser->setDirectory(dir.path());
        chooser->selectFile(music);
        QMetaObject::invokeMethod(chooser, "accept");
    });
    EXPECT_EQ(dialogs.chooseFolder(nullptr, QStringLiteral("Browse folders..."), dir.path()), std::optional<QString>(music));

    whenOpen([&](QWidget*) { dialogs.close(); });
    EXPECT_EQ(dialogs.chooseFolder(nullptr, QStringLiteral("Browse folders..."), dir.path()), std::nullopt);
    whenOpen([&](QWidget*) { dialogs.close(); });
    EXPECT_FALSE(dialogs.askRetry(nullptr, music, EngineErrorMapper::foldersReadOnlyText()));
    whenOpen([&](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); });
    EXPECT_TRUE(dialogs.askRetry(nullptr, music, EngineErrorMapper::foldersReadOnlyText()));
    EXPECT_EQ(seen, (QStringList{"QFileDialog", "root refused", "QFileDialog", "QMessageBox", "QMessageBox"}));
}

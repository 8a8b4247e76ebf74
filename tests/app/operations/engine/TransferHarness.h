#pragma once
// What the sync and drop transfer suites share on top of the change
// enumerations' phone fixture: the simulated phone's tree read from its
// folder (path -> object id and bytes), the transfer signals a receiver hears
// in order, and the PC items of a folder through the engine.

#include "ChangeEnumHarness.h"
#include "KxCommonOperationsAccess.h"

#include "KxOperationsRunner.h"
#include "QKxLibraries.h"
#include "QKxStorages.h"

#include <QDeadlineTimer>

#include <QFile>
#include <QSignalSpy>
#include <QMetaObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace TransferTest {

using namespace ChangeEnumTest;

// The bytes of an mp3 fixture ("v23-basic.mp3"), tagged or not.
inline std::string Mp3(const std::string& name)
{
    return KxTest::FileBytes(std::filesystem::path(KX_MP3_FIXTURES) / name);
}

// The phone fixture with the audio parser installed as well: the engine
// files a copied track by its tags, which it reads first.
class TransferFixture : public PhoneFixture {
protected:
    void SetUp() override
    {
        // A phone of the family whose libraries have default folders (a model
        // the phone plug-in's table files under that family).
        Start({"--path", "sim:transfer", "--model-code", "TD-420", "--no-contacts", "--no-icon"}, {"KxAVParser.so"});
    }
};

// Runs requests as the application does: the operation on a runner thread
// with a session of its own, the receiver on this thread, where the signals
// arrive queued in the order they were sent (the progress of a commit comes
// from the commit's own thread). The runner owns the operation.
template <class Op>
class OnRunner {
public:
    OnRunner()
    {
        m_runner.addOperation(m_op);
        m_runner.start();
    }
    ~OnRunner()
    {
        m_runner.stop();
        EXPECT_TRUE(m_runner.wait(QDeadlineTimer(KxTest::kEventDeadline.count())));
    }
    Op& op() { return *m_op; }
    // Queues one request through `queue` (the operation and the request's
    // reference of the receiver) and takes the signals until the receiver
    // heard the end of the run.
    template <class Queue>
    ::testing::AssertionResult Run(Receiver& receiver, Queue queue)
    {
        QSignalSpy ended(receiver.get(), &Kx::App::ProgressInterface::finished);
        queue(*m_op, receiver.forRequest());
        return RunnerTest::WaitWithEvents("the end of the run", [&] { return !ended.isEmpty(); });
    }

private:
    Kx::App::KxOperationsRunner m_runner;
    Op* m_op = new Op();
};

// The phone's objects by path ("Phone memory/Music/a/b/x.mp3") -> id, as
// KxSimPhone's tree prints them.
inline std::map<std::string, std::string> PhoneTree(const KxTest::AppEngineHarness& harness, const std::string& phone)
{
    std::string text;
    std::map<std::string, std::string> out;
    if (!harness.SimPhone({"tree", harness.Phone(phone).string()}, &text))
        return out;
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> stack;
    while (std::getline(lines, line)) {
        size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ')
            ++indent;
        const size_t depth = indent / 2;
        const std::string rest = line.substr(indent);
        const size_t gap = rest.find("  ");
        if (gap == std::string::npos)
            continue;
        const std::string id = rest.substr(0, gap);
        std::string name = rest.substr(gap + 2);
        for (const std::string suffix : {" read-only"}) {
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                name.erase(name.size() - suffix.size());
        }
        if (!name.empty() && name.back() == ')') {
            const size_t open = name.rfind(" (");
            if (open != std::string::npos && name.find(" bytes)", open) != std::string::npos)
                name.erase(open);
        }
        stack.resize(depth);
        stack.push_back(name);
        // Depth 0 is the device and depth 1 its service or storage list:
        // paths start at the storage, as KxSimPhone takes them.
        std::string path;
        for (size_t i = 1; i < stack.size(); ++i)
            path += (path.empty() ? "" : "/") + stack[i];
        out[path] = id;
    }
    return out;
}

// The phone's paths that end in `tail` ("/x.mp3").
inline std::vector<std::string> PhonePathsEndingIn(const std::map<std::string, std::string>& tree,
                                                   const std::string& tail)
{
    std::vector<std::string> found;
    for (const auto& [path, id] : tree) {
        if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
            found.push_back(path);
    }
    return found;
}

// The bytes the phone holds for an object id.
inline std::string PhoneBytes(const KxTest::AppEngineHarness& harness, const std::string& phone,
                              const std::string& id)
{
    return KxTest::FileBytes(harness.Phone(phone) / "data" / id);
}

// The transfer signals a receiver hears, in order, as short texts.
class SignalLog {
public:
    explicit SignalLog(Kx::App::ProgressInterface* pi)
    {
        QObject::connect(pi, &Kx::App::ProgressInterface::transferStarted, &m_context,
                         [this](Kx::App::ProgressTask) { m_lines << "started"; });
        QObject::connect(pi, &Kx::App::ProgressInterface::transferProgressValueChanged, &m_context,
                         [this](quint32 value, quint32 second) {
                             m_lines << QStringLiteral("progress %1 %2").arg(value).arg(second);
                             m_values << value;
                         });
        QObject::connect(pi, &Kx::App::ProgressInterface::transferTotalCountChanged, &m_context,
                         [this](Kx::App::ProgressTask, quint32 count, quint64) { m_lines << QStringLiteral("total %1").arg(count); });
        QObject::connect(pi, &Kx::App::ProgressInterface::transferFinished, &m_context,
                         [this](Kx::App::ProgressTask, quint32 count, quint64, Kx::App::UidList ids) {
                             m_lines << QStringLiteral("finished %1").arg(count);
                             m_ids = ids;
                         });
        QObject::connect(pi, &Kx::App::ProgressInterface::transferFailed, &m_context,
                         [this](Kx::App::ProgressTask, Kx::App::TelumaError error, Kx::App::UidList ids) {
                             m_lines << QStringLiteral("failed");
                             m_error = error;
                             m_ids = ids;
                         });
    }
    const QStringList& lines() const { return m_lines; }
    const QList<quint32>& values() const { return m_values; }
    const Kx::App::TelumaError& error() const { return m_error; }
    const Kx::App::UidList& ids() const { return m_ids; }
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : m_lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    QObject m_context;
    QStringList m_lines;
    QList<quint32> m_values;
    Kx::App::TelumaError m_error;
    Kx::App::UidList m_ids;
};

// The media files below an engine container, with their names and sizes.
struct Items {
    QList<QUuid> ids;
    QList<quint64> sizes;
    QStringList names;
};

inline void CollectFiles(Kx::App::QKxApi& api, Kx::App::QKxObject* container, const QUuid& type, Items& out, int depth = 0)
{
    if (depth > 8)
        return;
    Kx::App::QKxObjectList children;
    if (api.enumObjects(container, 1, children) != Kx::KX_OK)
        return;
    for (Kx::App::QKxObject* child : std::as_const(children)) {
        if (child->getType() == type) {
            out.ids << child->getOid();
            out.names << child->getName();
            quint64 size = 0;
            if (Kx::App::KxCommonAccess::readUInt64(child, Kx::App::KxCommonAccess::fileSizeKey(), size) != Kx::KX_OK)
                size = 0;
            out.sizes << size;
        } else if (qobject_cast<Kx::App::QKxEnumObject*>(child)) {
            CollectFiles(api, child, type, out, depth + 1);
        }
    }
}

} // namespace TransferTest

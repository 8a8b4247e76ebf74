#pragma once
// What the self-update suites share: a Qt application, commands run to their
// end (openssl makes every key and certificate at test time), the local
// HTTPS server and proxy (python3), and waits that let queued signals in.

#include "KxTestFiles.h"
#include "KxTestFirstLine.h"
#include "KxTestTempDir.h"
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

namespace UpdateTest {

using RunnerTest::EnsureApplication;

// Waits for the condition while queued signals reach this thread.
template <class Condition>
::testing::AssertionResult Within(const std::string& what, Condition condition)
{
    return RunnerTest::WaitWithEvents(what, condition);
}

// Runs a command to its end; its standard output, or a test failure.
inline QByteArray Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

inline QString Str(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

using KxTest::ReadFile;
using KxTest::WriteFile;

// Keys and certificates made by openssl in a folder of their own: a CA and a
// server certificate it signed (127.0.0.1 and localhost), a self-signed
// certificate nobody trusts, and two Ed25519 signing keys.
class Pki {
public:
    explicit Pki(const std::filesystem::path& folder) : m_dir(folder)
    {
        std::filesystem::create_directories(folder);
        const QString d = Str(folder) + '/';
        Run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Update Test CA",
                        "-keyout", d + "ca.key", "-out", d + "ca.pem"});
        Run("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                        d + "server.key", "-out", d + "server.csr"});
        WriteFile(folder / "san.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        Run("openssl", {"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                        "-CAcreateserial", "-days", "2", "-extfile", d + "san.ext", "-out", d + "server.pem"});
        Run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", d + "rogue.key", "-out",
                        d + "rogue.pem"});
        for (const char* name : {"signing", "other"})
            Run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", d + name + ".key"});
    }

    std::filesystem::path Path(const char* name) const { return m_dir / name; }
    QList<QSslCertificate> Ca() const { return QSslCertificate::fromPath(Str(Path("ca.pem"))); }
    // The raw 32-byte public half of an Ed25519 key ("signing" or "other").
    QByteArray PublicKey(const char* name) const
    {
        const QByteArray der = Run("openssl", {"pkey", "-in", Str(m_dir / (std::string(name) + ".key")), "-pubout",
                                               "-outform", "DER"});
        return der.right(32);
    }
    // Signs `file` with a key into `signature` (64 raw bytes).
    void Sign(const std::filesystem::path& file, const std::filesystem::path& signature, const char* key) const
    {
        Run("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", Str(m_dir / (std::string(key) + ".key")), "-in",
                        Str(file), "-out", Str(signature)});
    }

private:
    std::filesystem::path m_dir;
};

// A python3 helper that prints its port first and runs until the test ends
// (killed by its own process id).
class PythonHelper {
public:
    PythonHelper() = default;
    PythonHelper(const PythonHelper&) = delete;
    PythonHelper& operator=(const PythonHelper&) = delete;
    ~PythonHelper() { Stop(); }

    // Starts the script beside this suite's sources; the port, or 0.
    int Start(const char* script, const QStringList& arguments)
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        return KxTest::StartAndReadFirstLine(m_process, QStringLiteral("python3"),
                                             QStringList{QStringLiteral(KX_UPDATE_TEST_SCRIPTS "/") + script} + arguments)
            .toInt();
    }
    void Stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }

private:
    QProcess m_process;
};

} // namespace UpdateTest

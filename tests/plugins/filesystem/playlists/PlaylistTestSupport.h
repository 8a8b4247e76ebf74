#pragma once
// Shared by the playlist suites: a private folder per test, file bytes in and
// out, the fixtures, the peer tools, and XML documents compared as trees.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

namespace KxPlaylistTest {

inline QString Fixture(const QString& name)
{
    return QStringLiteral(KX_PLAYLIST_FIXTURES "/") + name;
}

// A literal's bytes, NULs included.
template <size_t N>
QByteArray Raw(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

inline QByteArray Bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline void Put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Files left in a folder: a failed write must leave no temporary behind.
inline QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

class PlaylistDir : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString Path(const QString& name) const { return m_dir.path() + u'/' + name; }
    QString Folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Runs a peer tool. Empty when it is not installed (the caller skips).
struct ToolRun {
    bool found = false;
    int exitCode = -1;
    QByteArray out;
};

inline ToolRun RunTool(const QString& name, const QStringList& args)
{
    ToolRun run;
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty())
        return run;
    run.found = true;
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    return run;
}

// One line per node: element names with their attributes sorted by name,
// text, processing instructions; whitespace-only text is not a node.
inline void Describe(const QDomNode& node, int depth, QString* out)
{
    for (QDomNode n = node.firstChild(); !n.isNull(); n = n.nextSibling()) {
        QString line = QString(depth, u' ');
        if (n.isElement()) {
            const QDomNamedNodeMap attrs = n.attributes();
            QStringList pairs;
            for (int i = 0; i < attrs.count(); ++i)
                pairs << attrs.item(i).nodeName() + u'=' + attrs.item(i).nodeValue();
            std::sort(pairs.begin(), pairs.end());
            line += u'<' + n.nodeName() + (pairs.isEmpty() ? QString() : u' ' + pairs.join(u' ')) + u'>';
        } else if (n.isProcessingInstruction()) {
            line += QStringLiteral("<?") + n.nodeName() + u' ' + n.nodeValue() + QStringLiteral("?>");
        } else if (n.isText()) {
            if (n.nodeValue().trimmed().isEmpty())
                continue;
            line += u'"' + n.nodeValue() + u'"';
        } else {
            continue;
        }
        *out += line + u'\n';
        Describe(n, depth + 1, out);
    }
}

inline std::string Tree(const QByteArray& xml)
{
    QDomDocument doc;
    if (!doc.setContent(xml, false))
        return "<not well-formed>";
    QString out;
    Describe(doc, 0, &out);
    return out.toStdString();
}

// The "src" values xmllint finds in a file (its output escapes them as in
// an attribute), or nullopt when xmllint is not installed.
inline std::optional<QStringList> XmllintSources(const QString& path)
{
    const ToolRun run = RunTool(QStringLiteral("xmllint"), {QStringLiteral("--xpath"), QStringLiteral("//media/@src"), path});
    if (!run.found)
        return std::nullopt;
    // Each attribute comes on a line of its own as  src="..."  with the
    // value escaped as in an attribute; reading the lines back as
    // attributes of elements undoes the escaping.
    QByteArray wrapped = "<r>";
    for (const QByteArray& line : run.out.split('\n')) {
        if (line.isEmpty())
            continue;
        if (!line.startsWith(" src=\"") || !line.endsWith('"'))
            return QStringList{QStringLiteral("<xmllint output not understood>")};
        wrapped += "<m" + line + "/>";
    }
    wrapped += "</r>";
    QDomDocument doc;
    if (!doc.setContent(wrapped, false))
        return QStringList{QStringLiteral("<xmllint output not understood>")};
    QStringList values;
    for (QDomElement m = doc.documentElement().firstChildElement(); !m.isNull(); m = m.nextSiblingElement())
        values << m.attribute(QStringLiteral("src"));
    return values;
}

inline bool XmllintWellFormed(const QString& path, bool* found)
{
    const ToolRun run = RunTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), path});
    *found = run.found;
    return run.exitCode == 0;
}

} // namespace KxPlaylistTest

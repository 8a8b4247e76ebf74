/*
 * Holds IniFile to the behaviour of Qt's QSettings by loading the same file with both and
 * comparing keys and values. One test has QSettings write the file, another writes raw text by
 * hand, and both finish in the shared comparison helper. The last test covers files that Load must
 * refuse, without QSettings. In each case the file has to be completely written before a reader
 * opens it.
 */
#include "KxIniFile.h"

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using Kx::Platform::IniFile;

namespace {

// QString already holds UTF-16, so the units are copied as they are. Passing the length keeps
// embedded null characters, and a character such as U+1F600 stays two units.
std::u16string U16(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

QString Q(const std::u16string& s)
{
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Supplies the raw file content for failure messages; a file that cannot be opened gives an empty
// string.
std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier content, and the temporary stream closes the file before the function
// returns.
void WriteAll(const QString& path, const std::string& data)
{
    std::ofstream(path.toStdString(), std::ios::binary) << data;
}

// Everything QSettings reads from the file, as text, next to what IniFile
// reads: keys, and for each key the string QSettings answers.
void ExpectSameAsQSettings(const QString& path)
{
    QSettings qt(path, QSettings::IniFormat);
    IniFile ours;
    ASSERT_EQ(ours.Load(path.toStdString()), Kx::KX_OK);
    const QStringList keys = qt.allKeys();
    // Equal counts, together with finding each non-empty Qt key below, rule out extra keys on our
    // side. A failed ASSERT leaves only this helper, so the calling test carries on.
    ASSERT_EQ(static_cast<size_t>(keys.size()), ours.Values().size()) << ReadAll(path);
    for (const QString& key : keys) {
        // QSettings::value refuses the empty key a line "=x" makes.
        if (key.isEmpty())
            continue;
        const IniFile::Value* v = ours.Find(U16(key));
        ASSERT_NE(v, nullptr) << key.toStdString() << "\n" << ReadAll(path);
        const QVariant qv = qt.value(key);
        // The type QSettings settled on picks the check: lists item by item, strings and byte
        // arrays as text.
        if (qv.typeId() == QMetaType::QStringList) {
            ASSERT_TRUE(v->isList) << key.toStdString();
            QStringList items;
            for (const auto& item : v->list)
                items << Q(item);
            EXPECT_EQ(items, qv.toStringList()) << key.toStdString() << "\n" << ReadAll(path);
        } else if (qv.typeId() == QMetaType::QString || qv.typeId() == QMetaType::QByteArray) {
            std::u16string text;
            ASSERT_EQ(ours.GetString(U16(key), &text), Kx::KX_OK) << key.toStdString();
            EXPECT_EQ(Q(text), qv.toString()) << key.toStdString() << "\n" << ReadAll(path);
        } else {
            // Only the typed flag is compared here, not the content. An entry like @Invalid() ends
            // up in this branch.
            EXPECT_TRUE(v->isTyped) << key.toStdString();
        }
    }
}

} // namespace

// Values written by QSettings read back the same; this pins the escapes it
// uses (quotes, commas, backslashes, control and non-ASCII characters).
TEST(IniFile, ReadsWhatQSettingsWrites)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Kestrix.conf");
    const QStringList values = {
        "/opt/kestrix/",
        "",
        "  leading and trailing  ",
        "a,b",
        "semi;colon",
        "quote\"inside",
        "back\\slash",
        "tab\tnew\nline\r",
        "@at start",
        "caf\u00e9 \u20ac \U0001F600",
        "=equals=",
        "[not a section]",
        QString(QChar(0x01)) + "ctl",
        "C:\\Program Files\\Kestrix\\",
    };
    {
        // QSettings writes pending changes when it is destroyed, so this block must close before
        // Load reads the file.
        QSettings qt(path, QSettings::IniFormat);
        for (int i = 0; i < values.size(); ++i)
            qt.setValue(QString("v%1").arg(i), values[i]);
        qt.setValue("InstallPath", "/usr/lib/kestrix/");
        qt.setValue("Group/Version", "2.1");
        // The blanks around y and the comma in "z,w" belong to the items, so reading must not trim
        // them or split there.
        qt.setValue("list", QStringList{"x", " y ", "z,w"});
        qt.setValue("bytes", QByteArray("raw"));
    }
    IniFile ours;
    ASSERT_EQ(ours.Load(path.toStdString()), Kx::KX_OK);
    for (int i = 0; i < values.size(); ++i) {
        std::u16string text;
        ASSERT_EQ(ours.GetString(U16(QString("v%1").arg(i)), &text), Kx::KX_OK) << i;
        // Compares with the original string rather than with what QSettings reads back, so a
        // mistake shared by both readers would still show.
        EXPECT_EQ(Q(text), values[i]) << i << "\n" << ReadAll(path);
    }
    std::u16string text;
    ASSERT_EQ(ours.GetString(u"InstallPath", &text), Kx::KX_OK);
    EXPECT_EQ(text, u"/usr/lib/kestrix/");
    ASSERT_EQ(ours.GetString(u"Group/Version", &text), Kx::KX_OK);
    EXPECT_EQ(text, u"2.1");
    // Version was written only inside Group, and a bare name must not find it there.
    EXPECT_EQ(ours.GetString(u"Version", &text), Kx::EKX_NOT_FOUND);
    // Also covers the list and the byte array, which the direct checks above leave out.
    ExpectSameAsQSettings(path);
}

// Hand-written files (an installer's, an administrator's) read as QSettings
// reads them.
TEST(IniFile, ReadsHandWrittenFilesAsQSettingsDoes)
{
    // No expected results are listed, because QSettings' own reading is the expectation; a new
    // case needs just its text. The inputs include a byte order mark, CRLF line ends, repeated
    // keys and sections, continued lines, and \x41 and \102, the hex and octal escapes for A and
    // B.
    const std::string files[] = {
        "InstallPath=/top/level/\n[General]\nVersion=1.0\n",
        "[general]\nInstallPath = /spaced/  \n",
        "\xEF\xBB\xBF[General]\r\nInstallPath=/crlf/\r\nVersion=3\r\n",
        "; comment\n[General]\nInstallPath=/a/ ; trailing comment\nVersion=\"quoted ; kept\"\n",
        "[Other]\nInstallPath=/not/top/\n[General]\nVersion=2\n",
        "[%General]\nInstallPath=/literal/general/\n",
        "InstallPath=/first/\nInstallPath=/second/\n",
        "[General]\nInstallPath=/one/\n[General]\nInstallPath=/two/\n",
        "Version=a\\\nb\n",
        "Version=\"multi\nline\"\n",
        "Version=\\x41\\102\\q\\x\n",
        "Version=a, b ,c\nInstallPath=@@at\n",
        "Version=@Invalid()\nInstallPath=@ByteArray(/bytes/)\n",
        "no equals sign\nVersion=ok\n",
        "=novalue\nVersion=\n",
        "Sp%20ace=1\nP%U00e9th=2\nback\\slash=3\n",
        "[Sec\\tion]\nkey=v\n",
        "Version=   \"  padded  \"   \n",
        "Version=\"unterminated\n",
        "[unclosed\nVersion=1\n",
    };
    QTemporaryDir dir;
    int n = 0;
    for (const std::string& data : files) {
        // Every input gets its own name, f0.conf, f1.conf and so on, so no reader can answer from
        // an earlier input's file.
        const QString path = dir.filePath(QString("f%1.conf").arg(n++));
        WriteAll(path, data);
        SCOPED_TRACE(data);
        ExpectSameAsQSettings(path);
    }
}

TEST(IniFile, LoadRefusesMissingOversizedAndNonRegularFiles)
{
    QTemporaryDir dir;
    IniFile file;
    EXPECT_EQ(file.Load(dir.filePath("absent.conf").toStdString()), Kx::EKX_FILE_NOT_FOUND);
    // A directory exists but is not a regular file, and is reported like a missing one.
    EXPECT_EQ(file.Load(dir.path().toStdString()), Kx::EKX_FILE_NOT_FOUND);
    // This device never reaches an end, so it has to be refused by its kind and not by reading it.
    EXPECT_EQ(file.Load("/dev/zero"), Kx::EKX_FILE_NOT_FOUND);

    const QString big = dir.filePath("big.conf");
    // The first line adds 10 bytes to kMaxFileSize, which puts the file over the limit.
    WriteAll(big, "Version=1\n" + std::string(IniFile::kMaxFileSize, ';'));
    EXPECT_EQ(file.Load(big.toStdString()), Kx::EKX_FILE_OPENING_FAILED);
    // The valid Version line at the start of the big file must not be kept from a refused load.
    EXPECT_TRUE(file.Values().empty());
}

/*
 * Checks the conversion between a 16-byte id and its text in a ZPL file, in both directions.
 * ZplGuidText writes the bytes in stored order, unlike the id's own ToString, and ZplGuidFromText
 * answers text it cannot read with the null id. Fixed values come first, then random ids compared
 * with Python's uuid module.
 */
#include "KxZplFile.h"
#include "PlaylistTestSupport.h"

#include <QRandomGenerator>

using namespace Kx::FileSystem;
using namespace KxPlaylistTest;

TEST(ZplGuid, BytesInStoredOrder)
{
    const Kx::Guid id = Kx::Guid::FromHex("00112233445566778899aabbccddeeff");
    EXPECT_EQ(ZplGuidText(id), QStringLiteral("{00112233-4455-6677-8899-aabbccddeeff}"));
    EXPECT_EQ(ZplGuidText(kZunePlaylistLibraryId), QStringLiteral("{b84a0db5-f14b-733e-f416-283f92ea8bad}"));
    EXPECT_EQ(ZplGuidText(Kx::GUID_NULL), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    // Braces and letter case are free when reading, while writing always gives braces and lower
    // case.
    EXPECT_EQ(ZplGuidFromText(u"{00112233-4455-6677-8899-AABBCCDDEEFF}"), id);
    EXPECT_EQ(ZplGuidFromText(u"00112233-4455-6677-8899-aabbccddeeff"), id);
}

TEST(ZplGuid, TextThatIsNoUuidGivesTheNullId)
{
    for (const char16_t* text : {u"", u"{}", u"not a uuid", u"{00112233-4455-6677-8899}",
                                 u"00112233445566778899aabbccddeeff", u"{00112233-4455-6677-8899-aabbccddeefg}",
                                 u"{00112233-4455-6677-8899-aabbccddeeff0}", u" {00112233-4455-6677-8899-aabbccddeeff}",
                                 u"{0011223\uff13-4455-6677-8899-aabbccddeeff}", u"{00112233_4455-6677-8899-aabbccddeeff}"})
        EXPECT_TRUE(ZplGuidFromText(text).IsNull()) << QString::fromUtf16(text).toStdString();
}

// Python's uuid module is the second opinion: UUID(bytes=...) is the ZPL
// text of the same 16 bytes, UUID(bytes_le=...) their registry text.
TEST(ZplGuid, AgreesWithPythonUuid)
{
    QStringList hexes;
    QList<Kx::Guid> ids;
    for (int i = 0; i < 50; ++i) {
        Kx::Guid id;
        for (uint8_t& b : id.bytes)
            b = static_cast<uint8_t>(QRandomGenerator::global()->bounded(256));
        ids << id;
        hexes << QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(id.bytes.data()), 16).toHex());
    }
    const ToolRun run = RunTool(QStringLiteral("python3"),
                                QStringList{QStringLiteral("-c"),
                                            QStringLiteral("import sys, uuid\n"
                                                           "for h in sys.argv[1:]:\n"
                                                           "    b = bytes.fromhex(h)\n"
                                                           "    print(uuid.UUID(bytes=b), uuid.UUID(bytes_le=b))\n")} +
                                    hexes);
    if (!run.found)
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(run.exitCode, 0);
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 50);
    for (int i = 0; i < 50; ++i) {
        const QList<QByteArray> forms = lines[i].split(' ');
        ASSERT_EQ(forms.size(), 2);
        // The two forms differ in the first three fields, which the registry text reverses: bytes
        // 00 11 22 33 44 55 66 77 give 00112233-4455-6677 in ZPL but 33221100-5544-7766 from
        // ToString. Mixing them up would give a playlist another id.
        EXPECT_EQ(ZplGuidText(ids[i]), u'{' + QString::fromLatin1(forms[0]) + u'}');
        EXPECT_EQ(QString::fromStdString(ids[i].ToString()), u'{' + QString::fromLatin1(forms[1]) + u'}');
        EXPECT_EQ(ZplGuidFromText(QString::fromLatin1(forms[0].toUpper())), ids[i]);
    }
}

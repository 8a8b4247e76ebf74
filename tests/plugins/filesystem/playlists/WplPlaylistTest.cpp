/*
 * Checks the WPL reader and writers on fixture files, on documents built in the tests and, where
 * xmllint is installed, against that tool's view of the same file. Two ways of writing are kept
 * apart: WritePlaylistFile makes the whole document anew, while WriteWplPlaylist needs an existing
 * document and appends to it. The tests that write first put known content into a file of the
 * PlaylistDir folder in most cases, so that the bytes left after a refused call can be compared
 * with it. What was written is then read back through ReadWplPlaylist.
 */
#include "KxPlaylistFiles.h"
#include "PlaylistTestSupport.h"

#include <QFileInfo>

using namespace Kx::FileSystem;
using namespace KxPlaylistTest;

// Backslashes stay as they are in WPL entries, and "expo2008\cirque.wmv" comes back without a
// folder in front, while laure.wma comes back under the folder of the playlist.
TEST(WplRead, FixturesReadToTheirListsAndAgreeWithXmllint)
{
    // Only the folder part is used, so the name "x" need not exist.
    const QString dir = QFileInfo(Fixture(QStringLiteral("lizzy/x"))).absolutePath();
    const struct {
        const char* file;
        QStringList expected;
    } cases[] = {
        {"lizzy/test01.wpl",
         {"expo2008\\edyoh_def.wmv", "expo2008\\le loup est revenu_0001.wmv", "expo2008\\franzyn_def.wmv",
          "expo2008\\chorale.wmv", "expo2008\\Soukam_def.wmv", "expo2008\\Tina,  Antoine et le talisman_0001bis.wmv",
          "expo2008\\mariamaena_def.wmv", "expo2008\\cirque.wmv", "expo2008\\yanmax_def.wmv", "expo2008\\kemsab_def.wmv"}},
        {"lizzy/test02.wpl",
         {"\\\\server\\vol\\music\\Classical\\Bach\\OrganWorks\\cd03\\track01.mp3",
          "\\\\server\\vol\\music\\Classical\\Bach\\OrganWorks\\cd03\\track02.mp3",
          "\\\\server\\vol\\music\\Classical\\Bach\\OrganWorks\\cd03\\track03.mp3"}},
        {"lizzy/test03.wpl", {dir + QStringLiteral("/laure.wma")}},
    };
    for (const auto& c : cases) {
        const QString path = Fixture(QString::fromUtf8(c.file));
        QStringList list;
        ASSERT_EQ(ReadWplPlaylist(path, &list), Kx::KX_OK) << c.file;
        EXPECT_EQ(list, c.expected) << c.file;

        const std::optional<QStringList> peer = XmllintSources(path);
        if (!peer)
            GTEST_SKIP() << "xmllint is not installed";
        QStringList resolved;
        // xmllint gives the src values as they stand in the file, but the reader returns resolved
        // entries, so each value is resolved against the playlist's path before the lists are
        // compared.
        for (const QString& src : *peer) {
            QString r;
            ASSERT_EQ(ResolvePlaylistEntry(path, src, &r), Kx::KX_OK);
            resolved << r;
        }
        EXPECT_EQ(resolved, list) << c.file;
    }
}

class WplFiles : public PlaylistDir {};

TEST_F(WplFiles, EmptyListIsTheOneLineDocument)
{
    const QString path = Path(QStringLiteral("l.wpl"));
    // The old entry is there to show that the document is replaced: had the write edited it,
    // "/old" would still be read back.
    Put(path, "<?wpl version=\"1.0\"?><smil><body><seq><media src=\"/old\"/></seq></body></smil>");
    ASSERT_EQ(WritePlaylistFile(path, PlaylistFormat::Wpl, {}), Kx::KX_OK);
    EXPECT_EQ(Bytes(path), Bytes(Fixture(QStringLiteral("written-empty.wpl"))));
    QStringList list;
    ASSERT_EQ(ReadWplPlaylist(path, &list), Kx::KX_OK);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(WplFiles, EntriesAreWrittenEscapedAndReadBackUnchanged)
{
    const QString path = Path(QStringLiteral("l.wpl"));
    const QStringList entries{QStringLiteral("/m/Tom & Jerry.mp3"), QStringLiteral("/m/say \"hi\".mp3"), QString(),
                              QStringLiteral("/m/<x> 'y'.mp3"), QStringLiteral("/m/Déjà\tVu.mp3")};
    // An empty entry is skipped by the writer and is no error, so four of the five entries are
    // expected.
    QStringList written = entries;
    written.removeAll(QString());
    ASSERT_EQ(WritePlaylistFile(path, PlaylistFormat::Wpl, entries), Kx::KX_OK);

    const QByteArray bytes = Bytes(path);
    // The indentation is checked on the bytes because the tree comparison below does not see it:
    // it matches this file with a document written on one line.
    EXPECT_TRUE(bytes.startsWith("<?wpl version=\"1.0\"?>\n<smil>\n <body>\n  <seq>\n")) << bytes.toStdString();
    // The tab has to be written as a character reference. An XML reader turns a bare tab inside an
    // attribute into a space, and the entry would then name another file.
    EXPECT_EQ(Tree(bytes), Tree(QStringLiteral("<?wpl version=\"1.0\"?><smil><body><seq>"
                                               "<media src=\"/m/Tom &amp; Jerry.mp3\"/>"
                                               "<media src=\"/m/say &quot;hi&quot;.mp3\"/>"
                                               "<media src=\"/m/&lt;x> 'y'.mp3\"/>"
                                               "<media src=\"/m/Déjà&#9;Vu.mp3\"/>"
                                               "</seq></body></smil>")
                                    .toUtf8()));
    QStringList back;
    ASSERT_EQ(ReadWplPlaylist(path, &back), Kx::KX_OK);
    EXPECT_EQ(back, written);

    bool found = false;
    EXPECT_TRUE(XmllintWellFormed(path, &found));
    const std::optional<QStringList> peer = XmllintSources(path);
    if (!found || !peer)
        GTEST_SKIP() << "xmllint is not installed";
    // These entries are all absolute paths, so xmllint's raw values can be compared without
    // resolving them first.
    EXPECT_EQ(*peer, written);
}

TEST_F(WplFiles, AddingKeepsTheDocumentAndAppendsToTheFirstSeq)
{
    const QString path = Path(QStringLiteral("l.wpl"));
    Put(path, Bytes(Fixture(QStringLiteral("lizzy/test02.wpl"))));
    QStringList before;
    ASSERT_EQ(ReadWplPlaylist(path, &before), Kx::KX_OK);
    // Two entries are passed but only one is appended, as empty ones are skipped here too.
    ASSERT_EQ(WriteWplPlaylist(path, {QStringLiteral("/m/new.mp3"), QString()}), Kx::KX_OK);
    QStringList after;
    ASSERT_EQ(ReadWplPlaylist(path, &after), Kx::KX_OK);
    EXPECT_EQ(after, before + QStringList{QStringLiteral("/m/new.mp3")});
    const std::string tree = Tree(Bytes(path));
    // The title and the meta element lie outside the seq, so finding them shows that the edit
    // carried over the rest of the document.
    EXPECT_NE(tree.find("<title>\n   \"Bach Organ Works\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("<meta content=1102 name=TotalDuration>"), std::string::npos) << tree;

    // Without a seq there is nothing to read and nothing is added.
    Put(path, "<?wpl version=\"1.0\"?><smil><body><par/></body></smil>");
    QStringList none;
    ASSERT_EQ(ReadWplPlaylist(path, &none), Kx::KX_OK);
    EXPECT_TRUE(none.isEmpty());
    // KX_OK here does not mean that the entry is in the file: a document without a seq is accepted
    // and stays as it was.
    ASSERT_EQ(WriteWplPlaylist(path, {QStringLiteral("/m/a.mp3")}), Kx::KX_OK);
    EXPECT_EQ(Tree(Bytes(path)), Tree("<?wpl version=\"1.0\"?><smil><body><par/></body></smil>"));
}

TEST_F(WplFiles, BadDocumentsFailAndAreLeftAlone)
{
    // This document is well formed and refused for its depth alone: 300 nested elements inside
    // smil, body and seq make 303 levels.
    QByteArray deep = "<smil><body><seq>";
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    for (int i = 0; i < 300; ++i)
        deep += "</a>";
    deep += "</seq></body></smil>";
    // Also well formed; 17 MiB of spaces make it fail by size alone.
    const QByteArray oversized = "<smil><body><seq>" + QByteArray(17 * 1024 * 1024, ' ') + "</seq></body></smil>";
    // Literals that contain a NUL go through Raw, because a QByteArray made from a plain char
    // pointer ends at the first NUL and the case would lose the bytes it is about.
    const QByteArray cases[] = {
        "<?wpl version=\"1.0\"?><smil><body><seq><media src=\"/a\"/>",
        "",
        "not xml at all",
        Raw("\x00\x01\x02\xff\xfe<smil/>"),
        Raw("<smil><body><seq><media src=\"/a\0\"/></seq></body></smil>"),
        "<smil><body><seq><media src=\"/a\xff\"/></seq></body></smil>",
        // Names with control characters: the XML library would read them
        // but write a file no other reader accepts.
        "<smil><body><seq><media s\x01rc=\"/a\"/></seq></body></smil>",
        "<?w\x0eplx?><smil><body><seq/></body></smil>",
        "<!DOCTYPE s [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><smil><body><seq><media src=\"&e;\"/></seq></body></smil>",
        deep,
        oversized,
    };
    const QString path = Path(QStringLiteral("l.wpl"));
    for (const QByteArray& bytes : cases) {
        Put(path, bytes);
        // The entry already in the list shows that a failed read leaves the caller's list
        // untouched, neither cleared nor partly filled.
        QStringList list{QStringLiteral("kept")};
        EXPECT_EQ(ReadWplPlaylist(path, &list), Kx::EKX_FAILED) << bytes.left(80).toStdString();
        EXPECT_EQ(list, QStringList{QStringLiteral("kept")});
        EXPECT_EQ(WriteWplPlaylist(path, {QStringLiteral("/a")}), Kx::EKX_FAILED);
        // A plain bool check keeps a failure from printing both byte arrays, which for the
        // oversized case would be 17 MiB each.
        EXPECT_TRUE(Bytes(path) == bytes);
    }
    // After all the refused writes the folder holds the playlist alone, so none of them left a
    // temporary file.
    EXPECT_EQ(Entries(Folder()), QStringList{QStringLiteral("l.wpl")});
    // A missing file is not made.
    EXPECT_EQ(WriteWplPlaylist(Path(QStringLiteral("missing.wpl")), {QStringLiteral("/a")}), Kx::EKX_FAILED);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("missing.wpl"))));
}

TEST_F(WplFiles, EntryXmlCannotHoldIsRefusedBeforeWriting)
{
    const QString path = Path(QStringLiteral("l.wpl"));
    Put(path, Bytes(Fixture(QStringLiteral("written-empty.wpl"))));
    // XML 1.0 allows none of these, not even as a character reference: a control character, half
    // of a surrogate pair, and U+FFFE.
    for (const QString& bad : {QStringLiteral("/a\u0001b"), QString(QChar(0xD800)), QStringLiteral("/a\uFFFE")}) {
        // The good entry comes first on purpose: the whole call is refused, so "/ok" must not
        // reach the file either.
        EXPECT_EQ(WriteWplPlaylist(path, {QStringLiteral("/ok"), bad}), Kx::EKX_INVALID_PARAMETER);
        EXPECT_EQ(WritePlaylistFile(path, PlaylistFormat::Wpl, {bad}), Kx::EKX_INVALID_PARAMETER);
        EXPECT_EQ(Bytes(path), Bytes(Fixture(QStringLiteral("written-empty.wpl"))));
    }
}

TEST_F(WplFiles, DocumentInAnotherEncodingIsRewrittenAsUtf8)
{
    const QString path = Path(QStringLiteral("l.wpl"));
    // The bytes E9 and E0 are é and à in ISO-8859-1, and are not valid UTF-8 in this place, so the
    // read has to follow the declared encoding.
    Put(path, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><smil><body><seq><media src=\"/m/D\xE9j\xE0.mp3\"/></seq></body></smil>");
    ASSERT_EQ(WriteWplPlaylist(path, {QStringLiteral("/m/Motörhead.mp3")}), Kx::KX_OK);
    QStringList list;
    ASSERT_EQ(ReadWplPlaylist(path, &list), Kx::KX_OK);
    EXPECT_EQ(list, (QStringList{QStringLiteral("/m/Déjà.mp3"), QStringLiteral("/m/Motörhead.mp3")}));
    const std::optional<QStringList> peer = XmllintSources(path);
    if (!peer)
        GTEST_SKIP() << "xmllint is not installed";
    // A second reader shows that the declaration and the bytes agree. If the old declaration
    // stayed above UTF-8 bytes, é (C3 A9) would be read as two characters.
    EXPECT_EQ(*peer, list);
}

// The XML library reads a processing instruction whose target is no XML
// name when it has no data, but writes it back in a form it refuses itself.
TEST_F(WplFiles, DocumentThatCannotBeWrittenBackReadablyIsLeftAlone)
{
    const QString path = Path(QStringLiteral("l.wpl"));
    const QByteArray odd = "<?x$y?><smil><body><seq><media src=\"/a\"/></seq></body></smil>";
    Put(path, odd);
    QStringList list;
    ASSERT_EQ(ReadWplPlaylist(path, &list), Kx::KX_OK);
    EXPECT_EQ(list, QStringList{QStringLiteral("/a")});
    // Reading never has to write the instruction out, so it works; adding an entry must write it
    // out with the rest of the document, so it fails.
    EXPECT_EQ(WriteWplPlaylist(path, {QStringLiteral("/b")}), Kx::EKX_FAILED);
    EXPECT_EQ(Bytes(path), odd);
    // Writing the list anew does not depend on the old document.
    ASSERT_EQ(WritePlaylistFile(path, PlaylistFormat::Wpl, {QStringLiteral("/a"), QStringLiteral("/b")}), Kx::KX_OK);
    list.clear();
    ASSERT_EQ(ReadWplPlaylist(path, &list), Kx::KX_OK);
    EXPECT_EQ(list, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
}

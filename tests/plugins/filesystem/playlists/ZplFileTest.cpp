/*
 * Checks how ZPL playlists are created, read, filled and renamed, with the document compared as a
 * tree and the results read back. A new playlist takes two calls in order: WriteEmptyZplFile puts
 * down the template, then WriteZplPlaylist fills its head; WriteZplEntries and SetZplTitle later
 * edit that same file and must keep the rest of it. The generator text depends on a version in the
 * machine configuration, which the ZplFiles fixture redirects to a file in the test folder. Tests
 * of the parsers alone work on byte arrays or fixture files and need no folder.
 */
#include "KxConfig.h"
#include "KxZplFile.h"
#include "PlaylistTestSupport.h"

#include <QFileInfo>

#include <cstdlib>

using namespace Kx::FileSystem;
using namespace KxPlaylistTest;

namespace {

const Kx::Guid kId = Kx::Guid::FromHex("00112233445566778899aabbccddeeff");

// Points the machine configuration at the test folder, so the version installed on the machine
// running the tests cannot change the generator text.
class ZplFiles : public PlaylistDir {
protected:
    void SetUp() override
    {
        // The variable is set after the base SetUp, and the file it names is not created here.
        // Until a test calls SetVersion there is no version to find, which the generator test
        // relies on.
        PlaylistDir::SetUp();
        ::setenv(Kx::Platform::kMachineConfigEnv, Path(QStringLiteral("machine.conf")).toUtf8().constData(), 1);
    }
    // The environment belongs to the whole process, so the variable would otherwise still name
    // this test's folder in later tests.
    void TearDown() override { ::unsetenv(Kx::Platform::kMachineConfigEnv); }

    // Replaces the whole configuration file, so the last call decides the version.
    void SetVersion(const QByteArray& version) { Put(Path(QStringLiteral("machine.conf")), "[General]\nVersion=" + version + "\n"); }

    // A new playlist as the Zune playlist library makes it.
    QString NewPlaylist(const QString& title)
    {
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function that returns a QString.
        const QString path = Path(QStringLiteral("list.zpl"));
        EXPECT_EQ(WriteEmptyZplFile(path), Kx::KX_OK);
        EXPECT_EQ(WriteZplPlaylist(path, kId, title), Kx::KX_OK);
        return path;
    }

    // The "meta" elements of the first head as name=content, in file order.
    static QStringList Metas(const QByteArray& bytes)
    {
        QDomDocument doc;
        EXPECT_TRUE(doc.setContent(bytes, false));
        QStringList out;
        // QDom gives null elements for missing children, so a document without a head yields an
        // empty list. A missing attribute reads as empty text.
        for (QDomElement m = doc.documentElement().firstChildElement(QStringLiteral("head")).firstChildElement(QStringLiteral("meta"));
             !m.isNull(); m = m.nextSiblingElement(QStringLiteral("meta")))
            out << m.attribute(QStringLiteral("name")) + u'=' + m.attribute(QStringLiteral("content"));
        return out;
    }
};

} // namespace

TEST_F(ZplFiles, NewPlaylistHasTheTemplateThenTheNineHeadElements)
{
    const QString path = Path(QStringLiteral("list.zpl"));
    ASSERT_EQ(WriteEmptyZplFile(path), Kx::KX_OK);
    EXPECT_EQ(Bytes(path), Bytes(Fixture(QStringLiteral("new.zpl"))));

    // The version must be set before the head is written, since the generator element takes its
    // text at that moment.
    SetVersion("2.5.1");
    ASSERT_EQ(WriteZplPlaylist(path, kId, QStringLiteral("Road & Trip")), Kx::KX_OK);
    const QByteArray bytes = Bytes(path);
    EXPECT_TRUE(bytes.startsWith("<?zpl version=\"2.0\"?>\n<smil>\n <head>\n"));
    // The nine elements are the guid, seven meta elements and the title. Their order is part of
    // what is compared.
    EXPECT_EQ(Tree(bytes), Tree("<?zpl version=\"2.0\"?><smil><head>"
                                "<guid>{00112233-4455-6677-8899-aabbccddeeff}</guid>"
                                "<meta name=\"autoRefreshInterval\" content=\"5\"/>"
                                "<meta name=\"autoRefresh\" content=\"FALSE\"/>"
                                "<meta name=\"creatorId\" content=\"{b84a0db5-f14b-733e-f416-283f92ea8bad}\"/>"
                                "<meta name=\"averageRating\" content=\"0\"/>"
                                "<meta name=\"totalDuration\" content=\"0\"/>"
                                "<meta name=\"itemCount\" content=\"0\"/>"
                                "<meta name=\"generator\" content=\"Kx -- 2.5.1\"/>"
                                "<title>Road &amp; Trip</title>"
                                "</head><body><seq/></body></smil>"));
    bool found = false;
    EXPECT_TRUE(XmllintWellFormed(path, &found));

    ZplHead head;
    ASSERT_EQ(ReadZplHead(path, &head), Kx::KX_OK);
    EXPECT_EQ(head.id, kId);
    EXPECT_EQ(head.title, QStringLiteral("Road & Trip"));
    EXPECT_EQ(head.totalDuration, QStringLiteral("0"));
    EXPECT_FALSE(head.smart);
}

// The first call finds no configuration file and the second one does, within one process: the
// version is looked up on each call, so it must not be cached.
TEST_F(ZplFiles, GeneratorWithoutAVersionIsThePrefixAlone)
{
    EXPECT_EQ(ZplGenerator(), QStringLiteral("Kx -- "));
    SetVersion("7.0");
    EXPECT_EQ(ZplGenerator(), QStringLiteral("Kx -- 7.0"));
    NewPlaylist(QStringLiteral("x"));
    EXPECT_TRUE(Metas(Bytes(Path(QStringLiteral("list.zpl")))).contains(QStringLiteral("generator=Kx -- 7.0")));
}

TEST(ZplHeadRead, ReadsTheFirstHead)
{
    // Attribute order does not matter, but case does: "TotalDuration" in the last case is not
    // taken as totalDuration and leaves the field empty. A playlistRules element in the head is
    // enough to make a playlist smart.
    const struct {
        QByteArray document;
        Kx::Guid id;
        const char* title;
        const char* totalDuration;
        bool smart;
    } cases[] = {
        {"<smil><head><meta content=\"62\" name=\"totalDuration\"/><title>T</title></head></smil>", {}, "T", "62", false},
        {"<smil><head><meta name=\"totalDuration\" content=\"62\"/></head></smil>", {}, "", "62", false},
        // Upper case and no braces are a UUID too; anything else the null id.
        {"<smil><head><guid>00112233-4455-6677-8899-AABBCCDDEEFF</guid></head></smil>", kId, "", "", false},
        {"<smil><head><guid>not-a-uuid</guid><title/></head></smil>", {}, "", "", false},
        {"<smil><head><guid><b>{00112233-4455-6677-8899-aabbccddeeff}</b></guid></head></smil>", {}, "", "", false},
        {"<smil><body><seq/></body></smil>", {}, "", "", false},
        {"<smil><head><title>First</title></head><head><title>Second</title></head></smil>", {}, "First", "", false},
        {"<smil><head><playlistRules/><meta name=\"TotalDuration\" content=\"9\"/></head></smil>", {}, "", "", true},
    };
    for (const auto& c : cases) {
        ZplHead head;
        // Several cases expect an empty title, so the old value shows that parsing resets the head
        // and does not only fill in what it finds.
        head.title = QStringLiteral("stale");
        ASSERT_EQ(ParseZplHead(c.document, &head), Kx::KX_OK) << c.document.toStdString();
        EXPECT_EQ(head.id, c.id) << c.document.toStdString();
        EXPECT_EQ(head.title.toStdString(), c.title);
        EXPECT_EQ(head.totalDuration.toStdString(), c.totalDuration);
        EXPECT_EQ(head.smart, c.smart);
    }
}

TEST(ZplHeadRead, SmartFixture)
{
    ZplHead head;
    ASSERT_EQ(ReadZplHead(Fixture(QStringLiteral("smart.zpl")), &head), Kx::KX_OK);
    EXPECT_EQ(head.id, kId);
    EXPECT_EQ(head.title, QStringLiteral("Recently added"));
    EXPECT_EQ(head.totalDuration, QStringLiteral("2048"));
    EXPECT_TRUE(head.smart);
}

TEST(ZplEntriesRead, SourcesOfTheBodyAfterTheHead)
{
    // ZPL entries are appended to the caller's list, so code that reuses a list has to clear it
    // first.
    QStringList list{QStringLiteral("kept")};
    ASSERT_EQ(ReadZplEntries(Fixture(QStringLiteral("smart.zpl")), &list), Kx::KX_OK);
    EXPECT_EQ(list, (QStringList{QStringLiteral("kept"), QStringLiteral("D:/Music/a.mp3"), QStringLiteral("/music/b.mp3"),
                                 QStringLiteral("/music/c & d.mp3")}));
    const struct {
        QByteArray document;
        QStringList expected;
    } cases[] = {
        // The body must follow the root's first child; the sequence's name
        // is not looked at.
        {"<smil><body><seq><media src=\"/a\"/></seq></body></smil>", {}},
        {"<smil><head/><other/><body><seq><media src=\"/a\"/></seq></body></smil>", {}},
        {"<smil/>", {}},
        {"<smil><head/><body><list><media src=\"a\\b\"/><x sRc=\"/c\"/>text</list><seq><media src=\"/d\"/></seq></body></smil>",
         {QStringLiteral("a/b"), QStringLiteral("/c")}},
    };
    // In the last case the element "x" counts as an entry, "sRc" matches in spite of its case, and
    // the backslash in "a\b" becomes a slash. The text is passed over, and "/d" is not read
    // because only the first sequence of the body counts.
    for (const auto& c : cases) {
        QStringList out;
        ASSERT_EQ(ParseZplEntries(c.document, &out), Kx::KX_OK);
        EXPECT_EQ(out, c.expected) << c.document.toStdString();
    }
}

TEST_F(ZplFiles, SavingEntriesKeepsOneCountAndOneTotal)
{
    const QString path = NewPlaylist(QStringLiteral("Three"));
    // The total is 61500 + 1000 + 499 = 62999, given as 62 whole thousands: the rest is cut off,
    // as rounding would give 63. The entry without a duration adds nothing.
    const QList<ZplEntry> entries{{QStringLiteral("/m/a.mp3"), 61500},
                                  {QStringLiteral("/m/b & c.mp3"), 1000},
                                  {QString(), std::nullopt}, // no recorded path: counted, not written
                                  {QStringLiteral("D:\\m\\d.mp3"), 499}};
    // The second save meets the counts written by the first one and has to replace them; adding
    // new ones would leave two elements of each name. The item count is 4, since the entry without
    // a path is counted.
    for (int save = 0; save < 2; ++save) {
        std::optional<uint64_t> total;
        ASSERT_EQ(WriteZplEntries(path, entries, &total), Kx::KX_OK);
        EXPECT_EQ(total, std::optional<uint64_t>(62));
        const QStringList metas = Metas(Bytes(path));
        EXPECT_EQ(metas.filter(QStringLiteral("itemCount=")), QStringList{QStringLiteral("itemCount=4")});
        EXPECT_EQ(metas.filter(QStringLiteral("totalDuration=")), QStringList{QStringLiteral("totalDuration=62")});
    }
    ZplHead head;
    ASSERT_EQ(ReadZplHead(path, &head), Kx::KX_OK);
    EXPECT_EQ(head.totalDuration, QStringLiteral("62"));
    EXPECT_EQ(head.id, kId);
    QStringList back;
    ASSERT_EQ(ReadZplEntries(path, &back), Kx::KX_OK);
    // Three entries come back for the four saved, and the Windows path is read with forward
    // slashes.
    EXPECT_EQ(back, (QStringList{QStringLiteral("/m/a.mp3"), QStringLiteral("/m/b & c.mp3"), QStringLiteral("D:/m/d.mp3")}));

    // An empty list empties the sequence.
    std::optional<uint64_t> total;
    ASSERT_EQ(WriteZplEntries(path, {}, &total), Kx::KX_OK);
    // An empty list has a total of zero, which is different from the missing total of a document
    // without a sequence.
    EXPECT_EQ(total, std::optional<uint64_t>(0));
    back.clear();
    ASSERT_EQ(ReadZplEntries(path, &back), Kx::KX_OK);
    EXPECT_TRUE(back.isEmpty());
    bool found = false;
    EXPECT_TRUE(XmllintWellFormed(path, &found));
}

TEST_F(ZplFiles, EntriesWithoutASequenceGiveNoTotal)
{
    const QString path = Path(QStringLiteral("odd.zpl"));
    Put(path, "<smil><head><meta name=\"totalDuration\" content=\"5\"/></head><body><par/></body></smil>");
    // The starting value shows that the call clears the total itself and does not merely leave it
    // unset.
    std::optional<uint64_t> total = 99;
    ASSERT_EQ(WriteZplEntries(path, {{QStringLiteral("/a"), 1000}}, &total), Kx::KX_OK);
    EXPECT_FALSE(total.has_value());
    // The old totalDuration is removed even though there is no sequence to fill, and no new count
    // or total takes its place.
    EXPECT_EQ(Tree(Bytes(path)), Tree("<smil><head/><body><par/></body></smil>"));
}

TEST_F(ZplFiles, RenameReachesEveryTitleAndFillsAnEmptyOne)
{
    const QString path = NewPlaylist(QString());
    ASSERT_EQ(SetZplTitle(path, QStringLiteral("Renamed <1>")), Kx::KX_OK);
    ZplHead head;
    ASSERT_EQ(ReadZplHead(path, &head), Kx::KX_OK);
    EXPECT_EQ(head.title, QStringLiteral("Renamed <1>"));
    EXPECT_EQ(head.id, kId);
    // The seven meta elements of a new playlist are still there, so the rename touched only the
    // title.
    EXPECT_EQ(Metas(Bytes(path)).size(), 7);

    QByteArray out;
    // The head title begins with a comment, not with text, so the new title is put in front and
    // "old" stays behind it. The root's own title comes before the head and is changed too.
    ASSERT_EQ(ReplaceZplTitle("<smil><title>root</title><head><x/><title><!--c-->old</title></head><title>after</title></smil>",
                              QStringLiteral("new"), &out),
              Kx::KX_OK);
    // The walk goes into the head and ends there: a title after the head is
    // not reached.
    EXPECT_EQ(Tree(out), Tree("<smil><title>new</title><head><x/><title>new<!--c-->old</title></head><title>after</title></smil>"));
    // A title XML cannot hold is reported as a bad parameter, while an unreadable document gives
    // EKX_FAILED.
    EXPECT_EQ(SetZplTitle(path, QStringLiteral("bad\u0001")), Kx::EKX_INVALID_PARAMETER);
}

TEST_F(ZplFiles, BadDocumentsFailAndAreLeftAlone)
{
    const QByteArray cases[] = {
        "<?zpl version=\"2.0\"?><smil><head>",
        "",
        Raw("\x89PNG\r\n\x1a\n\0\0\0\rIHDR"),
        Raw("<smil><head><title>a\0b</title></head></smil>"),
        "<smil><head></body></smil>",
    };
    const QString path = Path(QStringLiteral("bad.zpl"));
    // Both readers and all three editing calls run on the same file, and the bytes are compared
    // once at the end, so a change made by any of them is caught.
    for (const QByteArray& bytes : cases) {
        Put(path, bytes);
        ZplHead head;
        QStringList list;
        EXPECT_EQ(ReadZplHead(path, &head), Kx::EKX_FAILED);
        EXPECT_EQ(ReadZplEntries(path, &list), Kx::EKX_FAILED);
        EXPECT_TRUE(list.isEmpty());
        EXPECT_EQ(WriteZplPlaylist(path, kId, QStringLiteral("t")), Kx::EKX_FAILED);
        EXPECT_EQ(SetZplTitle(path, QStringLiteral("t")), Kx::EKX_FAILED);
        EXPECT_EQ(WriteZplEntries(path, {{QStringLiteral("/a"), 1}}), Kx::EKX_FAILED);
        EXPECT_TRUE(Bytes(path) == bytes);
    }
    // This also relies on the test not calling SetVersion, which would add machine.conf to the
    // folder.
    EXPECT_EQ(Entries(Folder()), QStringList{QStringLiteral("bad.zpl")});
    ZplHead head;
    EXPECT_EQ(ReadZplHead(Path(QStringLiteral("missing.zpl")), &head), Kx::EKX_FAILED);
    // Renaming needs an existing file and does not create one.
    EXPECT_EQ(SetZplTitle(Path(QStringLiteral("missing.zpl")), QStringLiteral("t")), Kx::EKX_FAILED);
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("missing.zpl"))));
}

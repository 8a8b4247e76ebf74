// The player's library file: its exact form, and every damaged form refused
// whole with a code and a reason.
#include "KxMediaPlayerStore.h"
#include "KxTestTempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

#include <csignal>
#include <sys/resource.h>

using namespace Kx::MediaPlayer;

namespace {

// Checks the library store from both ends: records are turned into bytes and parsed back, and
// files in a temporary folder are saved and loaded. These two records feed most of the inputs,
// whole, cut short or spliced with wrong bytes. A refused parse must leave the caller's records
// alone, and a failed save must leave the old file alone. The second path has a two-byte UTF-8
// letter, so lengths in bytes and in characters differ.
const std::vector<MediaRecord> kTwo{{"/m/a.mp3", "a", "audio"}, {"/m/\xC3\xA9.wpl", "Mix", "playlist"}};

// Builds bytes from numbers because a plain string literal would end at its first zero, and the
// header is full of zeros.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

} // namespace

TEST(MediaPlayerStore, SavedFormIsByteExact)
{
    // Mark, version and count come first, 4 bytes each, low byte first. Each text then follows its
    // own length, with no terminator: 8 for the path, 1 for the name, 5 for the type, 38 bytes in
    // all.
    const QByteArray expected = QByteArray("KXMP") + Bytes({1, 0, 0, 0, 1, 0, 0, 0}) + Bytes({8, 0, 0, 0}) + "/m/a.mp3" +
                                Bytes({1, 0, 0, 0}) + "a" + Bytes({5, 0, 0, 0}) + "audio";
    EXPECT_EQ(SerializeStore({kTwo[0]}), expected);
    EXPECT_EQ(SerializeStore({}), QByteArray("KXMP") + Bytes({1, 0, 0, 0, 0, 0, 0, 0}));
    std::vector<MediaRecord> back;
    ASSERT_EQ(ParseStore(SerializeStore(kTwo), &back), kOk);
    EXPECT_EQ(back, kTwo);
    // Texts come back as they were, a leading U+FEFF (EF BB BF) included.
    const QString mark(QChar(0xFEFF));
    const std::vector<MediaRecord> marked{{"/m/" + mark + "x.mp3", mark + "x", "audio"}};
    ASSERT_EQ(ParseStore(SerializeStore(marked), &back), kOk);
    EXPECT_EQ(back, marked);
    // The mark and the x make 2 UTF-16 units. A decoder that dropped a leading byte order mark
    // would give 1.
    EXPECT_EQ(back[0].name.size(), 2);
}

TEST(MediaPlayerStore, EveryDamagedFormIsRefusedWholeWithAReason)
{
    // The splices below rely on fixed offsets: mark at 0, version at 4, count at 8, first path
    // length at 12.
    const QByteArray good = SerializeStore(kTwo);
    struct Case {
        const char* what;
        QByteArray bytes;
        Code code;
    };
    // A wrong version has its own code; all other damage shares one. The count of 3 claims one
    // record more than the two present.
    std::vector<Case> cases{
        {"empty", QByteArray(), kFileOpenFailed},
        {"other mark", QByteArray("KXMQ") + good.mid(4), kFileOpenFailed},
        {"other version", good.left(4) + Bytes({2, 0, 0, 0}) + good.mid(8), kStoreVersion},
        {"count past the end", good.left(8) + Bytes({3, 0, 0, 0}) + good.mid(12), kFileOpenFailed},
        {"huge count", good.left(8) + Bytes({0xFF, 0xFF, 0xFF, 0xFF}) + good.mid(12), kFileOpenFailed},
        {"huge length", good.left(12) + Bytes({0xFF, 0xFF, 0xFF, 0x7F}) + good.mid(16), kFileOpenFailed},
        {"bytes after the end", good + "x", kFileOpenFailed},
        {"invalid UTF-8",
         QByteArray("KXMP") + Bytes({1, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0}) + "/m/\xFF" + Bytes({1, 0, 0, 0}) + "a" +
             Bytes({5, 0, 0, 0}) + "audio",
         kFileOpenFailed},
        {"relative path", SerializeStore({{"m/a.mp3", "a", "audio"}}), kFileOpenFailed},
        {"repeated path", SerializeStore({kTwo[0], kTwo[0]}), kFileOpenFailed},
        {"unknown type", SerializeStore({{"/m/a.mp3", "a", "music"}}), kFileOpenFailed},
    };
    // Cut at every length: a truncated file never loads.
    for (qsizetype n = 0; n < good.size(); ++n)
        cases.push_back({"truncated", good.left(n), kFileOpenFailed});
    for (const Case& c : cases) {
        // The truncated cases share one label, so the size tells which cut failed.
        SCOPED_TRACE(std::string(c.what) + " / " + std::to_string(c.bytes.size()));
        std::vector<MediaRecord> out{{"/kept", "kept", "other"}};
        QString why;
        EXPECT_EQ(ParseStore(c.bytes, &out, &why), c.code);
        EXPECT_FALSE(why.isEmpty());
        ASSERT_EQ(out.size(), 1u); // untouched
        EXPECT_EQ(out[0].url, "/kept");
    }
}

TEST(MediaPlayerStore, FilesThatCannotBeLibrariesAreRefused)
{
    KxTest::TempDir dir;
    const QString folder = QString::fromStdString(dir.Path().string());
    std::vector<MediaRecord> out;
    // Missing: an empty library.
    EXPECT_EQ(LoadStoreFile(folder + "/none", &out), kOk);
    EXPECT_TRUE(out.empty());
    // A folder, and a file over the limit (sparse: nothing is read).
    QString why;
    EXPECT_EQ(LoadStoreFile(folder, &out, &why), kFileOpenFailed);
    EXPECT_TRUE(why.contains("not a regular file"));
    QFile big(folder + "/big");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // The mark is right and the size is one byte over, so the size alone is at fault.
    ASSERT_TRUE(big.write("KXMP") == 4 && big.resize(kMaxStoreFileSize + 1));
    big.close();
    EXPECT_EQ(LoadStoreFile(big.fileName(), &out, &why), kFileOpenFailed);
    EXPECT_TRUE(why.contains("over the limit"));
}

// A short write (the file-size limit of the process) on the same path:
// the old file stays as it was.
TEST(MediaPlayerStore, AFailedSaveLeavesTheOldFile)
{
    KxTest::TempDir dir;
    const QString path = QString::fromStdString((dir.Path() / "library.kxmp").string());
    ASSERT_EQ(SaveStoreFile(path, {kTwo[0]}), kOk);
    const QByteArray before = SerializeStore({kTwo[0]});

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Must come before the limit is lowered: a write past it raises SIGXFSZ, which ends the
    // process by default. Ignored, the write just fails.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The new file needs 70 bytes, so 20 stops it inside the first path.
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString why;
    const Code saved = SaveStoreFile(path, kTwo, &why);
    // Restored before the checks, so that nothing they write meets the limit.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    ::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(saved, kFileWriteFailed);
    EXPECT_FALSE(why.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // No half-written helper file may stay beside the library.
    EXPECT_EQ(QDir(QString::fromStdString(dir.Path().string())).entryList(QDir::Files), QStringList{"library.kxmp"});
}

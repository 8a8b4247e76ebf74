// The survey's saved state: byte-exact against a blob PyQt5 wrote, read back
// by PyQt5, old and damaged blobs.

#include "NpsState.h"
#include "UpdateTestSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {


const QString kPyQtPython = QStringLiteral("/usr/bin/python3");
const QString kBlobScript = QStringLiteral(KX_NPS_TEST_SCRIPTS "/survey_blob.py");

// Written by survey_blob.py (PyQt5 5.15, Qt_4_6): pending, score 7, comment
// "gut ⟨ok⟩", phone "RM-1", waitSessions -2, format 1, two declines.
constexpr char kGoldenHex[] = "004e505300010000000700000010006700750074002027e8006f006b27e9000000080052004d002d0031"
                              "fffffffe0000000100000002";

// The state both ways of the golden test start from. Its fields must stay equal to what the golden
// blob holds, so a value changed here needs a new blob from the script.
NpsState Sample()
{
    NpsState state;
    state.pending = true;
    state.score = 7;
    state.text = QString::fromUtf8("gut ⟨ok⟩");
    state.device = QStringLiteral("RM-1");
    state.waitSessions = -2;
    state.declineCount = 2;
    return state;
}

// Pins the layout in both directions: toBlob must give exactly the golden bytes, and fromBlob must
// read them back. The hex form is compared so that a mismatch prints as readable text.
TEST(NpsState, MatchesTheBytesOfTheReferenceWriterAndLoadsThem)
{
    const QByteArray golden = QByteArray::fromHex(kGoldenHex);
    EXPECT_EQ(Sample().toBlob().toHex(), golden.toHex());

    // fromBlob leaves the reason empty when it accepts a blob, and the damaged cases below rely on
    // the opposite.
    QString why;
    const NpsState loaded = NpsState::fromBlob(golden, &why);
    EXPECT_TRUE(why.isEmpty()) << why.toStdString();
    NpsState expected = Sample();
    expected.waitSessions = 0;  // a negative wait is over
    EXPECT_EQ(loaded, expected);
}

TEST(NpsState, OursLoadInTheReferenceReader)
{
    NpsState state;
    // pending, text and waitSessions stay unset here, so the reader also shows their defaults:
    // false, empty and 4.
    state.submitted = true;
    state.score = 10;
    state.device = QString::fromUtf8("Téléphone");
    state.declineCount = 1;
    // The blob travels as hex because it is passed as a command-line argument, which cannot hold
    // zero bytes.
    const QByteArray json = UpdateTest::Run(kPyQtPython, {kBlobScript, "read", QString::fromLatin1(state.toBlob().toHex())});
    const QJsonObject fields = QJsonDocument::fromJson(json).object();
    ASSERT_FALSE(fields.isEmpty()) << json.toStdString();
    EXPECT_TRUE(fields["ok"].toBool()) << "every byte read, nothing left over";
    EXPECT_EQ(fields["magic"].toInteger(), 0x004E5053);
    EXPECT_TRUE(fields["submitted"].toBool());
    EXPECT_FALSE(fields["pending"].toBool());
    EXPECT_EQ(fields["score"].toInt(), 10);
    EXPECT_EQ(fields["text"].toString(), QString());
    EXPECT_EQ(fields["device"].toString(), state.device);
    EXPECT_EQ(fields["waitSessions"].toInt(), 4);
    EXPECT_EQ(fields["format"].toInt(), 1);
    EXPECT_EQ(fields["declineCount"].toInt(), 1);
}

TEST(NpsState, ABlobWithoutTheDeclineCountLoadsWithNoDeclines)
{
    struct Case {
        const char* what;
        const char* trailer;  // JSON fields after waitSessions
    };
    // Each trailer starts with its own comma, so it can be spliced in before the closing brace and
    // an empty one still leaves valid JSON. A format other than 1 is no error: the declineCount of
    // 3 behind it is ignored and the earlier fields are kept.
    const Case cases[] = {
        {"old blob, ends after waitSessions", ""},
        {"format 2", R"(,"format":2,"declineCount":3)"},
        {"format 0", R"(,"format":0,"declineCount":3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString json = QStringLiteral(R"({"submitted":false,"pending":false,"score":3,"text":"x","device":"",)"
                                            R"("waitSessions":2%1})")
                                 .arg(QString::fromLatin1(c.trailer));
        const QByteArray hex = UpdateTest::Run(kPyQtPython, {kBlobScript, "write", json}).trimmed();
        ASSERT_FALSE(hex.isEmpty());
        QString why;
        const NpsState state = NpsState::fromBlob(QByteArray::fromHex(hex), &why);
        EXPECT_TRUE(why.isEmpty()) << why.toStdString();
        EXPECT_EQ(state.score, 3);
        EXPECT_EQ(state.text, "x");
        EXPECT_EQ(state.waitSessions, 2);
        EXPECT_EQ(state.declineCount, 0);
    }
}

TEST(NpsState, ADamagedForeignOrOversizedBlobLoadsAsAFirstRun)
{
    const QByteArray good = Sample().toBlob();
    // Keeps the ten bytes before the comment (magic, two flags, score), then writes a big-endian
    // length of its own and 64 filler bytes. A length of 0x7FFFFFF0 thus claims about 2 GB where
    // 64 bytes follow; 3 cannot be a whole number of two-byte characters.
    const auto withLength = [&](quint32 length) {
        QByteArray blob = good.left(4 + 1 + 1 + 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            blob += char((length >> shift) & 0xFF);
        return blob + QByteArray(64, 'a');
    };
    struct Case {
        const char* what;
        QByteArray blob;
    };
    // The foreign blob replaces five bytes, but the fifth, the submitted flag, is 0 in the sample
    // too, so only the magic differs. The oversized one is a valid blob made longer than
    // kMaxBlobBytes by padding.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"another magic", QByteArray::fromHex("004e505400") + good.mid(5)},
        {"comment longer than the bytes left", withLength(0x7FFFFFF0)},
        {"comment of an odd byte count", withLength(3)},
        {"oversized", good + QByteArray(NpsState::kMaxBlobBytes, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        EXPECT_EQ(NpsState::fromBlob(c.blob, &why), NpsState());
        EXPECT_FALSE(why.isEmpty());
    }

    // Cut anywhere before the end of waitSessions: a first run; cut in the
    // trailer: the fields so far, no declines.
    const qsizetype trailer = good.size() - 8;
    // The sample takes 54 bytes and its trailer is two four-byte numbers, so it starts at 46.
    // Sizes 0 to 45 must give a default state, 46 to 53 the comment but no declines, even at 50,
    // where the format is complete and the count is missing.
    for (qsizetype size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        const NpsState state = NpsState::fromBlob(good.left(size));
        if (size < trailer) {
            EXPECT_EQ(state, NpsState());
        } else {
            EXPECT_EQ(state.text, Sample().text);
            EXPECT_EQ(state.declineCount, 0);
        }
    }
}

} // namespace

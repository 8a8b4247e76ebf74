// The update list: version numbers, which Update applies and wins, and what
// is read of its package.
#include "UpdateList.h"

#include <gtest/gtest.h>

using namespace Kx::App;

namespace {

// Installed version for every parse call below. The Min and Max cases sit exactly on it or one
// above (2527 and 2528 in the last part), so changing it means moving those bounds too.
const QString kInstalledVersion = QStringLiteral("1.1.280.2527");

QByteArray List(const QByteArray& updates, const QByteArray& product = "Tandrel")
{
    return "<?xml version=\"1.0\"?>\n<UpdateList><Product Name=\"Other\"><Update Version=\"9.9.9.9\">"
           "<Package Target=\"Linux-x86_64\"><URL>other.run</URL></Package></Update></Product>"
           "<Product Name=\""
           + product + "\">" + updates + "</Product></UpdateList>\n";
}

// Builds one Update with a single package. `extra` is pasted into the tag as it stands, so it must
// be complete attributes with their quotes. Size, time and hash are fixed, and
// ReadsTypeAndPackageFields expects exactly these values.
QByteArray Update(const char* version, const char* extra = "", const char* url = "p.run",
                  const char* target = "Linux-x86_64")
{
    return QByteArray("<Update Version=\"") + version + "\" " + extra + "><Package Target=\"" + target + "\"><URL>"
           + url + "</URL><Size>12</Size><Time>2026-03-01T10:00:00</Time>"
           + "<Hash Type=\"SHA256\">ab01</Hash></Package></Update>";
}

} // namespace

// Each of the first four parts fills 16 bits, the first part highest, so comparing the numbers
// compares the versions part by part. Text that is no valid version gives 0, and a fifth part is
// ignored.
TEST(UpdateVersion, DottedVersionsBecomeComparableNumbers)
{
    const struct {
        const char* text;
        // The expected values widen to quint64 before shifting, because a shift by 32 or 48 does
        // not fit an int. Unchecked, 1.65536.0.0 would come out as 2 << 48, the same number as
        // 2.0.0.0.
        quint64 number;
    } cases[] = {
        {"1.1.280.2527", (quint64(1) << 48) | (quint64(1) << 32) | (quint64(280) << 16) | 2527},
        {"0.0.0.1", 1},
        {"65535.0.0.0", quint64(65535) << 48},
        {"1.2.3.4.5", (quint64(1) << 48) | (quint64(2) << 32) | (quint64(3) << 16) | 4},
        {"1.2.3", 0},        // three parts never count
        {"", 0},
        {"1.2..4", 0},       // an empty part is no number
        {"1.x.3.4", 0},
        {"1.65536.0.0", 0},  // would run into the part before it
        {"-1.0.0.0", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateList::versionNumber(QString::fromLatin1(c.text)), c.number) << c.text;
    EXPECT_LT(UpdateList::versionNumber("1.1.280.2527"), UpdateList::versionNumber("1.2.0.0"));
    // The largest second part still stays below the next first part: (1 << 48) + (65535 << 32) is
    // 1 << 32 short of 2 << 48.
    EXPECT_LT(UpdateList::versionNumber("1.65535.0.0"), UpdateList::versionNumber("2.0.0.0"));
}

// Min is inclusive and Max exclusive, both measured against the installed version, and the
// Update's own version must also be higher than the installed one.
TEST(UpdateListParse, ChoosesTheHighestApplicableVersion)
{
    const struct {
        const char* name;
        QByteArray updates;
        UpdateList::Outcome outcome;
        const char* version; // of the chosen Update
        const char* url;     // tells equal versions apart
    } cases[] = {
        {"Max equal to the installed version is exclusive", Update("1.2.0.0", "Max=\"1.1.280.2527\""),
         UpdateList::Outcome::NoneNewer, "", ""},
        {"Max just above applies", Update("1.2.0.0", "Max=\"1.1.280.2528\""), UpdateList::Outcome::Newer, "1.2.0.0",
         "p.run"},
        {"Max 0 is no bound", Update("1.2.0.0", "Max=\"0\""), UpdateList::Outcome::Newer, "1.2.0.0", "p.run"},
        {"no Max is no bound", Update("1.2.0.0", "Min=\"1.0.0.0\""), UpdateList::Outcome::Newer, "1.2.0.0", "p.run"},
        {"Min above the installed version", Update("1.2.0.0", "Min=\"1.1.280.2528\""),
         UpdateList::Outcome::NoneNewer, "", ""},
        {"Min equal applies", Update("1.2.0.0", "Min=\"1.1.280.2527\""), UpdateList::Outcome::Newer, "1.2.0.0",
         "p.run"},
        {"duplicate highest: first in document order", Update("1.3.0.0", "", "first.run")
                                                           + Update("1.2.0.0", "", "lower.run")
                                                           + Update("1.3.0.0", "", "second.run"),
         UpdateList::Outcome::Newer, "1.3.0.0", "first.run"},
        {"the highest wins wherever it stands", Update("1.2.0.0", "", "a.run") + Update("1.4.0.0", "", "b.run"),
         UpdateList::Outcome::Newer, "1.4.0.0", "b.run"},
        {"three-part version never chosen", Update("2.0.0", "", "three.run"), UpdateList::Outcome::NoneNewer, "",
         ""},
        {"the installed version itself is not newer", Update("1.1.280.2527"), UpdateList::Outcome::NoneNewer, "",
         ""},
        {"no Update at all", "", UpdateList::Outcome::NoneNewer, "", ""},
        {"Target compared with its case", Update("1.2.0.0", "", "p.run", "linux-x86_64"),
         UpdateList::Outcome::NoPackage, "1.2.0.0", ""},
        {"another platform's package", Update("1.2.0.0", "", "p.run", "Win"), UpdateList::Outcome::NoPackage,
         "1.2.0.0", ""},
    };
    for (const auto& c : cases) {
        // A fresh Choice per case, since the NoneNewer rows expect version and URL to be empty and
        // a reused one could carry values over.
        UpdateList::Choice choice;
        EXPECT_EQ(UpdateList::parse(List(c.updates), kInstalledVersion, "Tandrel", "Linux-x86_64", &choice), c.outcome)
            << c.name;
        // With NoPackage the version is still filled in while the URL stays empty, so a set
        // newVersion alone does not mean there is something to download.
        EXPECT_EQ(choice.newVersion, QString::fromLatin1(c.version)) << c.name;
        EXPECT_EQ(choice.packageUrl, QString::fromLatin1(c.url)) << c.name;
    }
}

// Type is matched without regard to case, and an unknown or absent Type counts as Silent.
TEST(UpdateListParse, ReadsTypeAndPackageFields)
{
    const struct {
        const char* type;
        int updateType;
    } types[] = {{"Critical", UpdateList::Critical}, {"critical", UpdateList::Critical},
                 {"FEATURED", UpdateList::Featured}, {"silent", UpdateList::Silent},
                 {"urgent", UpdateList::Silent},     {nullptr, UpdateList::Silent}};
    for (const auto& t : types) {
        // The null row leaves the attribute out altogether, which is a different input from an
        // empty Type.
        const QByteArray attribute = t.type ? QByteArray("Type=\"") + t.type + "\"" : QByteArray();
        UpdateList::Choice choice;
        ASSERT_EQ(UpdateList::parse(List(Update("1.2.0.0", attribute.constData(), "pkgs/v2/p.run")), kInstalledVersion,
                                    "Tandrel", "Linux-x86_64", &choice),
                  UpdateList::Outcome::Newer);
        EXPECT_EQ(choice.updateType, t.updateType) << (t.type ? t.type : "(none)");
        EXPECT_EQ(choice.productName, QStringLiteral("Tandrel"));
        // The relative path comes back as written, not resolved against any base address.
        EXPECT_EQ(choice.packageUrl, QStringLiteral("pkgs/v2/p.run"));
        EXPECT_EQ(choice.packageSize, 12u);
        // The list's time carries no zone and is read as UTC.
        EXPECT_EQ(choice.packageTime, QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC));
        // The hash stays hexadecimal text, upper-cased from ab01, and is not decoded to bytes; the
        // hash type goes the other way, from SHA256 to sha256.
        EXPECT_EQ(choice.packageHash, QByteArray("AB01")); // letter case does not matter
        EXPECT_EQ(choice.hashType, QStringLiteral("sha256"));
    }
}

// NoProduct is kept apart from NoneNewer, which a well-formed list gives when the product is there
// without a suitable Update. The truncated body names the right product before it breaks off, yet
// must not pass for such a list.
TEST(UpdateListParse, NoListOrNoProductIsReportedAsSuch)
{
    // In the last body each entity repeats the previous one ten times, so the ten characters of
    // `a` grow to 1,000,000 in `f`.
    const QByteArray bodies[] = {
        "",
        "not xml at all",
        "<UpdateList><Product Name=\"Tandrel\">",                       // cut short
        "<Other><Product Name=\"Tandrel\"/></Other>",                  // not an update list
        List(Update("1.2.0.0"), "tandrel"),                              // the name's case counts
        "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
        "<UpdateList><Product Name=\"&f;\"/></UpdateList>",              // entity expansion bomb
    };
    for (const QByteArray& body : bodies) {
        UpdateList::Choice choice;
        EXPECT_EQ(UpdateList::parse(body, kInstalledVersion, "Tandrel", "Linux-x86_64", &choice),
                  UpdateList::Outcome::NoProduct)
            << body.left(60).toStdString();
    }
}

/*
 * Reads an XML update list and picks the package to offer for an installed version. parse() finds
 * the product, makes one pass over its Update elements for the highest applicable version number
 * and a second to fetch an element with that number, then looks for the target's package. Versions
 * are compared as the 64-bit numbers from versionNumber(), where 0 also stands for unreadable.
 * Results gather in a local Choice that is copied to *out at the later exits; NoProduct leaves
 * *out untouched.
 */
#include "UpdateList.h"

#include <QDomDocument>
#include <QDomElement>

#include <limits>

namespace Kx::App {

namespace UpdateList {

quint64 versionNumber(const QString& dotted)
{
    const QStringList parts = dotted.split(QLatin1Char('.'));
    if (parts.size() < 4)
        return 0;
    quint64 number = 0;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint part = parts[i].toUInt(&ok, 10);
        if (!ok || part > 0xFFFF)
            return 0;
        number = (number << 16) | part;
    }
    return number;
}

namespace {

// Letter case does not matter, and a missing or unknown type counts as Silent.
int updateTypeOf(const QString& type)
{
    const QString lower = type.toLower();
    if (lower == QLatin1String("featured"))
        return Featured;
    if (lower == QLatin1String("critical"))
        return Critical;
    return Silent;
}

void note(QStringList* log, const QString& line)
{
    if (log)
        log->append(line);
}

} // namespace

Outcome parse(const QByteArray& body, const QString& installedVersion, const QString& product,
              const QString& target, Choice* out, QStringList* log)
{
    QDomDocument document;
    if (!document.setContent(body))
        return Outcome::NoProduct;
    const QDomElement list = document.documentElement();
    if (list.tagName() != QLatin1String("UpdateList"))
        return Outcome::NoProduct;
    QDomElement productElement = list.firstChildElement(QStringLiteral("Product"));
    // Names must match exactly, case included, and the first match is taken; a second Product of
    // the same name is not looked at.
    while (!productElement.isNull() && productElement.attribute(QStringLiteral("Name")) != product)
        productElement = productElement.nextSiblingElement(QStringLiteral("Product"));
    if (productElement.isNull())
        return Outcome::NoProduct;

    Choice choice;
    choice.productName = productElement.attribute(QStringLiteral("Name"));
    const quint64 installed = versionNumber(installedVersion);
    // Starting from 0 also drops updates with an unreadable version, since their 0 is not above
    // it.
    quint64 best = 0;
    for (QDomElement update = productElement.firstChildElement(QStringLiteral("Update")); !update.isNull();
         update = update.nextSiblingElement(QStringLiteral("Update"))) {
        const quint64 version = versionNumber(update.attribute(QStringLiteral("Version")));
        const quint64 min = versionNumber(update.attribute(QStringLiteral("Min")));
        quint64 max = versionNumber(update.attribute(QStringLiteral("Max")));
        if (max == 0)
            max = std::numeric_limits<quint64>::max();
        if (installed < min || installed >= max || version <= best) {
            note(log, QStringLiteral("Selfupdater: Skipped %1 because it is older or out of min-max version range")
                          .arg(update.attribute(QStringLiteral("Version"))));
            continue;
        }
        best = version;
    }

    QDomElement chosen;
    for (QDomElement update = productElement.firstChildElement(QStringLiteral("Update")); !update.isNull();
         update = update.nextSiblingElement(QStringLiteral("Update"))) {
        if (versionNumber(update.attribute(QStringLiteral("Version"))) == best) {
            chosen = update;
            break;
        }
    }
    choice.highestVersion = chosen.isNull() ? QString() : chosen.attribute(QStringLiteral("Version"));
    // An unreadable installed version is 0, so an applicable update with a readable version above
    // 0 counts as newer.
    if (chosen.isNull() || best <= installed) {
        note(log, QStringLiteral("Selfupdater: No higher version found. Current version: %1 "
                                 "highest version available is %2")
                      .arg(installedVersion, choice.highestVersion));
        *out = choice;
        return Outcome::NoneNewer;
    }

    choice.newVersion = chosen.attribute(QStringLiteral("Version"));
    const QString type = chosen.attribute(QStringLiteral("Type"));
    choice.updateType = updateTypeOf(type);
    note(log, QStringLiteral("Selfupdater: Found newer version %1 of %2 type").arg(choice.newVersion, type));

    QDomElement package = chosen.firstChildElement(QStringLiteral("Package"));
    while (!package.isNull() && package.attribute(QStringLiteral("Target")) != target)
        package = package.nextSiblingElement(QStringLiteral("Package"));
    if (package.isNull()) {
        note(log, QStringLiteral("Selfupdater: No appropriate packages found"));
        *out = choice;
        return Outcome::NoPackage;
    }

    choice.packageUrl = package.firstChildElement(QStringLiteral("URL")).text().trimmed();
    bool sizeOk = false;
    const quint64 size = package.firstChildElement(QStringLiteral("Size")).text().trimmed().toULongLong(&sizeOk, 10);
    choice.packageSize = sizeOk ? size : 0;
    choice.packageTime = QDateTime::fromString(package.firstChildElement(QStringLiteral("Time")).text().trimmed(),
                                               Qt::ISODate);
    // A time written without a zone is parsed as local time; this keeps its clock reading and
    // relabels it, so 12:00:00 becomes 12:00:00 UTC with no shift.
    choice.packageTime.setTimeSpec(Qt::UTC);
    const QDomElement hash = package.firstChildElement(QStringLiteral("Hash"));
    choice.hashType = hash.attribute(QStringLiteral("Type")).toLower();
    // Upper case matches the digests UpdateCrypto returns. Neither the digest's length nor its
    // type is checked here.
    choice.packageHash = hash.text().trimmed().toLatin1().toUpper();
    *out = choice;
    return Outcome::Newer;
}

} // namespace UpdateList

} // namespace Kx::App

#pragma once
// The update list "updates.xml": which products it offers, in which versions,
// for which installed versions, and where each version's package lies.
//
//   <UpdateList>
//     <Product Name="Tandrel">
//       <Update Version="a.b.c.d" Min="..." Max="..." Type="silent|featured|critical">
//         <Package Target="Linux-x86_64">
//           <URL>absolute https URL, or a path under the list's folder</URL>
//           <Size>bytes, decimal</Size>
//           <Time>ISO 8601, UTC</Time>
//           <Hash Type="sha256">hexadecimal digest</Hash>
//
// An Update applies when Min <= installed < Max (a missing or unreadable Min
// is 0, a Max of 0 is no upper bound); the highest applicable Version newer
// than the installed one is chosen, the first in document order among equals.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace Kx::App {

namespace UpdateList {

// Product and package target this application looks for.
inline constexpr char kProductName[] = "Tandrel";
inline constexpr char kPackageTarget[] = "Linux-x86_64";
// The only digest a package may be checked with.
inline constexpr char kHashTypeSha256[] = "sha256";

enum UpdateType { Silent = 1, Featured = 2, Critical = 3 };

// a.b.c.d as a·2^48 + b·2^32 + c·2^16 + d. Fewer than four parts, a part that
// is not a decimal number or one above 65535 (it would run into the next
// part's bits) give 0.
quint64 versionNumber(const QString& dotted);

struct Choice {
    QString productName;
    QString newVersion;           // as written in the list
    int updateType = Silent;
    QString packageUrl;           // as written in the list
    QDateTime packageTime;        // UTC
    quint64 packageSize = 0;      // 0 when unreadable
    QByteArray packageHash;       // upper case
    QString hashType;             // lower case, as written
    QString highestVersion;       // for the log when nothing is newer
};

enum class Outcome {
    Newer,       // *out describes the chosen package
    NoneNewer,   // no applicable version above the installed one
    NoProduct,   // not a list, or no product of this name in it
    NoPackage,   // the chosen version has no package for the target
};

// Reads the list. Log lines (what was skipped and why) go to `log` when given.
Outcome parse(const QByteArray& body, const QString& installedVersion, const QString& product,
              const QString& target, Choice* out, QStringList* log = nullptr);

} // namespace UpdateList

} // namespace Kx::App
